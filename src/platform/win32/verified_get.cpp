#include "platform/verified_get.h"

#include <windows.h>
#include <winhttp.h>

#include "platform/win32/async_request.h"
#include "platform/win32/wide.h"

namespace qz::platform {
namespace {

// The address the answer finally came from, after the redirects WinHTTP followed.
std::wstring final_address(HINTERNET request) {
  std::wstring url(2048, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    DWORD bytes = static_cast<DWORD>(url.size() * sizeof(wchar_t));
    if (WinHttpQueryOption(request, WINHTTP_OPTION_URL, url.data(), &bytes)) {
      url.resize(wcsnlen(url.c_str(), url.size()));
      return url;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
    url.assign(bytes / sizeof(wchar_t) + 1, L'\0');
  }
  return {};
}

VerifiedGetResult get_verified(const std::string& url, std::size_t max_body_bytes, int timeout_ms) {
  VerifiedGetResult result;
  std::wstring wide_url = to_wide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide_url.c_str(), 0, 0, &parts)) return result;
  if (parts.nScheme != INTERNET_SCHEME_HTTPS) return result;
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring object(parts.lpszUrlPath, parts.dwUrlPathLength);
  object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (object.empty()) object = L"/";

  AsyncRequest h(call_limit_for(timeout_ms));
  if (!h.adopt_session(WinHttpOpen(L"Mozilla/5.0", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                   WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC)))
    return result;
  WinHttpSetTimeouts(h.session(), timeout_ms, timeout_ms, timeout_ms, timeout_ms);
  // Redirects are followed, never from https down to http; no security flag is relaxed, so a
  // certificate that does not check out fails the send.
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
  WinHttpSetOption(h.session(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
  DWORD max_redirects = 5;
  WinHttpSetOption(h.session(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &max_redirects,
                   sizeof max_redirects);
  if (!h.adopt_connection(WinHttpConnect(h.session(), host.c_str(), parts.nPort, 0))) return result;
  if (!h.adopt_request(WinHttpOpenRequest(h.connection(), L"GET", object.c_str(), nullptr, WINHTTP_NO_REFERER,
                                          WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE)))
    return result;
  // The wait for the answer's headers has a timeout of its own (90 s by default; none at all in
  // Wine's WinHTTP, which also waits for the TLS handshake under it).
  DWORD response_timeout = static_cast<DWORD>(timeout_ms);
  WinHttpSetOption(h.request(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_timeout, sizeof response_timeout);
  DWORD max_headers = 65536;
  WinHttpSetOption(h.request(), WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, &max_headers, sizeof max_headers);
  if (!h.send({}) || !h.receive_response()) return result;
  // The redirect policy already forbids leaving https; this holds even where a WinHTTP does not
  // honour it (one that cannot tell the final address relies on the policy).
  if (const std::wstring final_url = final_address(h.request()); !final_url.empty() && !is_https_address(from_wide(final_url)))
    return result;
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(h.request(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    return result;
  std::string body;
  for (;;) {
    const DWORD before = static_cast<DWORD>(body.size());
    if (!h.read(16384, body)) return result;
    if (body.size() == before) break;
    if (body.size() > max_body_bytes) {
      result.too_large = true;
      return result;
    }
  }
  result.ok = true;
  result.status = static_cast<int>(status);
  result.body = std::move(body);
  return result;
}

}  // namespace

VerifiedGetResult verified_get(const std::string& url, std::size_t max_body_bytes, int timeout_ms) {
  if (!is_https_address(url)) return {};
  return get_verified(url, max_body_bytes, timeout_ms);
}

}  // namespace qz::platform
