/*
 * Sends one HTTP or HTTPS request through libcurl and returns the body and the raw headers of the
 * final response, or the phase in which the request failed. http_transport_send sets up an easy
 * handle from the request, and libcurl feeds received bytes to on_body and on_header, which fill
 * an Exchange on the caller's stack and stop the transfer once a size limit is passed. on_progress
 * is called during the transfer and stops it when the request's stop token fires. After
 * easy_perform returns, the function checks for an abort, a passed limit and a transport error, in
 * that order, and maps each to an HttpPhase.
 */
#include "platform/http_transport.h"

#include <curl/curl.h>
#include <strings.h>

#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

#include "platform/posix/http_curl.h"
#include "platform/text_codec.h"

namespace qz::platform {
namespace {

// Shared by the body and header callbacks for one transfer; it must outlive easy_perform because
// libcurl holds its address.
struct Exchange {
  std::size_t max_body = 0, max_headers = 0;
  std::string body;
  std::string headers;
  std::size_t header_bytes = 0;  // of every response, redirects included
  bool got_headers = false;
  // Stays Ok unless a callback refused data because a limit would be passed; it then names which
  // limit.
  HttpPhase too_large = HttpPhase::Ok;
};

// Returning less than was given ends the transfer.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  // Written as a subtraction so it cannot overflow, since body never grows past max_body. Example:
  // max_body 100, body 90, chunk 20 gives 20 > 10, so the chunk is refused.
  if (size * count > exchange->max_body - exchange->body.size()) {
    exchange->too_large = HttpPhase::BodyTooLarge;
    return 0;
  }
  exchange->body.append(data, size * count);
  return size * count;
}

// Only the headers of the last response count: a redirect or a 100 Continue starts a new block.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::string_view line(data, size * count);
  exchange->header_bytes += line.size();
  // The limit applies to the running total, so a chain of redirects can exceed it even when each
  // block alone fits.
  if (exchange->header_bytes > exchange->max_headers) {
    exchange->too_large = HttpPhase::HeadersTooLarge;
    return 0;
  }
  // A line that starts with "HTTP/" is a status line, so the block collected so far is dropped.
  if (line.rfind("HTTP/", 0) == 0) exchange->headers.clear();
  exchange->headers.append(line);
  exchange->got_headers = true;
  return size * count;
}

// libcurl asks about once a second, and at every byte that moves; non-zero ends the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::stop_token*>(user)->stop_requested() ? 1 : 0;
}

// Returns true when some CRLF-separated line starts with name followed directly by a colon,
// ignoring case; "content-type: x" matches "Content-Type", but "Content-Type-X: y" does not.
bool names_header(const std::string& block, std::string_view name) {
  for (std::size_t start = 0; start < block.size();) {
    std::size_t end = block.find("\r\n", start);
    if (end == std::string::npos) end = block.size();
    const std::string_view line(block.data() + start, end - start);
    if (line.size() > name.size() && line[name.size()] == ':' &&
        strncasecmp(line.data(), name.data(), name.size()) == 0)
      return true;
    // Past the last line end equals size, so start passes size and the loop ends.
    start = end + 2;
  }
  return false;
}

}  // namespace

