// The rooms window on Win32 over the program's watch part (run under Wine): rooms listed before
// the program started show with their states from the board; 添加, 删除, 重命名 and 自动录制
// change the room list, 立即检查 has a room looked at now, and a double click shows a recording
// room's preview.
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

// Answers the next message box of this process's rooms window from another thread, the window's
// thread being inside the box's own loop; keeps the box's text.
class BoxAnswer {
 public:
  explicit BoxAnswer(int button)
      : thread_([this, button] {
          const auto end = std::chrono::steady_clock::now() + 30s;
          while (std::chrono::steady_clock::now() < end) {
            HWND box = test::own_top_window(L"#32770", platform::to_wide(app::kRoomsWindowTitle).c_str());
            if (box) {
              text_ = test::message_box_text(box);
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
  std::string cell(int row, int column) const { return test::list_view_cell(window.list(), row, column); }
  bool shows(const std::function<bool()>& done) { return test::pump_messages_until(done, 30s); }
  void click(HWND control) { SendMessageW(control, BM_CLICK, 0, 0); }
  void select(int row) {
    ListView_SetItemState(window.list(), row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  }
  // "重命名" on the row, the name typed into its box, and Enter; then the window's messages served
  // until what the name causes has been done.
  void rename(int row, const std::string& typed) {
    select(row);
    click(window.button("重命名"));
    HWND box = ListView_GetEditControl(window.list());
    ASSERT_NE(box, nullptr);
    SetWindowTextW(box, platform::to_wide(typed).c_str());
    SendMessageW(box, WM_KEYDOWN, VK_RETURN, 0);
    shows([] { return false; }, 300ms);
  }
  void double_click(int row) {
    RECT cell {};
    ListView_GetItemRect(window.list(), row, &cell, LVIR_LABEL);
    SendMessageW(window.list(), WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(cell.left + 4, cell.top + 2));
    shows([] { return false; }, 300ms);
  }
  bool shows(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return test::pump_messages_until(done, limit);
  }
  void watch_with_a_live() {
    rig.browser->show(kA, watch::fakes::live("https://cdn.example.com/a.flv"));
    click(window.auto_record());
    ASSERT_TRUE(shows([&] { return cell(0, 1).starts_with("录制中 00:00:"); })) << cell(0, 1);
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
  ASSERT_TRUE(shows([&] { return cell(0, 1) == "已停用"; })) << cell(0, 1);
  EXPECT_FALSE(rig.part().watching());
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

TEST_F(Win32RoomsWindowTest, CheckNowLooksAtTheRoomAtOnceAndSaysWhyWhenItCannot) {
  {
    select(0);
    BoxAnswer told(IDOK);
    click(window.button("立即检查"));
    EXPECT_EQ(told.text(), "“自动录制”没有打开：打开后才会检查直播间");
  }
  rig.browser->show(kB, watch::fakes::not_live());
  click(window.auto_record());
  ASSERT_TRUE(shows([&] { return rig.browser->looks(kA) == 1; }));
  // The round spreads the rooms over two minutes: the second is due a minute from now.
  EXPECT_EQ(rig.browser->looks(kB), 0);
  select(1);
  click(window.button("立即检查"));
  ASSERT_TRUE(shows([&] { return rig.browser->looks(kB) == 1; }));
  select(2);
  BoxAnswer told(IDOK);
  click(window.button("立即检查"));
  EXPECT_EQ(told.text(), "第 3 个直播间（停播的C）已停用，不检查；先点“启用”");
}

TEST_F(Win32RoomsWindowTest, RenameKeepsWhatWasRecordedAndRecordsIntoTheNewNamesFolderFromThenOn) {
  watch_with_a_live();
  const std::string old_file = platform::join_path(platform::join_path(rig.downloads, "主播A"), "zhibo_1.mp4");
  EXPECT_TRUE(platform::file_exists(old_file));
  {
    BoxAnswer told(IDOK);
    rename(0, "   ");
    EXPECT_EQ(told.text(), "名称不能为空，没有改名");
    EXPECT_EQ(cell(0, 0), "主播A");
  }
  rename(0, "小琼");
  ASSERT_TRUE(shows([&] { return cell(0, 0) == "小琼" && cell(0, 3) == "小琼"; })) << cell(0, 0);
  EXPECT_EQ(rig.listed()[0].name, "小琼");
  EXPECT_TRUE(cell(0, 1).starts_with("录制中 ")) << cell(0, 1);  // the recording that runs goes on
  // An unnamed room's box starts empty, not with the link its cell shows.
  select(1);
  click(window.button("重命名"));
  HWND box = ListView_GetEditControl(window.list());
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(GetWindowTextLengthW(box), 0);
  SendMessageW(box, WM_KEYDOWN, VK_ESCAPE, 0);
  shows([] { return false; }, 300ms);
  EXPECT_EQ(rig.listed()[1].name, "");
  EXPECT_EQ(cell(1, 0), kB);

  // Watched again: the next recording goes into the new folder; the old file stays.
  click(window.auto_record());
  ASSERT_TRUE(shows([&] { return cell(0, 1) == "已停用"; })) << cell(0, 1);
  click(window.auto_record());
  ASSERT_TRUE(shows([&] { return cell(0, 1).starts_with("录制中 "); })) << cell(0, 1);
  EXPECT_TRUE(platform::file_exists(platform::join_path(platform::join_path(rig.downloads, "小琼"), "zhibo_1.mp4")));
  EXPECT_TRUE(platform::file_exists(old_file));
}

TEST_F(Win32RoomsWindowTest, DoubleClickShowsARecordingRoomsPreviewAndSaysWhenARoomDoesNotRecord) {
  watch_with_a_live();
  double_click(0);
  EXPECT_EQ(rig.recorder->previewed(), std::vector<app::JobId>{rig.part().rooms()[0].status.recording});
  BoxAnswer told(IDOK);
  double_click(1);
  EXPECT_EQ(told.text(), "第 2 个直播间（" + std::string(kB) + "）没有在录制，没有可以预览的画面");
  EXPECT_EQ(rig.recorder->previewed().size(), 1u);
}

TEST_F(Win32RoomsWindowTest, TurningWatchingOffLeavesTheWindowAnsweringWhileTheRecordingFinishes) {
  watch_with_a_live();
  rig.recorder->hold_endings(true);  // a recording that takes its time to finish its file
  click(window.auto_record());       // returns while the recording still runs
  ASSERT_TRUE(shows([&] { return cell(0, 1) == "正在结束录制"; })) << cell(0, 1);
  EXPECT_EQ(cell(1, 1), "正在停止");
  EXPECT_EQ(SendMessageW(window.auto_record(), BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_FALSE(IsWindowEnabled(window.auto_record()));  // not ticked again before the stop has ended
  // Nor started another way: two watchings at once would record a room twice into one folder.
  EXPECT_EQ(rig.part().start_watching().outcome, app::WatchStart::Outcome::kStillStopping);

  rig.recorder->hold_endings(false);
  ASSERT_TRUE(shows([&] { return cell(0, 1) == "已停用" && IsWindowEnabled(window.auto_record()); })) << cell(0, 1);
  EXPECT_FALSE(rig.part().watching());
  click(window.auto_record());
  ASSERT_TRUE(shows([&] { return cell(0, 1).starts_with("录制中 "); })) << cell(0, 1);
}

}  // namespace
}  // namespace qz::ui
