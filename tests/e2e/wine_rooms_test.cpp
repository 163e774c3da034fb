// The rooms window ("直播间列表") of the Windows program under Wine, over the program's own parts:
// rooms added with `qiongzhi-cli.exe rooms add` appear in the list; with "自动录制" on and no
// browser it can drive, a room's row says why it is not recorded; "删除" takes a room off the
// list and leaves the files in its folder.
#include <windows.h>
#include <commctrl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "app/application.h"
#include "app/control_names.h"
#include "app/rooms_window_model.h"
#include "platform/system.h"
#include "platform/win32/wide.h"
#include "program/wiring.h"
#include "support/temp_folder.h"
#include "support/win32_messages.h"
#include "ui/win32/win32_desktop.h"
#include "ui/win32/win32_main_window.h"
#include "ui/win32/win32_rooms_window.h"
#include "win32_picture.h"

namespace qz::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto pump_until = pump_messages_until;

// Runs a program with `arguments` and waits for it; its exit code, or -1.
int run_program(const fs::path& program, const std::string& arguments) {
  std::wstring line = L"\"" + program.wstring() + L"\" " + platform::to_wide(arguments);
  STARTUPINFOW startup {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process {};
  if (!CreateProcessW(program.wstring().c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      program.parent_path().wstring().c_str(), &startup, &process))
    return -1;
  DWORD code = static_cast<DWORD>(-1);
  if (WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0) GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

// Answers each message box from another thread (the window's thread is inside the box's own loop)
// as a user who agrees, keeping the last box's text.
class BoxAnswerer {
 public:
  BoxAnswerer()
      : thread_([this](std::stop_token stop) {
          while (!stop.stop_requested()) {
            // Only this process's boxes: the "browser" named below is Notepad, which shows boxes of
            // its own about the arguments it was given.
            if (HWND box = own_top_window(L"#32770")) {
              if (const std::string text = message_box_text(box); !text.empty()) {
                std::lock_guard lock(mutex_);
                text_ = text;
              }
              PostMessageW(box, WM_COMMAND, GetDlgItem(box, IDYES) ? IDYES : IDOK, 0);
              for (int i = 0; i < 100 && IsWindow(box); ++i) std::this_thread::sleep_for(20ms);  // answered once
            }
            std::this_thread::sleep_for(50ms);
          }
        }) {}
  std::string last() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  std::mutex mutex_;
  std::string text_;
  std::jthread thread_;
};

struct RoomsWindow {
  HWND window = nullptr;
  HWND list = nullptr;

  int rows() const { return static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)); }
  std::string cell(int row, int column) const { return test::list_view_cell(list, row, column); }
  int row_of(const std::string& name) const {
    for (int row = 0; row < rows(); ++row)
      if (cell(row, 0) == name) return row;
    return -1;
  }
  std::string listing() const {
    std::string text;
    for (int row = 0; row < rows(); ++row)
      text += cell(row, 0) + " | " + cell(row, 1) + " | " + cell(row, 2) + " | " + cell(row, 3) + "\n";
    return text;
  }
  HWND button(const char* text) const {
    return FindWindowExW(window, nullptr, L"BUTTON", platform::to_wide(text).c_str());
  }
};

