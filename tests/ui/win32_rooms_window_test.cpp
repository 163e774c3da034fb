// The rooms window on Win32 over the program's watch part (run under Wine): rooms listed before
// the program started show with their states from the board, and 添加, 删除 and 自动录制 change
// the room list.
#include <windows.h>
#include <commctrl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/win32/wide.h"
#include "rooms_rig.h"
#include "support/win32_messages.h"
#include "ui/win32/win32_rooms_window.h"

namespace qz::ui {
namespace {

using namespace std::chrono_literals;

constexpr const char* kA = "https://live.example.com/room/a";
constexpr const char* kB = "https://live.example.com/room/b";
constexpr const char* kC = "https://live.example.com/room/c";

// Answers the next message box of the rooms window from another thread, the window's thread
// being inside the box's own loop; keeps the box's text.
class BoxAnswer {
 public:
  explicit BoxAnswer(int button)
      : thread_([this, button] {
          const auto end = std::chrono::steady_clock::now() + 30s;
          while (std::chrono::steady_clock::now() < end) {
            HWND box = FindWindowW(L"#32770", platform::to_wide(app::kRoomsWindowTitle).c_str());
            if (box) {
              wchar_t buffer[1024] = {};
              GetDlgItemTextW(box, 0xFFFF, buffer, 1024);
              text_ = platform::from_wide(buffer);
              PostMessageW(box, WM_COMMAND, static_cast<WPARAM>(button), 0);
              return;
            }
            std::this_thread::sleep_for(10ms);
          }
        }) {}
  // The text of the box, once answered.
  std::string text() {
    if (thread_.joinable()) thread_.join();
    return text_;
  }

 private:
  std::string text_;
  std::thread thread_;
};

struct Win32RoomsWindowTest : ::testing::Test {
  test::RoomsRig rig{{test::listed_room(kA, "主播A"), test::listed_room(kB, ""), test::listed_room(kC, "停播的C", false)}};
  Win32RoomsWindow window{rig.model()};

  void SetUp() override {
    ASSERT_TRUE(window.create(GetModuleHandleW(nullptr), nullptr));
    window.show_in_front();
  }

  int rows() const { return static_cast<int>(SendMessageW(window.list(), LVM_GETITEMCOUNT, 0, 0)); }
  std::string cell(int row, int column) const {
    wchar_t buffer[512] = {};
    LVITEMW item {};
    item.iSubItem = column;
    item.pszText = buffer;
    item.cchTextMax = 512;
    SendMessageW(window.list(), LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    return platform::from_wide(buffer);
  }
  bool shows(const std::function<bool()>& done) { return test::pump_messages_until(done, 30s); }
  void click(HWND control) { SendMessageW(control, BM_CLICK, 0, 0); }
  void select(int row) {
    ListView_SetItemState(window.list(), row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  }
};

TEST_F(Win32RoomsWindowTest, ListedRoomsShowTheirStatesFromTheBoard) {
  wchar_t title[64] = {};
  GetWindowTextW(window.handle(), title, 64);
  EXPECT_EQ(platform::from_wide(title), "直播间列表");
  for (int column = 0; column < 4; ++column) {
    wchar_t header[64] = {};
    LVCOLUMNW c {};
    c.mask = LVCF_TEXT;
    c.pszText = header;
    c.cchTextMax = 64;
    SendMessageW(window.list(), LVM_GETCOLUMNW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&c));
    EXPECT_EQ(platform::from_wide(header), app::kRoomColumns[static_cast<std::size_t>(column)]);
  }
  ASSERT_EQ(rows(), 3);
  EXPECT_EQ(cell(1, 0), kB);  // named by its link until its page names it
  for (int row = 0; row < 3; ++row) EXPECT_EQ(cell(row, 1), "已停用");  // not watched yet

  rig.browser->show(kA, watch::fakes::live("https://cdn.example.com/a.flv"));
  click(window.auto_record());
  EXPECT_TRUE(rig.part().watching());
  ASSERT_TRUE(shows([&] { return cell(0, 1).starts_with("录制中 00:00:"); })) << cell(0, 1);
  EXPECT_EQ(cell(0, 3), "主播A");
  ASSERT_TRUE(shows([&] { return cell(1, 1).starts_with("未开播（下次检查 "); })) << cell(1, 1);
  EXPECT_EQ(cell(2, 1), "已停用");

  click(window.auto_record());
  EXPECT_FALSE(rig.part().watching());
  ASSERT_TRUE(shows([&] { return cell(0, 1) == "已停用"; })) << cell(0, 1);
}

TEST_F(Win32RoomsWindowTest, AddNamesARoomAlreadyListedAndRemoveAsksFirstAndLeavesTheFiles) {
  SetWindowTextW(window.link_box(), L"https://live.example.com/room/d");
  click(window.button("添加"));
  ASSERT_EQ(rows(), 4);
  EXPECT_EQ(rig.listed().size(), 4u);
  EXPECT_EQ(GetWindowTextLengthW(window.link_box()), 0);

  // The same room by another form of its link: named, not added.
  SetWindowTextW(window.link_box(), L"https://live.example.com/room/a?from=share");
  BoxAnswer told(IDOK);
  click(window.button("添加"));
  EXPECT_EQ(told.text(), "已在列表中，没有重复加入：第 1 个直播间（主播A）");
  EXPECT_EQ(rows(), 4);

  const std::string folder = platform::join_path(rig.downloads, "主播A");
  ASSERT_TRUE(platform::make_directories(folder));
  ASSERT_TRUE(platform::write_file(platform::join_path(folder, "zhibo_1.mp4"), "mp4"));
  struct Case {
    int answer;
    int rows_after;
  } cases[] = {{IDNO, 4}, {IDYES, 3}};
  for (const Case& c : cases) {
    select(0);
    BoxAnswer asked(c.answer);
    click(window.button("删除"));
    EXPECT_EQ(asked.text(), "从列表中删除第 1 个直播间（主播A）？\n已录制的文件会保留。");
    EXPECT_EQ(rows(), c.rows_after);
  }
  EXPECT_NE(cell(0, 0), "主播A");
  EXPECT_EQ(rig.listed().size(), 3u);
  EXPECT_TRUE(platform::file_exists(platform::join_path(folder, "zhibo_1.mp4")));
}

}  // namespace
}  // namespace qz::ui
