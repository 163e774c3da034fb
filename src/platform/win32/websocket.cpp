/*
 * Connects to a WebSocket endpoint over WinHTTP and runs a reader thread that hands whole messages
 * to the caller's handlers; it also offers a one-shot HTTP GET. connect opens a session, a
 * connection and an upgraded GET, requires status 101, completes the upgrade and starts a jthread
 * whose stop callback closes the socket. read_loop gathers fragments, drops messages over the size
 * cap and reports the end through on_closed. send serializes writers under send_mutex and checks
 * open. close stops and joins the reader, closes the socket once, then releases the connection and
 * the session.
 */
#include "platform/websocket.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/win32/wide.h"

namespace qz::platform {

namespace {

// Owns one WinHTTP handle and closes it on destruction or reset; copying is deleted, so each
// handle has a single owner.
struct Handle {
  HINTERNET h = nullptr;
  Handle() = default;
  explicit Handle(HINTERNET handle) : h(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset() {
    if (h) WinHttpCloseHandle(h);
    h = nullptr;
  }
  explicit operator bool() const { return h != nullptr; }
};

// Reads the thread's last Win32 error, so it must be called before any other call that could
// change that error.
std::string last_error_text(const char* what) { return std::string(what) + " failed (" + std::to_string(GetLastError()) + ")"; }

// An upgraded or plain GET request on `connection`, response received.
HINTERNET open_get(HINTERNET connection, const std::string& path, bool upgrade, std::string* error) {
  const std::wstring wpath = to_wide(path);
  HINTERNET request = WinHttpOpenRequest(connection, L"GET", wpath.c_str(), nullptr, WINHTTP_NO_REFERER,
                                         WINHTTP_DEFAULT_ACCEPT_TYPES, 0);
  if (!request) {
    if (error) *error = last_error_text("WinHttpOpenRequest");
    return nullptr;
  }
  // The upgrade option has to be set before the request is sent. The calls short-circuit, so the
  // first failure's error code is the one recorded, and the request is closed here because the
  // caller only gets nullptr.
  if ((upgrade && !WinHttpSetOption(request, WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0)) ||
      !WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(request, nullptr)) {
    if (error) *error = last_error_text("the request to the debugging endpoint");
    WinHttpCloseHandle(request);
    return nullptr;
  }
  return request;
}

DWORD status_code(HINTERNET request) {
  // If the query fails, status stays 0, which matches neither 101 nor 200 in the callers.
  DWORD status = 0, size = sizeof status;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                      &status, &size, WINHTTP_NO_HEADER_INDEX);
  return status;
}

}  // namespace

// WinHTTP allows one send and one receive outstanding at the same time: the reader thread
// receives, senders take turns under send_mutex. The reader's stop closes the socket, which
// cancels its pending receive.
struct WebSocket::Impl {
  // Destroyed in reverse order (socket, then connection, then session), so each child handle
  // closes before its parent.
  Handle session, connection, socket;
  WebSocketHandlers handlers;
  std::atomic<bool> open{false};
  std::jthread reader;
  std::mutex send_mutex;
  std::mutex close_mutex;
  bool socket_closed = false;  // under send_mutex

  void read_loop() {
    // A message longer than this arrives as several fragment buffers, which are gathered in
    // `message`.
    std::vector<char> buffer(64 * 1024);
    std::string message;
    std::string head;            // first bytes of a message over the cap, which is dropped
    std::size_t dropped = 0;     // its length so far
    bool dropping = false;
    bool out_of_memory = false;  // why it is dropped
    for (;;) {
      DWORD got = 0;
      WINHTTP_WEB_SOCKET_BUFFER_TYPE type {};
      const DWORD rc = WinHttpWebSocketReceive(socket.h, buffer.data(), static_cast<DWORD>(buffer.size()), &got, &type);
      // While open is true, a timeout only means no message came within the timeout_ms set in
      // connect, so the receive is repeated; once close_socket clears open, a timeout ends the
      // loop.
      if (rc == ERROR_WINHTTP_TIMEOUT && open) continue;
      if (rc != NO_ERROR || type == WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE) break;
      // The cap is checked before appending. For example, with max_message 1 MiB and 960 KiB
      // gathered, a 64 KiB fragment makes exactly 1 MiB and is kept; one byte more switches to
      // dropping.
      if (!dropping && message.size() + got > handlers.max_message) {
        head = message.substr(0, 256);
        if (head.size() < 256) head.append(buffer.data(), std::min<std::size_t>(got, 256 - head.size()));
        dropping = true;
      }
      if (!dropping) {
        try {
          message.append(buffer.data(), got);
        } catch (const std::bad_alloc&) {
          // The program goes on without this message; the rest of it is skipped as it comes.
          head.clear();
          dropping = out_of_memory = true;
        }
      }
      // On the first dropping fragment, the bytes gathered so far are counted and the string's
      // memory is released by swapping with an empty one; after that, dropped grows by each
      // fragment, this one included.
      if (dropping && dropped == 0) {
        dropped = message.size();
        std::string().swap(message);
      }
      if (dropping) dropped += got;
      // Only the UTF-8 and binary types end a message; fragment types keep gathering. At the end,
      // one handler fits the case (out of memory, over the cap, or whole), and then all
      // per-message state is reset.
      if (type == WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE || type == WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE) {
        if (dropping && out_of_memory) {
          if (handlers.on_problem)
            handlers.on_problem("browser message of " + std::to_string(dropped) + " bytes dropped (out of memory)");
        } else if (dropping) {
          if (handlers.on_oversized) handlers.on_oversized(head, dropped);
        } else if (handlers.on_message) {
          handlers.on_message(std::move(message));
        }
        message.clear();
        dropped = 0;
        dropping = out_of_memory = false;
      }
    }
    // Cleared before on_closed runs, so a handler that calls is_open sees false.
    open = false;
    if (handlers.on_closed) handlers.on_closed();
  }

