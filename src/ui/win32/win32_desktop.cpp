/*
 * Carries the app's desktop requests out through Win32: message boxes, tray notices, the shell's
 * default handler, the program's own close, and tasks run on the main window's thread. Tasks
 * travel as heap-boxed std::function pointers: post sends each in kRunTaskMessage, and the window
 * procedure hands it back to run_posted, which takes ownership and runs it. A delayed task makes
 * that trip too, so its timer is set on the window's thread. run_timer later claims the task from
 * g_timers by its timer id. Every post targets window_, so set_window comes before any posting.
 */
#include "ui/win32/win32_desktop.h"

#include <shellapi.h>

#include <map>
#include <memory>
#include <mutex>

#include "platform/win32/wide.h"
#include "ui/win32/win32_tray_icon.h"

namespace qz::ui {
namespace {

using MessageBoxTimeoutFn = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT, WORD, DWORD);

// Timers are keyed by their task so that a delayed task runs once, on the window's thread.
std::mutex g_timer_mutex;
// Each entry owns a delayed task from the moment its timer is armed until run_timer claims it. The
// key is the task's own address and doubles as the timer id, so two live tasks never share an id.
std::map<UINT_PTR, std::unique_ptr<std::function<void()>>> g_timers;

UINT icon_flag(app::MessageIcon icon) {
  switch (icon) {
    case app::MessageIcon::Information: return MB_ICONINFORMATION;
    case app::MessageIcon::Warning: return MB_ICONWARNING;
    case app::MessageIcon::Stop: return MB_ICONSTOP;
    case app::MessageIcon::None: break;
  }
  return 0;
}

// Plain Ok falls through to MB_OK, which is also the flags value when no button flag is given.
UINT buttons_flag(app::MessageButtons buttons) {
  switch (buttons) {
    case app::MessageButtons::OkCancel: return MB_OKCANCEL;
    case app::MessageButtons::YesNoCancel: return MB_YESNOCANCEL;
    case app::MessageButtons::Ok: break;
  }
  return MB_OK;
}

}  // namespace

app::MessageReply Win32Desktop::message_box(const app::MessageBoxRequest& request) {
  const std::wstring text = platform::to_wide(request.text);
  const std::wstring caption = platform::to_wide(request.caption);
  UINT flags = icon_flag(request.icon) | buttons_flag(request.buttons);
  HWND owner = request.owned_by_window ? window_ : nullptr;
  if (owner && GetWindowThreadProcessId(owner, nullptr) != GetCurrentThreadId())
    flags |= MB_TASKMODAL;  // a worker's box still keeps the user on it
  int result = 0;
  // A timeout of zero or less means a box that waits for the user. MessageBoxTimeoutW is looked up
  // in user32 at run time; when it is absent or returns 0, the plain MessageBoxW below shows the
  // box without a timer.
  if (request.timeout_ms > 0) {
    const auto timed = reinterpret_cast<MessageBoxTimeoutFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "MessageBoxTimeoutW")));
    if (timed)
      result = timed(owner, text.c_str(), caption.c_str(), flags, 0, static_cast<DWORD>(request.timeout_ms));
  }
  if (result == 0) result = MessageBoxW(owner, text.c_str(), caption.c_str(), flags);
  switch (result) {
    case IDCANCEL: return app::MessageReply::Cancel;
    case IDYES: return app::MessageReply::Yes;
    case IDNO: return app::MessageReply::No;
    default: return app::MessageReply::Ok;  // answered Ok, or closed by its timer
  }
}

void Win32Desktop::show_notice(const std::string& title, const std::string& text) {
  if (!window_) return;  // no window yet: no icon either
  // The strings are captured by value, and tray_ is read only on the window's thread, where the
  // icon is made and used.
  post([this, title, text] {
    if (tray_) tray_->show_balloon(title, text);
  });
}

void Win32Desktop::open_with_default_handler(const std::string& address) {
  ShellExecuteW(window_, L"open", platform::to_wide(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

bool Win32Desktop::close_window() {
  // The window procedure's close without its question: it hides the window first, then closes in
  // the background.
  return window_ && PostMessageW(window_, kProgramCloseMessage, 0, 0);
}

void Win32Desktop::post(std::function<void()> task, int delay_ms) {
  auto* boxed = new std::function<void()>(std::move(task));
  // Once the message is queued, run_posted owns boxed. If posting fails, nobody else holds the
  // pointer, so it is freed here.
  if (delay_ms <= 0) {
    if (!PostMessageW(window_, kRunTaskMessage, 0, reinterpret_cast<LPARAM>(boxed))) delete boxed;
    return;
  }
  // SetTimer must be called on the window's thread: hop there first.
  auto* arm = new std::function<void()>([window = window_, boxed, delay_ms] {
    const auto id = reinterpret_cast<UINT_PTR>(boxed);
    {
      std::lock_guard lock(g_timer_mutex);
      g_timers[id].reset(boxed);
    }
    SetTimer(window, id, static_cast<UINT>(delay_ms), nullptr);
  });
  if (!PostMessageW(window_, kRunTaskMessage, 0, reinterpret_cast<LPARAM>(arm))) {
    delete arm;
    delete boxed;
  }
}

void Win32Desktop::run_posted(LPARAM task) {
  std::unique_ptr<std::function<void()>> owned(reinterpret_cast<std::function<void()>*>(task));
  if (owned && *owned) (*owned)();
}

// The timer is killed first so it fires once. The task is moved out of the map and erased under
// the lock and runs after the lock is released; an id that is not in the map does nothing.
void Win32Desktop::run_timer(HWND window, UINT_PTR id) {
  KillTimer(window, id);
  std::unique_ptr<std::function<void()>> task;
  {
    std::lock_guard lock(g_timer_mutex);
    const auto it = g_timers.find(id);
    if (it == g_timers.end()) return;
    task = std::move(it->second);
    g_timers.erase(it);
  }
  if (task && *task) (*task)();
}

}  // namespace qz::ui
