/*
 * Keeps the program's icon in the notification area through a hidden window of its own. create()
 * registers the window class, makes the window with the object as its creation parameter, loads
 * the icon and adds it. window_proc routes each message to handle_message, which turns icon
 * callbacks into a menu or a run() of a command, and adds the icon again when the shell announces
 * a restart unless remove() was called. Each command ends in one of the three Actions, and an
 * empty action does nothing.
 */
#include "ui/win32/win32_tray_icon.h"

#include <shellapi.h>

#include <algorithm>

#include "app/control_names.h"
#include "app/identity.h"
#include "platform/win32/wide.h"

namespace qz::ui {
namespace {

constexpr wchar_t kTrayIconClass[] = L"QiongzhiTrayIcon";
constexpr UINT kIconId = 1;

// Copies `text` into a fixed field of the shell's structure, cut so that it never splits a
// character made of two UTF-16 units.
template <std::size_t N>
void copy_cut(wchar_t (&field)[N], const std::string& text) {
  const std::wstring wide = platform::to_wide(text);
  std::size_t length = std::min(wide.size(), N - 1);
  // When the text was cut and the last kept unit is a high surrogate, that unit is dropped too, so
  // no lone half is left; e.g. N = 128 with a pair at units 126 and 127 keeps 126 units.
  if (length < wide.size() && length > 0 && IS_HIGH_SURROGATE(wide[length - 1])) --length;
  std::copy_n(wide.begin(), length, field);
  field[length] = L'\0';
}

// An action left empty in Actions is skipped rather than throwing std::bad_function_call.
void run_action(const std::function<void()>& action) {
  if (action) action();
}

}  // namespace

// The lambdas hold `window` and `model` by reference, so both must outlive the returned Actions.
// Quitting posts the close message instead of sending it, so it is handled by the main window's
// message loop after the current message.
Win32TrayIcon::Actions Win32TrayIcon::for_main_window(Win32MainWindow& window, app::WindowModel& model) {
  return {
      [&window] { window.bring_back(); },
      [&model] { model.click(app::kRoomsListButton); },
      [&window] { PostMessageW(window.handle(), Win32Desktop::kProgramCloseMessage, 0, 0); },
  };
}

Win32TrayIcon::Win32TrayIcon(Actions actions) : actions_(std::move(actions)) {}

Win32TrayIcon::~Win32TrayIcon() {
  // Taken away before the window goes, since the shell knows the icon by this window and kIconId.
  remove();
  if (window_) DestroyWindow(window_);
}

bool Win32TrayIcon::create(HINSTANCE instance) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &Win32TrayIcon::window_proc;
  wc.hInstance = instance;
  wc.lpszClassName = kTrayIconClass;
  RegisterClassExW(&wc);  // a second icon in one process finds the class registered
  // A hidden top-level window, not a message-only one: only those hear of the shell's restart.
  window_ = CreateWindowExW(0, kTrayIconClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance, this);
  // `this` went in as the creation parameter and window_proc stored it at WM_NCCREATE; on failure
  // window_ stays null, so remove() later does nothing.
  if (!window_) return false;
  // Zero when registration fails; handle_message then never treats a message as the shell's
  // restart.
  taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
  // Resource 1 at the small-icon size, or the system's default application icon when it cannot be
  // loaded.
  icon_ = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                        GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  if (!icon_) icon_ = LoadIconW(nullptr, IDI_APPLICATION);
  return add_icon();
}

// Every call to the shell names the icon by this window and kIconId; callers fill in the fields
// their flags name.
NOTIFYICONDATAW Win32TrayIcon::icon_data(UINT flags) const {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_;
  data.uID = kIconId;
  data.uFlags = flags;
  return data;
}

bool Win32TrayIcon::add_icon() {
  NOTIFYICONDATAW data = icon_data(NIF_MESSAGE | NIF_ICON | NIF_TIP);
  data.uCallbackMessage = kIconMessage;
  data.hIcon = icon_;
  copy_cut(data.szTip, app::kTitle);
  shown_ = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
  return shown_;
}

void Win32TrayIcon::remove() {
  // Set first, even when there is no window, so a later shell restart never adds the icon back.
  removed_ = true;
  if (!window_) return;
  NOTIFYICONDATAW data = icon_data(0);
  Shell_NotifyIconW(NIM_DELETE, &data);
  shown_ = false;
}

bool Win32TrayIcon::show_balloon(const std::string& title, const std::string& text) {
  if (!shown_) return false;
  NOTIFYICONDATAW data = icon_data(NIF_INFO);
  copy_cut(data.szInfoTitle, title);
  copy_cut(data.szInfo, text);
  data.dwInfoFlags = NIIF_INFO;
  if (!Shell_NotifyIconW(NIM_MODIFY, &data)) return false;
  // Read back from the cut field, so last_balloon() holds what the shell was given rather than the
  // full text.
  last_balloon_ = platform::from_wide(data.szInfo);
  return true;
}

void Win32TrayIcon::on_icon(UINT mouse_message) {
  switch (mouse_message) {
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK: run(Command::kShowWindow); break;
    case WM_RBUTTONUP:
    case WM_CONTEXTMENU: show_menu(); break;
    case NIN_BALLOONUSERCLICK: run(Command::kOpenRoomsList); break;
    default: break;
  }
}

void Win32TrayIcon::show_menu() {
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  const auto item = [menu](Command command, const char* text) {
    AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(command), platform::to_wide(text).c_str());
  };
  item(Command::kShowWindow, "显示主窗口");
  item(Command::kOpenRoomsList, "打开直播间列表");
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  item(Command::kQuit, "退出");
  POINT at{};
  GetCursorPos(&at);
  // In front first, or the menu would stay open when the user clicks elsewhere.
  SetForegroundWindow(window_);
  // TPM_RETURNCMD makes the chosen item's id, the Command value, the return value instead of a
  // WM_COMMAND; 0 means nothing was picked.
  const auto chosen = static_cast<UINT>(
      TrackPopupMenu(menu, TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY, at.x, at.y, 0, window_, nullptr));
  // A dummy message after the menu closes; together with SetForegroundWindow above it lets the
  // next menu open and close normally.
  PostMessageW(window_, WM_NULL, 0, 0);
  DestroyMenu(menu);
  // The menu is destroyed before the command runs, so an action that opens windows or takes long
  // does not hold it.
  if (chosen != 0) run(static_cast<Command>(chosen));
}

void Win32TrayIcon::run(Command command) {
  switch (command) {
    case Command::kShowWindow: run_action(actions_.bring_back); break;
    case Command::kOpenRoomsList: run_action(actions_.open_rooms_list); break;
    case Command::kQuit: run_action(actions_.quit); break;
  }
}

LRESULT CALLBACK Win32TrayIcon::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // WM_NCCREATE arrives before CreateWindowExW returns, so window_ is still null; the guard below
  // sends these early messages to DefWindowProcW.
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Win32TrayIcon*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self || !self->window_) return DefWindowProcW(window, message, wparam, lparam);
  return self->handle_message(message, wparam, lparam);
}

LRESULT Win32TrayIcon::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kIconMessage) {
    // The low word of lparam holds the mouse or balloon event.
    on_icon(LOWORD(lparam));
    return 0;
  }
  // The nonzero test matters: without it, a failed registration (0) would match the WM_NULL posted
  // after the menu and add the icon again.
  if (message == taskbar_created_ && taskbar_created_ != 0) {
    if (!removed_) add_icon();
    return 0;
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

}  // namespace qz::ui
