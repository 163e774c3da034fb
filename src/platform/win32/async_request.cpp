#include "platform/win32/async_request.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace qz::platform {
namespace {
std::atomic<int> held_states {0};
}  // namespace

// What a step's completion reports, and the buffers WinHTTP reads from or writes into. It is
// shared by the exchange and by WinHTTP's hold on the request, whichever lets go last.
struct AsyncRequest::State {
  std::mutex mutex;
  std::condition_variable_any completed;
  DWORD completion = 0;  // the status that ended the step running; 0 while it runs
  DWORD count = 0;       // its byte count (bytes ready, bytes read)
  DWORD error = 0;       // the error of a step that failed
  HINTERNET request = nullptr;
  std::string body;          // what the send is sending
  std::vector<char> buffer;  // what a read fills
};

namespace {

using Holder = std::shared_ptr<AsyncRequest::State>;

void CALLBACK on_status(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID information, DWORD length) {
  if (!context) return;  // the session and the connection carry none
  auto* holder = reinterpret_cast<Holder*>(context);
  AsyncRequest::State& state = **holder;
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    // The last word WinHTTP says of the request: nothing of it is touched after this.
    if (handle == state.request) {
      delete holder;
      --held_states;
    }
    return;
  }
  std::lock_guard lock(state.mutex);
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      state.count = information ? *static_cast<const DWORD*>(information) : 0;
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      state.count = length;
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      state.error = information ? static_cast<const WINHTTP_ASYNC_RESULT*>(information)->dwError : ERROR_WINHTTP_INTERNAL_ERROR;
      break;
    default:
      return;
  }
  state.completion = status;
  state.completed.notify_all();
}

}  // namespace

AsyncRequest::AsyncRequest(std::chrono::milliseconds call_limit, std::stop_token stop)
    : call_limit_(call_limit), stop_(std::move(stop)), state_(std::make_shared<State>()) {}

AsyncRequest::~AsyncRequest() {
  // Closing the request cancels a call still running; WinHTTP says when it has let go.
  if (request_) WinHttpCloseHandle(request_);
  if (connection_) WinHttpCloseHandle(connection_);
  if (session_) WinHttpCloseHandle(session_);
}

int AsyncRequest::held_by_winhttp() { return held_states.load(); }

bool AsyncRequest::adopt_session(HINTERNET session) {
  session_ = session;
  if (!session_) return false;
  // Set on the session, the callback serves its connection and request too.
  return WinHttpSetStatusCallback(session_, on_status,
                                  WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                                  0) != WINHTTP_INVALID_STATUS_CALLBACK;
}

bool AsyncRequest::adopt_connection(HINTERNET connection) {
  connection_ = connection;
  return connection_ != nullptr;
}

bool AsyncRequest::adopt_request(HINTERNET request) {
  request_ = request;
  if (!request_) return false;
  state_->request = request_;
  auto* holder = new Holder(state_);
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(holder);
  if (!WinHttpSetOption(request_, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
    delete holder;
    return false;
  }
  ++held_states;
  context_ = context;
  return true;
}

bool AsyncRequest::run_step(DWORD expected, auto start) {
  if (stop_.stop_requested()) {
    ending_ = Ending::Stopped;
    return false;
  }
  {
    std::lock_guard lock(state_->mutex);
    state_->completion = state_->count = state_->error = 0;
  }
  if (!start()) {  // a call refused at once reports no completion
    ending_ = Ending::Failed;
    error_ = GetLastError();
    return false;
  }
  std::unique_lock lock(state_->mutex);
  const auto deadline = std::chrono::steady_clock::now() + call_limit_;
  if (!state_->completed.wait_until(lock, stop_, deadline, [this] { return state_->completion != 0; })) {
    ending_ = stop_.stop_requested() ? Ending::Stopped : Ending::TimedOut;
    return false;
  }
  if (state_->completion != expected) {
    ending_ = Ending::Failed;
    error_ = state_->error;
    return false;
  }
  return true;
}

bool AsyncRequest::send(std::string body) {
  state_->body = std::move(body);
  const DWORD length = static_cast<DWORD>(state_->body.size());
  return run_step(WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE, [&] {
    return WinHttpSendRequest(request_, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                              length ? state_->body.data() : WINHTTP_NO_REQUEST_DATA, length, length, context_);
  });
}

bool AsyncRequest::receive_response() {
  return run_step(WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE, [&] { return WinHttpReceiveResponse(request_, nullptr); });
}

std::optional<DWORD> AsyncRequest::data_available() {
  if (!run_step(WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE, [&] { return WinHttpQueryDataAvailable(request_, nullptr); }))
    return std::nullopt;
  std::lock_guard lock(state_->mutex);
  return state_->count;
}

bool AsyncRequest::read(DWORD wanted, std::string& out) {
  state_->buffer.resize(wanted);
  if (!run_step(WINHTTP_CALLBACK_STATUS_READ_COMPLETE,
                [&] { return WinHttpReadData(request_, state_->buffer.data(), wanted, nullptr); }))
    return false;
  std::lock_guard lock(state_->mutex);
  out.append(state_->buffer.data(), state_->count);
  return true;
}

}  // namespace qz::platform
