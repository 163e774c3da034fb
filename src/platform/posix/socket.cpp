#include "platform/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "platform/posix/sigpipe_held.h"

namespace qz::platform {


std::optional<LoopbackListener> listen_on_loopback(int backlog) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (s < 0) return std::nullopt;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port; getsockname then reads the chosen one back into
  // `address`, and that port is what clients give connect_to_loopback().
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(s, backlog) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(s);
    return std::nullopt;
  }
  return LoopbackListener{s, ntohs(address.sin_port)};
}

SocketHandle accept_connection(SocketHandle listener) {
  const int s = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
  if (s < 0) return kNoSocket;
  // Small request and reply writes go out at once instead of waiting to be merged; a failure here
  // is ignored and only costs latency.
  int one = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return s;
}

SocketHandle connect_to_loopback(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (s < 0) return kNoSocket;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  int r;
  do {
    r = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    ::close(s);
    return kNoSocket;
  }
  int one = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return s;
}

bool wait_readable(SocketHandle socket, const std::stop_token& stopping) {
  if (stopping.stop_requested()) return false;
  // A stop wakes the wait at once through an eventfd of its own; a server's stop is then never
  // held up by a wait that looks at it only now and then.
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Without its own eventfd the wait cannot be woken by a stop, so it reports "not readable", the
  // same answer a stop gives.
  if (wake < 0) return false;
  pollfd p[2] = {{static_cast<int>(socket), POLLIN, 0}, {wake, POLLIN, 0}};
  int r;
  {
    // A stop_callback runs at construction if the stop was already requested, so a stop arriving
    // after the check above still wakes the poll.
    const std::stop_callback on_stop(stopping, [wake] {
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t written = ::write(wake, &one, sizeof one);
    });
    do r = ::poll(p, 2, -1);
    while (r < 0 && errno == EINTR);
  }
  ::close(wake);
  // A stop wins even when data arrived together with it. POLLHUP or POLLERR also count as
  // readable, and the following receive_some() then returns 0 or -1.
  return r > 0 && p[1].revents == 0 && p[0].revents != 0;
}

long receive_some(SocketHandle socket, char* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::recv(static_cast<int>(socket), data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    // The result is the byte count, 0 once the peer has closed, or -1 on an error other than
    // EINTR.
    return static_cast<long>(n);
  }
}

bool send_all(SocketHandle socket, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(static_cast<int>(socket), data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte send is treated as failure so the loop cannot spin without progress.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool send_file(SocketHandle socket, const std::string& path, std::uint64_t length) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  off_t offset = 0;
  bool ok = true;
  const SigpipeHeld held;
  while (ok && static_cast<std::uint64_t>(offset) < length) {
    // Each sendfile call moves at most 1 GiB (1u << 30), so a 3 GiB length takes at least three
    // calls. sendfile advances `offset` itself.
    const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(length - static_cast<std::uint64_t>(offset), 1u << 30));
    const ssize_t n = ::sendfile(static_cast<int>(socket), fd, &offset, step);
    if (n < 0 && errno == EINTR) continue;
    // A zero return means the file ended before `length` bytes were sent, which counts as failure.
    ok = n > 0;
  }
  ::close(fd);
  return ok;
}

// Ends both directions of the connection; the descriptor stays open until close_socket().
void shutdown_socket(SocketHandle socket) { ::shutdown(static_cast<int>(socket), SHUT_RDWR); }

void close_socket(SocketHandle socket) {
  if (socket != kNoSocket) ::close(static_cast<int>(socket));
}

}  // namespace qz::platform
