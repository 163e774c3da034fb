/*
 * Tests the HTTP fetch layer in two tiers: first the pure message helpers (URL splitting, method
 * names, timeouts, header blocks, cookie merging, response header and charset reading) against
 * tables, then HttpFetch through the real transport against a loopback HttpServer, covering
 * methods, headers, cookies, charsets, status texts, redirects, timeouts, credentials, proxies and
 * size caps. VerifiedGetTest puts a TLS front before the server and, on Linux, trusts its
 * authority through a process-wide CA-file setting that TearDown clears again. SilentServer gives
 * timeouts and stops something that never answers. On Windows, tests that leave exchanges hanging
 * reset the silent server and then poll until WinHTTP holds no requests.
 */
#include "net/http_fetch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "fixtures/http_server.h"
#include "fixtures/tls_front/tls_front.h"
#include "platform/socket.h"
#include "platform/tls_trust.h"
#include "platform/verified_get.h"
#include "net/http_message.h"
#include "platform/text_codec.h"

#include <chrono>
#include <stop_token>
#include <thread>

#include "platform/http_transport.h"

#ifdef _WIN32
#include "platform/win32/async_request.h"
#endif

namespace qz::net {
namespace {

using test::HttpRequest;
using test::HttpResponse;
using test::HttpServer;

// The tag name is written in capitals, so the charset check below also shows that declared_charset
// finds a META tag whatever its case.
const char kUtf8Page[] = "<html><head><META http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
                         "</head><body>直播下载</body></html>";

// The same page as kUtf8Page, but its bytes are GBK; an empty charset_meta gives a page that
// declares no charset at all, which the "/none" route serves.
std::string gbk_page(const std::string& charset_meta) {
  return platform::utf8_to_gbk("<html><head>" + charset_meta + "</head><body>直播下载</body></html>");
}

// Copies the most recent request the server recorded, so each check has to come straight after the
// fetch it is about.
HttpRequest last_request(const HttpServer& server) { return server.requests().back(); }

// Takes connections (the system completes them) and never reads or answers: a captive portal
// holding a TLS handshake. Closing it resets whatever still waits on it.
struct SilentServer {
  // Kept in an optional because listening can fail; port() then reports 0, which each test asserts
  // against before using it.
  std::optional<platform::LoopbackListener> listener = platform::listen_on_loopback(16);
  // Closing the listener is what "the server lets its connection go" means: tests reset the
  // optional to make this happen at a chosen moment.
  ~SilentServer() {
    if (listener) platform::close_socket(listener->socket);
  }
  int port() const { return listener ? listener->port : 0; }
};

// The table shows the rules: the scheme is read whatever its case, http defaults to port 80, the
// fragment is dropped, and a query with no path before it is dropped too, leaving "/". A port
// above 65535, a port with letters in it, no host, or a scheme other than http or https all give
// no value.
TEST(HttpMessage, SplitUrl) {
  struct Case {
    const char* url;
    bool ok;
    bool secure;
    const char* host;
    int port;
    const char* object;
  } cases[] = {
      {"http://example.test", true, false, "example.test", 80, "/"},
      {"http://example.test?x=1", true, false, "example.test", 80, "/"},  // no path: query dropped
      {"https://example.test:8443/a/b?c=d#frag", true, true, "example.test", 8443, "/a/b?c=d"},
      {"HTTP://127.0.0.1:81/", true, false, "127.0.0.1", 81, "/"},
      {"ftp://example.test/", false},
      {"http://", false},
      {"http://host:99999/", false},
      {"http://host:8x/", false},
      {"example.test/path", false},
  };
  for (const Case& c : cases) {
    const auto split = split_url(c.url);
    // ASSERT rather than EXPECT, so a wrongly accepted or refused URL stops before the optional is
    // dereferenced.
    ASSERT_EQ(split.has_value(), c.ok) << c.url;
    if (!c.ok) continue;
    EXPECT_EQ(split->secure, c.secure) << c.url;
    EXPECT_EQ(split->host, c.host) << c.url;
    EXPECT_EQ(split->port, c.port) << c.url;
    EXPECT_EQ(split->object_path, c.object) << c.url;
  }
}

TEST(HttpMessage, MethodsAndTimeouts) {
  // Method numbers index a fixed list (0 GET, 1 POST, 7 CONNECT); any number outside the list, 9
  // or -1 here, falls back to GET.
  EXPECT_EQ(method_name(0), "GET");
  EXPECT_EQ(method_name(1), "POST");
  EXPECT_EQ(method_name(7), "CONNECT");
  EXPECT_EQ(method_name(9), "GET");
  EXPECT_EQ(method_name(-1), "GET");
  // Seconds become milliseconds (5 gives 5000); zero or a negative value means the 30-second
  // default.
  EXPECT_EQ(timeout_ms(5), 5000);
  EXPECT_EQ(timeout_ms(0), 30000);
  EXPECT_EQ(timeout_ms(-3), 30000);
}

// The default block is User-Agent, Accept, Accept-Encoding and Accept-Language, each ending in
// CRLF, followed by Cache-Control last with no CRLF after it; the caller's extra headers go
// between the defaults and Cache-Control.
TEST(HttpMessage, HeaderBlock) {
  const std::string ua = "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)\r\n";
  const std::string rest = "Accept: text/html, application/xhtml+xml, */*\r\nAccept-Encoding: gbk, GB2312\r\n"
                           "Accept-Language: zh-cn\r\n";
  // The cases show how the block is built: a caller's user-agent takes the default's place and is
  // capitalised; "Connection: keep-alive" is removed while "Connection: close" stays; a cookies
  // value made of pairs becomes its own CRLF-framed Cookie line, one already starting "cookie:" is
  // used as given, and a Cookie header among the extras beats both. With normalising on, each
  // dash-separated part of a name is capitalised and lines without a colon are dropped; with it
  // off, names and colonless lines stay as written and the block ends in CRLF.
  struct Case {
    const char* name;
    HttpFetchRequest request;
    std::string block;
  } cases[] = {
      {"defaults for GET", {.url = "u"}, ua + rest + "Cache-Control: no-cache"},
      {"POST adds the form type", {.url = "u", .method = 1},
       ua + rest + "Content-Type: application/x-www-form-urlencoded\r\nCache-Control: no-cache"},
      {"lower-case user agent replaces the default and is capitalised",
       {.url = "u", .extra_headers = "user-agent: mine/1.0"}, "User-Agent: mine/1.0\r\n" + rest + "Cache-Control: no-cache"},
      {"keep-alive line removed",
       {.url = "u", .extra_headers = "Connection: keep-alive\r\nX-A: 1", .add_default_headers = false}, "X-A: 1"},
      {"close stays", {.url = "u", .extra_headers = "Connection: close\r\nX-A: 1", .add_default_headers = false},
       "Connection: close\r\nX-A: 1"},
      {"cookie line from pairs", {.url = "u", .cookies = "a=1; b=2", .add_default_headers = false},
       "\r\nCookie: a=1; b=2\r\n"},
      {"cookie line given whole", {.url = "u", .cookies = "cookie: z=9", .add_default_headers = false},
       "\r\ncookie: z=9\r\n"},
      {"caller's cookie line wins",
       {.url = "u", .cookies = "a=1", .extra_headers = "Cookie: mine=1", .add_default_headers = false}, "Cookie: mine=1"},
      {"names left alone, lines without colon kept",
       {.url = "u", .extra_headers = "x-lower: v\r\nnocolon", .add_default_headers = false,
        .normalize_header_names = false},
       "x-lower: v\r\nnocolon\r\n"},
      {"normalising drops lines without colon",
       {.url = "u", .extra_headers = "x-my-name: v\r\nnocolon", .add_default_headers = false}, "X-My-Name: v"},
  };
  for (const Case& c : cases) EXPECT_EQ(build_header_block(c.request), c.block) << c.name;
}

// New cookies come first, then any old ones whose names are not among them. For example "a=1; b=2"
// merged with "b=3; c=4" gives b=3 and c=4 from the new text and then a=1, because b is already
// set. A value of "deleted" removes the name, stray spaces and empty pieces go, duplicates
// collapse to one, and a bare name such as "flag" is kept once.
TEST(HttpMessage, CookieMerge) {
  struct Case {
    const char* old_cookies;
    const char* new_cookies;
    const char* merged;
  } cases[] = {
      {"a=1; b=2", "b=3; c=4", "b=3; c=4; a=1"},
      {"a=1; b=2", "a=deleted", "b=2"},
      {" a=1; ", "", "a=1"},
      {"a=1;", "b=2;", "b=2; a=1"},
      {"a=1; a=1", "b=2; b=2", "b=2; a=1"},
      {"flag; a=1", "flag", "flag; a=1"},
      {"", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(merge_cookie_text(c.old_cookies, c.new_cookies), c.merged) << c.old_cookies;
}

TEST(HttpMessage, ResponseHeadersAndCharset) {
  std::string cookies = "pre=0; ";
  std::string location;
  // Each Set-Cookie header adds its name=value followed by "; " to the cookies already held,
  // leaving out attributes such as Path. Location is matched whatever its case, and the last one
  // seen wins, "/two" here.
  read_response_headers(
      "HTTP/1.1 302 Found\r\nSet-Cookie: b=3; Path=/\r\nSet-Cookie: c=4\r\nLOCATION: /one\r\nlocation: /two\r\n\r\n",
      cookies, location);
  EXPECT_EQ(cookies, "pre=0; b=3; c=4; ");
  EXPECT_EQ(location, "/two");
  // The status text is the status line after the HTTP version, up to the line end.
  EXPECT_EQ(status_text("HTTP/1.1 404 Not Found\r\nX: y\r\n"), "404 Not Found");

  EXPECT_EQ(declared_charset(kUtf8Page), "utf-8");
  EXPECT_EQ(declared_charset("<meta charset='GB2312'>"), "GB2312");
  EXPECT_EQ(declared_charset("<html>no meta</html>"), "");
  // The meta tag is pushed past the first 1024 bytes by 1100 spaces, so no charset is found.
  EXPECT_EQ(declared_charset(std::string(1100, ' ') + "<meta charset=utf-8>"), "");  // only the first 1024 bytes
  // Decoding stops at the first NUL byte: of "ab\0cd" only "ab" is kept.
  EXPECT_EQ(decode_body(std::string("ab\0cd", 5)), "ab");
}

// The same table runs through the real transport: libcurl here, WinHTTP in the Windows build.
class HttpFetchTest : public ::testing::Test {
 protected:
  // Each test gets its own loopback server, so last_request and the request counts only see that
  // test's traffic.
  HttpServer server;
};

// The split_url rules again, this time as they reach the wire: a query with no path is dropped,
// method 9 goes out as GET, and only POST carries the form content type. Accept-Language on every
// request shows that the default headers were sent.
TEST_F(HttpFetchTest, ObjectPathAndMethods) {
  server.route_prefix("/", [](const HttpRequest&) { return HttpResponse{200, {}, "ok"}; });
  struct Case {
    std::string url;
    int method;
    std::string target, verb;
    bool form_type;
  } cases[] = {
      {server.base_url(), 0, "/", "GET", false},
      {server.base_url() + "?dropped=1", 0, "/", "GET", false},
      {server.base_url() + "/p/q?a=1&b=2", 0, "/p/q?a=1&b=2", "GET", false},
      {server.base_url() + "/post", 1, "/post", "POST", true},
      {server.base_url() + "/nine", 9, "/nine", "GET", false},
  };
  for (const Case& c : cases) {
    const HttpFetchResponse r = HttpFetch({.url = c.url, .method = c.method});
    EXPECT_EQ(r.status, "200 OK") << c.url;
    EXPECT_EQ(r.text, "ok") << c.url;
    const HttpRequest seen = last_request(server);
    EXPECT_EQ(seen.target, c.target) << c.url;
    EXPECT_EQ(seen.method, c.verb) << c.url;
    EXPECT_EQ(seen.header("Content-Type") == "application/x-www-form-urlencoded", c.form_type) << c.url;
    EXPECT_EQ(seen.header("Accept-Language"), "zh-cn");
  }
}

TEST_F(HttpFetchTest, HeadersAsSent) {
  server.route("/h", [](const HttpRequest&) { return HttpResponse{200, {}, "h"}; });
  HttpFetch({.url = server.base_url() + "/h", .extra_headers = "user-agent: mine/1.0\r\nx-token: abc"});
  HttpRequest seen = last_request(server);
  // Counting the User-Agent headers shows that the caller's header replaced the default one
  // instead of being sent as well.
  int agents = 0;
  for (const auto& [name, value] : seen.headers)
    if (name == "User-Agent") {
      ++agents;
      EXPECT_EQ(value, "mine/1.0");
    }
  EXPECT_EQ(agents, 1);
  EXPECT_EQ(seen.header("X-Token"), "abc");
  bool capitalised = false;
  for (const auto& [name, value] : seen.headers) capitalised = capitalised || name == "X-Token";
  EXPECT_TRUE(capitalised);

  // The keep-alive line is taken out without losing the header after it; the UTF-8 body_text is
  // converted to GBK before sending.
  HttpFetch({.url = server.base_url() + "/h", .body_text = "名=值", .extra_headers = "Connection: keep-alive\r\nX-After: 1"});
  seen = last_request(server);
  EXPECT_EQ(seen.header("X-After"), "1");
  EXPECT_EQ(seen.body, platform::utf8_to_gbk("名=值"));  // the body goes out as GBK

  // Method 3 is PUT, and when both bodies are given body_bytes goes out unchanged, NUL bytes
  // included, rather than body_text.
  HttpFetch({.url = server.base_url() + "/h", .method = 3, .body_text = "text", .body_bytes = std::string("\0\1", 2)});
  seen = last_request(server);
  EXPECT_EQ(seen.method, "PUT");
  EXPECT_EQ(seen.body, std::string("\0\1", 2));
}

// set_cookies holds the new cookies merged over the ones sent, while the Cookie header goes out
// exactly as the caller wrote it.
TEST_F(HttpFetchTest, CookiesGatheredAndMerged) {
  server.route("/set", [](const HttpRequest&) {
    return HttpResponse{200, {{"Set-Cookie", "b=3; Path=/; HttpOnly"}, {"Set-Cookie", "c=4"}}, "x"};
  });
  server.route("/del", [](const HttpRequest&) {
    return HttpResponse{200, {{"Set-Cookie", "a=deleted; expires=Thu, 01-Jan-1970 00:00:01 GMT"}}, "x"};
  });
  HttpFetchResponse r = HttpFetch({.url = server.base_url() + "/set", .cookies = "a=1; b=2"});
  EXPECT_EQ(r.set_cookies, "b=3; c=4; a=1");
  EXPECT_EQ(last_request(server).header("Cookie"), "a=1; b=2");

  r = HttpFetch({.url = server.base_url() + "/del", .cookies = "a=1; b=2"});
  // The server's "a=deleted" takes a out of the merged text, leaving b=2.
  EXPECT_EQ(r.set_cookies, "b=2");

  // With merging off, only the cookies the server set are reported.
  r = HttpFetch({.url = server.base_url() + "/set", .cookies = "a=1", .merge_cookies = false});
  EXPECT_EQ(r.set_cookies, "b=3; c=4");

  // When an existing response is passed in, the new cookies are added to it: its earlier
  // set_cookies stay in front of them.
  HttpFetchResponse kept;
  kept.set_cookies = "mine=1; ";
  HttpFetch({.url = server.base_url() + "/set"}, kept);
  EXPECT_EQ(kept.set_cookies, "mine=1; b=3; c=4");
}

// A UTF-8 page comes back the same in text and body. For the GBK pages, body keeps the raw bytes
// and text is UTF-8; this holds for "/gb2312" and also for "/none", which declares no charset and
// is still read as GBK.
TEST_F(HttpFetchTest, CharsetOfThePage) {
  server.route("/utf8", [](const HttpRequest&) { return HttpResponse{200, {}, kUtf8Page}; });
  server.route("/gb2312", [](const HttpRequest&) {
    return HttpResponse{200, {}, gbk_page("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">")};
  });
  server.route("/none", [](const HttpRequest&) { return HttpResponse{200, {}, gbk_page("")}; });

  HttpFetchResponse r = HttpFetch({.url = server.base_url() + "/utf8"});
  EXPECT_EQ(r.text, kUtf8Page);
  EXPECT_EQ(r.body, kUtf8Page);
  for (const char* path : {"/gb2312", "/none"}) {
    r = HttpFetch({.url = server.base_url() + path});
    EXPECT_NE(r.text.find("直播下载"), std::string::npos) << path;
    EXPECT_EQ(platform::utf8_to_gbk(r.text), r.body) << path;  // byte for byte as GBK
  }
}

// On error statuses the status text is code and reason, the body is still kept, and
// response_headers begins with the status line.
TEST_F(HttpFetchTest, StatusRedirectAndErrors) {
  server.route("/missing", [](const HttpRequest&) { return HttpResponse{404, {}, "nothing here"}; });
  server.route("/broken", [](const HttpRequest&) { return HttpResponse{500, {}, "broken"}; });
  server.route("/from", [](const HttpRequest&) { return HttpResponse{302, {{"Location", "/to"}}, ""}; });
  server.route("/to", [](const HttpRequest&) { return HttpResponse{200, {}, "arrived"}; });

  HttpFetchResponse r = HttpFetch({.url = server.base_url() + "/missing"});
  EXPECT_EQ(r.status, "404 Not Found");
  EXPECT_EQ(r.text, "nothing here");
  r = HttpFetch({.url = server.base_url() + "/broken"});
  EXPECT_EQ(r.status, "500 Internal Server Error");
  EXPECT_EQ(r.body, "broken");
  EXPECT_EQ(r.response_headers.rfind("HTTP/1.1 500", 0), 0u);

  r = HttpFetch({.url = server.base_url() + "/from"});
  EXPECT_EQ(r.status, "200 OK");
  EXPECT_EQ(r.text, "arrived");
  // With no_redirect the 302 itself is returned, with its Location and empty text; without it the
  // redirect is followed to "/to".
  r = HttpFetch({.url = server.base_url() + "/from", .no_redirect = true});
  EXPECT_EQ(r.status, "302 Found");
  EXPECT_EQ(r.location, "/to");
  EXPECT_EQ(r.text, "");

  // Failures get the program's own numbered status texts: 701 when the URL cannot be split, 711
  // when sending fails.
  r = HttpFetch({.url = "ftp://127.0.0.1/"});
  EXPECT_EQ(r.status, "701 解析URL地址失败!");
  EXPECT_EQ(r.text, "");

  int closed_port;
  {
    // The server is destroyed at the end of this block, so its port is expected to have no
    // listener when the fetch below runs.
    HttpServer gone;
    closed_port = gone.port();
  }
  r = HttpFetch({.url = "http://127.0.0.1:" + std::to_string(closed_port) + "/", .timeout_seconds = 5});
  EXPECT_EQ(r.status, "711 发送请求失败!");
  EXPECT_EQ(r.text, "");
}

TEST_F(HttpFetchTest, ConnectionDroppedMidBodyKeepsWhatCame) {
  // The server cuts the connection after 50000 of the 200000 bytes. What did arrive is kept and
  // must match the pattern from offset 0, and the status from the headers stays in place.
  server.serve_file("/cut.bin", 200000, test::pattern_bytes, {.drop_after = 50000});
  const HttpFetchResponse r = HttpFetch({.url = server.base_url() + "/cut.bin"});
  EXPECT_EQ(r.status, "200 OK");  // the status text replaces the failed read's message
  EXPECT_GT(r.body.size(), 0u);
  EXPECT_LE(r.body.size(), 50000u);
  std::string expected(r.body.size(), '\0');
  test::pattern_bytes(0, expected.data(), expected.size());
  EXPECT_EQ(r.body, expected);
}

// The timeout ends a wait for the answer, and a wait for a TLS handshake that a server (a captive
// portal, say) takes the connection for and never answers.
TEST_F(HttpFetchTest, TimeoutEndsAWaitForTheAnswer) {
  // The answer is delayed 4000 ms against a 1-second timeout, which gives 712. The silent HTTPS
  // port stalls the TLS handshake instead, which ends as either 711 or 712.
  server.serve_bytes("/slow", "late", {.delay_ms = 4000});
  SilentServer silent;
  ASSERT_NE(silent.port(), 0);
  struct Case {
    std::string url;
    std::vector<std::string> statuses;  // a handshake cut short fails the send on Windows
  } cases[] = {
      {server.base_url() + "/slow", {"712 服务器未响应!"}},
      {"https://127.0.0.1:" + std::to_string(silent.port()) + "/x", {"711 发送请求失败!", "712 服务器未响应!"}},
  };
  for (const Case& c : cases) {
    const HttpFetchResponse r = HttpFetch({.url = c.url, .timeout_seconds = 1});
    EXPECT_NE(std::find(c.statuses.begin(), c.statuses.end(), r.status), c.statuses.end()) << c.url << ": " << r.status;
    EXPECT_EQ(r.text, "") << c.url;
  }
}

// The route echoes back the Authorization header. It is sent only when both user and password are
// given, as the Basic form of "user:pass"; a user alone sends nothing and gets the 401.
TEST_F(HttpFetchTest, CredentialsOnlyWhenBothGiven) {
  server.route("/auth", [](const HttpRequest& request) {
    const std::string auth = request.header("Authorization");
    if (auth.empty()) return HttpResponse{401, {{"WWW-Authenticate", "Basic realm=\"t\""}}, "who"};
    return HttpResponse{200, {}, auth};
  });
  HttpFetchResponse r = HttpFetch({.url = server.base_url() + "/auth", .user = "user", .password = "pass"});
  EXPECT_EQ(r.text, "Basic dXNlcjpwYXNz");
  r = HttpFetch({.url = server.base_url() + "/auth", .user = "user"});
  EXPECT_EQ(r.status, "401 Unauthorized");
  EXPECT_EQ(last_request(server).header("Authorization"), "");
}

TEST_F(HttpFetchTest, ThroughAProxyWithItsCredentials) {
  // A proxy gets the whole address in the request line; this one asks for credentials when a
  // request carries none under /private.
  server.route_prefix("http://", [](const HttpRequest& request) {
    // A request through a proxy has the full URL as its target; the handler answers with that
    // target and the proxy credentials, so the test can check both.
    const std::string auth = request.header("Proxy-Authorization");
    if (request.target.find("/private") != std::string::npos && auth.empty())
      return HttpResponse{407, {{"Proxy-Authenticate", "Basic realm=\"p\""}}, "credentials"};
    return HttpResponse{200, {}, request.target + " " + auth};
  });
  // The proxy is this same server, so "far.invalid" is never looked up: only the proxy is
  // contacted.
  const std::string proxy = "127.0.0.1:" + std::to_string(server.port());
  HttpFetchResponse r = HttpFetch({.url = "http://far.invalid/page?q=1", .proxy = proxy});
  EXPECT_EQ(r.status, "200 OK");
  EXPECT_EQ(r.text.rfind("http://far.invalid", 0), 0u) << r.text;
  EXPECT_NE(r.text.find("/page?q=1 "), std::string::npos) << r.text;
  // A proxy user and password become a Basic Proxy-Authorization header, " Basic dTpw" for u:p. A
  // proxy user with no password sends none, so the private path gets a 407.
  r = HttpFetch({.url = "http://far.invalid/private", .proxy = proxy, .proxy_user = "u", .proxy_password = "p"});
  EXPECT_EQ(r.status, "200 OK");
  EXPECT_NE(r.text.find(" Basic dTpw"), std::string::npos) << r.text;
  r = HttpFetch({.url = "http://far.invalid/private", .proxy = proxy, .proxy_user = "u"});
  EXPECT_EQ(r.status.substr(0, 3), "407");
}

// No answer makes the program hold more than the request allows: past the cap the request fails
// with its own text and keeps nothing, with or without a Content-Length to warn of it.
TEST_F(HttpFetchTest, BodiesPastTheCapFail) {
  // The cap allows exactly its size: 1000 bytes pass with a cap of 1000 and fail with 999. A body
  // one byte over fails whether or not a Content-Length announced it. A failure gives
  // kBodyTooLargeText with an empty body and text.
  server.serve_file("/big.bin", kDefaultMaxBodyBytes + 1, test::pattern_bytes);
  server.serve_file("/big-unannounced.bin", kDefaultMaxBodyBytes + 1, test::pattern_bytes, {.content_length = false});
  server.serve_file("/exact.bin", 1000, test::pattern_bytes);
  struct Case {
    const char* path;
    std::size_t cap;
    std::size_t body;  // 0: refused
  } cases[] = {
      {"/big.bin", kDefaultMaxBodyBytes, 0},
      {"/big-unannounced.bin", kDefaultMaxBodyBytes, 0},
      {"/big.bin", kDefaultMaxBodyBytes + 1, kDefaultMaxBodyBytes + 1},
      {"/exact.bin", 1000, 1000},
      {"/exact.bin", 999, 0},
  };
  for (const Case& c : cases) {
    const HttpFetchResponse r = HttpFetch({.url = server.base_url() + c.path, .max_body_bytes = c.cap});
    EXPECT_EQ(r.status, c.body ? "200 OK" : kBodyTooLargeText) << c.path << " " << c.cap;
    EXPECT_EQ(r.body.size(), c.body) << c.path << " " << c.cap;
    if (!c.body) EXPECT_EQ(r.text, "");
  }
}

TEST_F(HttpFetchTest, HeadersAndCookiesPastTheirCapsFail) {
  // Builds an answer with n Set-Cookie headers named c0, c1 and so on, so the count can be set
  // just at the cookie cap or one past it.
  auto cookies = [](int n) {
    HttpResponse response{200, {}, "body"};
    for (int i = 0; i < n; ++i) response.headers.emplace_back("Set-Cookie", "c" + std::to_string(i) + "=v; Path=/");
    return response;
  };
  server.route("/cookies-ok", [&](const HttpRequest&) { return cookies(kMaxSetCookies); });
  server.route("/cookies-many", [&](const HttpRequest&) { return cookies(kMaxSetCookies + 1); });
  server.route("/long-header", [](const HttpRequest&) {
    return HttpResponse{200, {{"X-Filler", std::string(70000, 'h')}}, "body"};
  });
  // With cookies of the caller's own the system's cookie handling stays on; the count holds all the same.
  for (const char* sent : {"", "mine=1"}) {
    HttpFetchResponse r = HttpFetch({.url = server.base_url() + "/cookies-ok", .cookies = sent});
    EXPECT_EQ(r.status, "200 OK") << sent;
    // The last cookie of the allowed batch is present, so none were cut off below the cap.
    EXPECT_NE(r.set_cookies.find("c127=v"), std::string::npos) << sent;
    r = HttpFetch({.url = server.base_url() + "/cookies-many", .cookies = sent});
    // One cookie past the cap fails the whole response and keeps no cookies and no text.
    EXPECT_EQ(r.status, kHeadersTooLargeText) << sent;
    EXPECT_EQ(r.set_cookies, "") << sent;
    EXPECT_EQ(r.text, "") << sent;
  }
  // The 70000-byte header line is over the header cap.
  const HttpFetchResponse r = HttpFetch({.url = server.base_url() + "/long-header"});
#ifdef _WIN32
  // WinHTTP enforces its own header limit; some (Wine's) drop the long line instead of failing.
  // Either way nothing past the cap is kept.
  if (r.status != kHeadersTooLargeText) EXPECT_LE(r.response_headers.size(), 65536u);
#else
  // Outside Windows the long line always fails the request with the headers-too-large text.
  EXPECT_EQ(r.status, kHeadersTooLargeText);
  EXPECT_EQ(r.text, "");
#endif
}

// The verified GET: https only, the certificate checked against the authorities the system (and,
// on Linux, the CA-file setting) trusts, never down to http, never more than its cap.
struct VerifiedGetTest : ::testing::Test {
  HttpServer server;
  // The TLS front is built from server.port(), so server has to be declared first; members are
  // initialised in declaration order.
  test::TlsFront tls{server.port()};
  void SetUp() override {
    ASSERT_TRUE(tls.ready()) << "no TLS front (python3 and openssl are needed)";
#ifndef _WIN32
    // The front's authority is trusted only through this process-wide setting, which is why
    // TearDown clears it again.
    platform::set_extra_ca_file(tls.ca_file());
#endif
    server.serve_bytes("/doc", "verified");
    server.serve_file("/big", 2 * 1048576, test::pattern_bytes);
    const std::string plain = server.base_url() + "/doc";
    // "/to-plain" sends the client on to an absolute http address; "/to-https" uses a relative
    // Location, so it stays on the TLS front.
    server.route("/to-plain", [plain](const HttpRequest&) { return HttpResponse{302, {{"Location", plain}}, ""}; });
    server.route("/to-https", [](const HttpRequest&) { return HttpResponse{302, {{"Location", "/doc"}}, ""}; });
  }
  void TearDown() override { platform::set_extra_ca_file(""); }
};

TEST_F(VerifiedGetTest, OnlyVerifiedHttpsAnswersCount) {
  // Held in an optional so the Windows part below can close it early.
  std::optional<SilentServer> silent(std::in_place);
  ASSERT_NE(silent->port(), 0);
  struct Case {
    std::string url;
    bool ok;
    const char* body;
  } cases[] = {
      {tls.base_url() + "/doc", true, "verified"},
      {tls.base_url() + "/to-https", true, "verified"},
      {"HTTPS://127.0.0.1:" + std::to_string(tls.port()) + "/doc", true, "verified"},
      {server.base_url() + "/doc", false, ""},      // plain http: not asked at all
      {tls.base_url() + "/to-plain", false, ""},    // sent on to http: not followed
      // No TLS there: a server that answers the handshake in plain text fails it at once; one
      // that says nothing (a captive portal) is given up at the timeout.
      {"https://127.0.0.1:" + std::to_string(server.port()) + "/doc", false, ""},
      {"https://127.0.0.1:" + std::to_string(silent->port()) + "/doc", false, ""},
  };
  for (const Case& c : cases) {
    // Counting "/doc" requests before each case shows that a refused URL never reached the plain
    // server's "/doc", neither directly nor by redirect.
    const int before = server.request_count("/doc");
    // A cap of 1024 bytes and a 5000 ms timeout, the timeout being what ends the silent-server
    // case.
    const platform::VerifiedGetResult got = platform::verified_get(c.url, 1024, 5000);
    EXPECT_EQ(got.ok, c.ok) << c.url << " status " << got.status << " too large " << got.too_large;
    EXPECT_EQ(got.body, c.body) << c.url;
    if (c.ok) EXPECT_EQ(got.status, 200);
    if (!c.ok) EXPECT_EQ(server.request_count("/doc"), before) << c.url;
  }
  // The 2 MiB body is over the 1 MiB cap, so the result is refused with too_large set and no body.
  const platform::VerifiedGetResult big = platform::verified_get(tls.base_url() + "/big", 1048576, 10000);
  EXPECT_FALSE(big.ok);
  EXPECT_TRUE(big.too_large);
  EXPECT_EQ(big.body, "");
#ifdef _WIN32
  // Every exchange above has ended, the one given up at the silent server's timeout too: WinHTTP
  // lets go of each once its connection is gone.
  silent.reset();
  // Polls for at most 400 × 50 ms, which is 20 seconds, for WinHTTP to let go of every request.
  for (int i = 0; i < 400 && platform::AsyncRequest::held_by_winhttp() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(platform::AsyncRequest::held_by_winhttp(), 0);
#endif
}

// A stop ends an exchange that waits on a server that never answers at once, not at its timeout;
// on Windows nothing of the exchange is held once the server lets its connection go.
TEST(HttpTransport, AStopEndsAWaitOnASilentServer) {
  using namespace std::chrono_literals;
  std::optional<SilentServer> silent(std::in_place);
  ASSERT_NE(silent->port(), 0);
  std::stop_source stop;
  platform::HttpTransportRequest request;
  request.host = "127.0.0.1";
  request.port = silent->port();
  request.object_path = "/x";
  request.method = "GET";
  // The timeout is 600000 ms (ten minutes) and the stop comes after 300 ms, so finishing within 60
  // seconds proves that the stop ended the wait, not the timeout.
  request.timeout_ms = 600000;
  request.stop = stop.get_token();
  std::jthread stopper([&stop] {
    std::this_thread::sleep_for(300ms);
    stop.request_stop();
  });
  const auto started = std::chrono::steady_clock::now();
  const platform::HttpTransportResult result = platform::http_transport_send(request);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);  // a tenth of its timeout, at the most
  // The silent server accepts the connection and then says nothing, so the exchange is stopped
  // while it waits to receive.
  EXPECT_EQ(result.failure, platform::HttpPhase::Receive);
  EXPECT_EQ(result.body, "");
#ifdef _WIN32
  silent.reset();
  for (int i = 0; i < 400 && platform::AsyncRequest::held_by_winhttp() > 0; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(platform::AsyncRequest::held_by_winhttp(), 0);
#endif
}

#ifndef _WIN32
TEST_F(VerifiedGetTest, AnAuthorityNobodyTrustsFails) {
  // With the front's authority no longer trusted, verified_get refuses the page; HttpFetch does
  // not check the certificate and still reads it.
  platform::set_extra_ca_file("");
  EXPECT_FALSE(platform::verified_get(tls.base_url() + "/doc", 1024, 10000).ok);
  // HttpFetch, for display-only texts, reads it all the same.
  EXPECT_EQ(HttpFetch({.url = tls.base_url() + "/doc"}).body, "verified");
}
#endif

}  // namespace
}  // namespace qz::net
