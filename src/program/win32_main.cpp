// qiongzhi.exe: the Win32 window.
#include <windows.h>
#include <ole2.h>

#include "app/watch_notices.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "program/wiring.h"
#include "ui/win32/win32_desktop.h"
#include "ui/win32/win32_main_window.h"
#include "ui/win32/win32_rooms_window.h"
#include "ui/win32/win32_tray_icon.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  OleInitialize(nullptr);
  qz::app::WindowModel model;
  qz::ui::Win32Desktop desktop;
  qz::app::Application app(model, desktop, qz::platform::program_folder());
  qz::program::install_subsystems(app);
  qz::app::notify_watch_events(app);
  if (!app.start()) return 0;

  qz::ui::Win32MainWindow window(model, desktop);
  if (!window.create(instance)) return 1;
  qz::ui::Win32TrayIcon tray(qz::ui::Win32TrayIcon::for_main_window(window, model));
  window.set_tray_shown(tray.create(instance));
  desktop.set_tray(&tray);
  // The icon goes with the program, not when the mouse next passes over where it was.
  window.close_application_with(app, [&tray] {
    tray.remove();
    qz::platform::exit_process_now(0);
  });
  qz::ui::offer_rooms_window(app, window.handle());
  app.window_created();
  ShowWindow(window.handle(), show);
  UpdateWindow(window.handle());
  desktop.post([&app] { app.startup_step(); }, 1000);

  // The loop runs on after the window has gone: closing finishes in the background and ends the
  // process itself.
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (IsDialogMessageW(window.handle(), &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