  // Once: by the reader's stop, or after the reader, when the peer's close ended it.
  void close_socket() {
    // Holding send_mutex lets a send in progress finish before shutdown, and makes a later send
    // see open as false.
    std::lock_guard send(send_mutex);
    open = false;
    if (socket_closed) return;
    socket_closed = true;
    WinHttpWebSocketShutdown(socket.h, WINHTTP_WEB_SOCKET_SUCCESS_CLOSE_STATUS, nullptr, 0);
    WinHttpCloseHandle(socket.h);  // the reader may still pass the handle on: it stays as it is
  }
};

WebSocket::WebSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Joins the reader before Impl's members are destroyed.
WebSocket::~WebSocket() { close(); }

std::unique_ptr<WebSocket> WebSocket::connect(const std::string& host, int port, const std::string& path,
                                              WebSocketHandlers handlers, std::string* error,
                                              int timeout_ms) {
  // On every early return, impl's Handles close whatever was opened so far.
  auto impl = std::make_unique<Impl>();
  impl->handlers = std::move(handlers);
  impl->session.h = WinHttpOpen(L"qiongzhi", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, 0);
  if (!impl->session) {
    if (error) *error = last_error_text("WinHttpOpen");
    return nullptr;
  }
  // The same timeout covers resolve, connect, send and receive; read_loop repeats receives that
  // hit it.
  WinHttpSetTimeouts(impl->session.h, timeout_ms, timeout_ms, timeout_ms, timeout_ms);
  impl->connection.h = WinHttpConnect(impl->session.h, to_wide(host).c_str(), static_cast<INTERNET_PORT>(port), 0);
  if (!impl->connection) {
    if (error) *error = last_error_text("WinHttpConnect");
    return nullptr;
  }
  Handle request(open_get(impl->connection.h, path, true, error));
  if (!request) return nullptr;
  if (status_code(request.h) != 101) {
    if (error) *error = "the debugging endpoint refused the WebSocket upgrade";
    return nullptr;
  }
  impl->socket.h = WinHttpWebSocketCompleteUpgrade(request.h, 0);
  if (!impl->socket) {
    if (error) *error = last_error_text("WinHttpWebSocketCompleteUpgrade");
    return nullptr;
  }
  // After the upgrade the socket handle stands alone, so the request handle is closed.
  request.reset();
  // Messages may be minutes apart: a receive that times out is simply repeated.
  impl->open = true;
  // The raw pointer stays valid for the thread's life: the unique_ptr's move keeps the address,
  // and close joins the reader before Impl can go.
  Impl* s = impl.get();
  impl->reader = std::jthread([s](std::stop_token stop) {
    // Registered before read_loop, so a stop at any point closes the socket and ends a blocking
    // receive; if the stop came first, the callback runs at once on this thread.
    std::stop_callback closing(stop, [s] { s->close_socket(); });
    s->read_loop();
  });
  return std::make_unique<WebSocket>(std::move(impl));
}

bool WebSocket::send(std::string text) {
  // open is checked without the lock as a quick exit, then again under it, because close_socket
  // may have cleared it while this call waited.
  if (!impl_ || !impl_->open) return false;
  std::lock_guard lock(impl_->send_mutex);
  if (!impl_->open) return false;
  const DWORD rc = WinHttpWebSocketSend(impl_->socket.h, WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE,
                                        text.data(), static_cast<DWORD>(text.size()));
  return rc == NO_ERROR;
}

bool WebSocket::is_open() const { return impl_ && impl_->open; }

void WebSocket::close() {
  if (!impl_) return;
  // Lets the destructor and an explicit close overlap; the second caller finds the reader not
  // joinable and returns.
  std::lock_guard lock(impl_->close_mutex);
  if (!impl_->reader.joinable()) return;
  impl_->reader.request_stop();
  impl_->reader.join();
  // When the peer ended the reader, the stop callback was already gone and did not close the
  // socket, so this call does it; otherwise socket_closed makes it return at once.
  impl_->close_socket();
  // The handle is already closed, so it is cleared to keep the Handle's destructor from closing it
  // again.
  impl_->socket.h = nullptr;
  impl_->connection.reset();
  impl_->session.reset();
}

// Returns the whole body only for a 200 answer; a failure to open, any other status, or a read
// error gives nullopt.
std::optional<std::string> http_get(const std::string& host, int port, const std::string& path, int timeout_ms) {
  Handle session(WinHttpOpen(L"qiongzhi", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return std::nullopt;
  WinHttpSetTimeouts(session.h, timeout_ms, timeout_ms, timeout_ms, timeout_ms);
  Handle connection(WinHttpConnect(session.h, to_wide(host).c_str(), static_cast<INTERNET_PORT>(port), 0));
  if (!connection) return std::nullopt;
  Handle request(open_get(connection.h, path, false, nullptr));
  if (!request || status_code(request.h) != 200) return std::nullopt;
  std::string body;
  for (;;) {
    char buffer[8192];
    DWORD got = 0;
    if (!WinHttpReadData(request.h, buffer, sizeof buffer, &got)) return std::nullopt;
    // A read of zero bytes marks the end of the body.
    if (got == 0) break;
    body.append(buffer, got);
  }
  return body;
}

}  // namespace qz::platform
