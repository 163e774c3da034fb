/*
 * Fetches an https address into memory with libcurl. Other schemes are refused before the request
 * and on every redirect. The peer's certificate and host name are verified. The fetch stops at a
 * body size cap, a connect timeout or a stalled body. Status and body are filled in only for a
 * completed transfer; a transfer ended for size is flagged as too large.
 */
#include "platform/verified_get.h"

#include <curl/curl.h>

#include <memory>

#include "platform/posix/http_curl.h"
#include "platform/tls_trust.h"

namespace qz::platform {
namespace {

struct Body {
  std::size_t max = 0;
  std::string bytes;
  bool too_large = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  // The chunk is compared with the room left instead of adding sizes, so nothing can overflow, and
  // `bytes` never grows past `max`. With max 1000 and 900 held, a 200-byte chunk ends the
  // transfer.
  if (size * count > body->max - body->bytes.size()) {
    body->too_large = true;
    return 0;  // ends the transfer
  }
  body->bytes.append(data, size * count);
  return size * count;
}

}  // namespace

VerifiedGetResult verified_get(const std::string& url, std::size_t max_body_bytes, int timeout_ms) {
  VerifiedGetResult result;
  // A non-https address returns the default-constructed result without any network use.
  if (!is_https_address(url)) return result;
  std::unique_ptr<CURL, decltype(&libcurl::easy_cleanup)> curl(libcurl::easy_init(), &libcurl::easy_cleanup);
  if (!curl) return result;
  CURL* c = curl.get();
  Body body{max_body_bytes, {}, false};
  libcurl::easy_setopt(c, CURLOPT_URL, url.c_str());
  libcurl::easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  libcurl::easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  libcurl::easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  libcurl::easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  libcurl::easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  libcurl::easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const std::string ca = extra_ca_file(); !ca.empty()) libcurl::easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
  libcurl::easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // This rejects a body whose announced length is over the cap before it is read; on_body catches
  // bodies with no announced length.
  libcurl::easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_body_bytes));
  libcurl::easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout_ms));
  // A stalled body ends the fetch too: under 1 byte per second for the whole timeout.
  libcurl::easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // Milliseconds are rounded up to whole seconds: 1500 gives 2 and 1 gives 1.
  libcurl::easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>((timeout_ms + 999) / 1000));
  libcurl::easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  libcurl::easy_setopt(c, CURLOPT_WRITEDATA, &body);
  const CURLcode code = libcurl::easy_perform(c);
  if (code != CURLE_OK) {
    result.too_large = body.too_large || code == CURLE_FILESIZE_EXCEEDED;
    return result;
  }
  long status = 0;
  libcurl::easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  result.status = static_cast<int>(status);
  // Any HTTP status counts as a completed fetch, a 404 included; `status` tells them apart.
  result.ok = status > 0;
  result.body = std::move(body.bytes);
  return result;
}

}  // namespace qz::platform