HttpTransportResult http_transport_send(const HttpTransportRequest& request) {
  HttpTransportResult result;
  // The handle is freed on every return path below.
  std::unique_ptr<CURL, decltype(&libcurl::easy_cleanup)> curl(libcurl::easy_init(), &libcurl::easy_cleanup);
  if (!curl) {
    result.failure = HttpPhase::Open;
    return result;
  }
  CURL* c = curl.get();
  const std::string url = std::string(request.secure ? "https://" : "http://") + request.host + ":" +
                          std::to_string(request.port) + request.object_path;
  Exchange exchange;
  exchange.max_body = request.max_body_bytes;
  exchange.max_headers = request.max_header_bytes;
  // Stops libcurl from using signals, which a program with several threads cannot share with it.
  libcurl::easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // The address is http or https by construction; a redirect a server sends stays on them too.
  libcurl::easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  libcurl::easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  if (libcurl::easy_setopt(c, CURLOPT_URL, url.c_str()) != CURLE_OK) {
    result.failure = HttpPhase::Request;
    return result;
  }
  libcurl::easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  libcurl::easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  libcurl::easy_setopt(c, CURLOPT_WRITEDATA, &exchange);
  libcurl::easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  libcurl::easy_setopt(c, CURLOPT_HEADERDATA, &exchange);

  // One limit for every phase: connecting, and no byte moving for that long while sending or
  // waiting for the answer.
  libcurl::easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeout_ms));
  libcurl::easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // Whole seconds, rounded up: 1500 ms gives 2 s. With the limit of 1 byte per second above, the
  // transfer ends after that long with no progress.
  libcurl::easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>((request.timeout_ms + 999) / 1000));

  if (!request.proxy.empty()) libcurl::easy_setopt(c, CURLOPT_PROXY, request.proxy.c_str());
  // Credentials are set only when both the name and the password are non-empty; one alone is
  // ignored.
  if (!request.user.empty() && !request.password.empty()) {
    if (libcurl::easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_BASIC) != CURLE_OK ||
        libcurl::easy_setopt(c, CURLOPT_USERNAME, request.user.c_str()) != CURLE_OK ||
        libcurl::easy_setopt(c, CURLOPT_PASSWORD, request.password.c_str()) != CURLE_OK) {
      result.failure = HttpPhase::Credentials;
      return result;
    }
  }
  if (!request.proxy_user.empty() && !request.proxy_password.empty()) {
    if (libcurl::easy_setopt(c, CURLOPT_PROXYAUTH, CURLAUTH_BASIC) != CURLE_OK ||
        libcurl::easy_setopt(c, CURLOPT_PROXYUSERNAME, request.proxy_user.c_str()) != CURLE_OK ||
        libcurl::easy_setopt(c, CURLOPT_PROXYPASSWORD, request.proxy_password.c_str()) != CURLE_OK) {
      result.failure = HttpPhase::Credentials;
      return result;
    }
  }
  // Untrusted, misused, misnamed and expired certificates are all accepted.
  if (request.secure && (libcurl::easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L) != CURLE_OK ||
                         libcurl::easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L) != CURLE_OK)) {
    result.failure = HttpPhase::SecurityFlags;
    return result;
  }
  // libcurl keeps no cookies unless asked to, which is what an empty cookie text wants.
  if (!request.no_redirect) {
    libcurl::easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    // Allows at most 10 redirects in one request.
    libcurl::easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  }

  // The block goes out as built; headers libcurl would add on its own are suppressed unless the
  // block names them.
  curl_slist* list = nullptr;
  for (std::size_t start = 0; start < request.headers.size();) {
    std::size_t end = request.headers.find("\r\n", start);
    if (end == std::string::npos) end = request.headers.size();
    const std::string line = request.headers.substr(start, end - start);
    if (!line.empty()) list = libcurl::slist_append(list, line.c_str());
    start = end + 2;
  }
  for (const char* name : {"Accept", "Content-Type", "Expect"})
    if (!names_header(request.headers, name)) list = libcurl::slist_append(list, (std::string(name) + ":").c_str());
  // libcurl reads the list during easy_perform, so it is freed only when the function returns.
  std::unique_ptr<curl_slist, decltype(&libcurl::slist_free_all)> headers(list, &libcurl::slist_free_all);
  if (libcurl::easy_setopt(c, CURLOPT_HTTPHEADER, list) != CURLE_OK) {
    result.failure = HttpPhase::Headers;
    return result;
  }

  if (request.method == "HEAD") {
    libcurl::easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET" || !request.body.empty()) {
    libcurl::easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (!request.body.empty()) {
    libcurl::easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    libcurl::easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
  } else if (request.method == "POST") {
    libcurl::easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    libcurl::easy_setopt(c, CURLOPT_POSTFIELDS, "");
  }

  // The callback is installed only when a stop can actually be requested; NOPROGRESS 0 is what
  // turns callbacks on.
  if (request.stop.stop_possible()) {
    libcurl::easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    libcurl::easy_setopt(c, CURLOPT_XFERINFODATA, &request.stop);
    libcurl::easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }

  const CURLcode code = libcurl::easy_perform(c);
  if (code == CURLE_ABORTED_BY_CALLBACK) {
    result.failure = HttpPhase::Receive;
    return result;
  }
  // A refused chunk surfaces from libcurl as a write error, so the limit check comes before the
  // generic error handling.
  if (exchange.too_large != HttpPhase::Ok) {
    result.failure = exchange.too_large;
    return result;
  }
  if (code != CURLE_OK) {
    // The partial body and headers are still returned below, flagged as incomplete.
    if (exchange.got_headers) {
      result.read_failed = true;  // what came so far is kept, as after a failed read
    } else {
      double connect_time = 0;
      libcurl::easy_getinfo(c, CURLINFO_CONNECT_TIME, &connect_time);
      const bool not_reached = code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY ||
                               code == CURLE_COULDNT_CONNECT || code == CURLE_SEND_ERROR ||
                               code == CURLE_SSL_CONNECT_ERROR ||
                               (code == CURLE_OPERATION_TIMEDOUT && connect_time <= 0);
      result.failure = not_reached ? HttpPhase::Send : HttpPhase::Receive;
      return result;
    }
  }
  result.body = std::move(exchange.body);
  // Header bytes that are not valid UTF-8 are decoded as GBK.
  result.raw_headers = is_valid_utf8(exchange.headers) ? std::move(exchange.headers) : gbk_to_utf8(exchange.headers);
  return result;
}

}  // namespace qz::platform
