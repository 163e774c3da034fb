#pragma once
// One WinHTTP exchange in asynchronous mode, driven a step at a time from the calling thread: each
// step starts one call and waits for its completion, for the call limit, or for a stop.
//
// WinHTTP's own timeouts do not bound every wait everywhere. Wine's, for one, waits for the TLS
// handshake under the response timeout alone, which has no limit there unless it is set: a server
// that took the connection and then said nothing (a captive portal, a plain-text server on 443
// waiting for a request line) held a request for as long as it kept the connection open. So every
// step has a limit of its own on top of the timeouts the exchange sets, and a stop ends a wait at
// once.
//
// A step given up is cancelled the way WinHTTP documents for asynchronous requests: its request
// handle is closed. No thread of ours is left behind: the calls run on WinHTTP's own, and what
// they may still touch (the state the completions report to, the buffers being filled or sent)
// lives until WinHTTP says it has let go of the request, even where it ends the cancelled call
// only when the peer closes (Wine's does).
#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace qz::platform {

class AsyncRequest {
 public:
  enum class Ending { None, Failed, TimedOut, Stopped };

  // `call_limit`: how long one step may wait for its completion.
  explicit AsyncRequest(std::chrono::milliseconds call_limit, std::stop_token stop = {});
  ~AsyncRequest();  // closes the request, the connection and the session, in that order
  AsyncRequest(const AsyncRequest&) = delete;
  AsyncRequest& operator=(const AsyncRequest&) = delete;

  // The session must be opened with WINHTTP_FLAG_ASYNC; the exchange owns it from here on.
  bool adopt_session(HINTERNET session);
  bool adopt_connection(HINTERNET connection);
  bool adopt_request(HINTERNET request);
  HINTERNET session() const { return session_; }
  HINTERNET connection() const { return connection_; }
  HINTERNET request() const { return request_; }

  // The steps. Each returns false when the call failed, its wait was given up, or a stop came;
  // `ending()` and `error()` say which.
  bool send(std::string body);
  bool receive_response();
  std::optional<DWORD> data_available();      // bytes ready to read; 0 at the end of the body
  bool read(DWORD wanted, std::string& out);  // appends what came; nothing at the end of the body

  Ending ending() const { return ending_; }
  DWORD error() const { return error_; }  // WinHTTP's error code of a failed step

  // Exchanges whose state WinHTTP still holds, across the process: what tests look at to see that
  // none is kept past its request's end.
  static int held_by_winhttp();

  struct State;  // shared with WinHTTP's completions

 private:
  bool run_step(DWORD expected, auto start);

  std::chrono::milliseconds call_limit_;
  std::stop_token stop_;
  std::shared_ptr<State> state_;
  HINTERNET session_ = nullptr, connection_ = nullptr, request_ = nullptr;
  DWORD_PTR context_ = 0;  // what the request's completions are told
  Ending ending_ = Ending::None;
  DWORD error_ = 0;
};

// How long one step may take before it is given up: twice the timeout WinHTTP was given, since
// one call (the send) may spend a timeout on connecting and another on the handshake.
inline std::chrono::milliseconds call_limit_for(int timeout_ms) {
  return std::chrono::milliseconds(2LL * (timeout_ms > 0 ? timeout_ms : 30000));
}

}  // namespace qz::platform