TEST(WineRooms, RoomsAddedOnTheCommandLineAppearAndSayWhyTheyAreNotRecorded) {
  TempFolder folder("程序目录");
  const fs::path cli = folder.path() / "qiongzhi-cli.exe";
  fs::copy_file(from_u8(windows_path(QZ_BINARY_DIR "/src/qiongzhi-cli.exe")), cli);
  const std::string first = "https://live.example.test/room/1001", second = "https://live.example.test/room/1002";
  ASSERT_EQ(run_program(cli, "rooms add " + first + " " + second), 0);

  BoxAnswerer boxes;
  app::WindowModel model;
  ui::Win32Desktop desktop;
  app::Application app(model, desktop, folder.str());
  // This prefix has no Chrome or Edge: a runnable program named as the browser keeps the start-up
  // "download a browser" box (and the download page it opens) away, as in the main road under
  // Wine. It is no browser, so each room's check fails, and the list says so.
  app.context().config.browser_path = "C:\\windows\\system32\\notepad.exe";
  program::install_subsystems(app);
  ASSERT_TRUE(app.start());
  ui::Win32MainWindow main_window(model, desktop);
  ASSERT_TRUE(main_window.create(GetModuleHandleW(nullptr)));
  ui::offer_rooms_window(app, main_window.handle());
  app.window_created();
  ShowWindow(main_window.handle(), SW_SHOW);

  SendMessageW(main_window.control(app::kRoomsListButton), BM_CLICK, 0, 0);
  RoomsWindow rooms;
  ASSERT_TRUE(pump_until([&] {
    rooms.window = own_top_window(L"QiongzhiRoomsWindow", platform::to_wide(app::kRoomsWindowTitle).c_str());
    return rooms.window && IsWindowVisible(rooms.window);
  }, 10s));
  rooms.list = FindWindowExW(rooms.window, nullptr, WC_LISTVIEWW, nullptr);
  ASSERT_TRUE(rooms.list);
  ASSERT_TRUE(pump_until([&] { return rooms.rows() == 2; }, 5s)) << rooms.listing();
  EXPECT_EQ(rooms.cell(0, 0), first);  // named by its link until its page names it
  EXPECT_EQ(rooms.cell(1, 0), second);
  EXPECT_EQ(rooms.cell(0, 1), "已停用");  // not watched yet

  // "自动录制" on: the browser named cannot be driven, so the first room checked fails and its row
  // says why, and when it is tried again; nothing records.
  HWND auto_record = rooms.button(app::kAutoRecordText);
  ASSERT_TRUE(auto_record);
  SendMessageW(auto_record, BM_CLICK, 0, 0);
  const auto failed_row = [&] {
    for (int row = 0; row < rooms.rows(); ++row)
      if (rooms.cell(row, 1).starts_with("检查失败（")) return row;
    return -1;
  };
  ASSERT_TRUE(pump_until([&] { return failed_row() >= 0; }, 90s)) << rooms.listing();
  const int failed = failed_row();
  EXPECT_NE(rooms.cell(failed, 1).find("分钟后再试"), std::string::npos) << rooms.listing();
  for (int row = 0; row < rooms.rows(); ++row) EXPECT_FALSE(rooms.cell(row, 1).starts_with("录制中")) << rooms.listing();
  pump_until([] { return false; }, 1s);
  if (const auto picture = platform::get_env("QZ_E2E_SCREENSHOT")) save_window_picture(rooms.window, windows_path(*picture));

  // "删除", asked and agreed: the room leaves the list, the files in its folder stay.
  const std::string removed = rooms.cell(failed, 0), stays = rooms.cell(1 - failed, 0);
  const fs::path kept = folder.path() / "down" / from_u8(rooms.cell(failed, 3)) / "zhibo_1.mp4";
  write_bytes(kept, "recorded before");
  ListView_SetItemState(rooms.list, failed, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  SendMessageW(rooms.button(app::kRemoveRoomText), BM_CLICK, 0, 0);
  ASSERT_TRUE(pump_until([&] { return rooms.rows() == 1; }, 10s)) << rooms.listing();
  EXPECT_NE(boxes.last().find("已录制的文件会保留。"), std::string::npos) << boxes.last();
  EXPECT_EQ(rooms.cell(0, 0), stays);
  EXPECT_TRUE(fs::exists(kept));
  const std::string listed = read_bytes(folder.path() / "data" / "rooms.ini");
  EXPECT_EQ(listed.find(removed), std::string::npos) << listed;
  EXPECT_NE(listed.find(stays), std::string::npos) << listed;

  app.window_closing();
}

}  // namespace
}  // namespace qz::test
