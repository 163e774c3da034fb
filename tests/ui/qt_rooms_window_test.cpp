// The rooms window on Qt over the program's watch part: rooms listed before the program started
// show with their states from the board; 添加, 删除, 重命名 and 自动录制 change the room list,
// 立即检查 has a room looked at now, and a double click shows a recording room's preview.
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "rooms_rig.h"
#include "ui/qt/qt_rooms_window.h"
#include "ui/qt/qt_text.h"

namespace qz::ui {
namespace {

using namespace std::chrono_literals;

constexpr const char* kA = "https://live.example.com/room/a";
constexpr const char* kB = "https://live.example.com/room/b";
constexpr const char* kC = "https://live.example.com/room/c";

// Runs the event loop until `done` holds; false when it never does.
bool shows(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// The text of the last message box answered.
QString& told_text() {
  static QString text;
  return text;
}

// Answers the next modal dialog with `answer` once it is open. A click that shows no dialog leaves
// the timer waiting: the application takes it down at the end.
void answer_next_dialog(std::function<void(QWidget*)> answer) {
  auto* timer = new QTimer(qApp);
  QObject::connect(timer, &QTimer::timeout, [timer, answer = std::move(answer)] {
    QWidget* dialog = QApplication::activeModalWidget();
    if (!dialog) return;
    timer->stop();
    timer->deleteLater();
    answer(dialog);
  });
  timer->start(10);
}

struct QtRoomsWindowTest : ::testing::Test {
  test::RoomsRig rig{{test::listed_room(kA, "主播A"), test::listed_room(kB, ""), test::listed_room(kC, "停播的C", false)}};
  QtRoomsWindow window{rig.model()};

  std::string cell(int row, int column) const {
    const QTableWidgetItem* item = window.table()->item(row, column);
    return item ? from_qt(item->text()) : std::string();
  }
  int row_of(const std::string& name) const {
    for (int row = 0; row < window.table()->rowCount(); ++row)
      if (cell(row, 0) == name) return row;
    return -1;
  }
  void select(const std::string& name) { window.table()->selectRow(row_of(name)); }
  // Clicks `button` with the room `name` selected; the text of the box it shows, if any.
  std::string click_on(const std::string& name, const char* button) {
    select(name);
    told_text().clear();
    answer_next_dialog([](QWidget* box) {
      told_text() = qobject_cast<QMessageBox*>(box)->text();
      qobject_cast<QMessageBox*>(box)->accept();
    });
    window.button(button)->click();
    QCoreApplication::processEvents();
    return from_qt(told_text());
  }
  std::string double_click(const std::string& name) {
    told_text().clear();
    answer_next_dialog([](QWidget* box) {
      told_text() = qobject_cast<QMessageBox*>(box)->text();
      qobject_cast<QMessageBox*>(box)->accept();
    });
    emit window.table()->cellDoubleClicked(row_of(name), 0);
    QCoreApplication::processEvents();
    return from_qt(told_text());
  }
  // "重命名" on the room, the name typed into its cell, and Enter.
  std::string rename(const std::string& name, const std::string& typed) {
    select(name);
    window.button("重命名")->click();
    QLineEdit* editor = nullptr;  // the open one: a box closed before waits to be deleted
    for (QLineEdit* box : window.table()->findChildren<QLineEdit*>())
      if (box->isVisible()) editor = box;
    if (!editor) return "no name box";
    editor->setText(to_qt(typed));
    told_text().clear();
    answer_next_dialog([](QWidget* box) {
      told_text() = qobject_cast<QMessageBox*>(box)->text();
      qobject_cast<QMessageBox*>(box)->accept();
    });
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(editor, &enter);
    QCoreApplication::processEvents();
    return from_qt(told_text());
  }
  void watch_with_a_live() {
    rig.browser->show(kA, watch::fakes::live("https://cdn.example.com/a.flv"));
    window.show_in_front();
    window.auto_record()->click();
    ASSERT_TRUE(shows([&] { return cell(0, 1).starts_with("录制中 00:00:"); })) << cell(0, 1);
  }
};

TEST_F(QtRoomsWindowTest, ListedRoomsShowTheirStatesFromTheBoard) {
  EXPECT_EQ(from_qt(window.windowTitle()), "直播间列表");
  QStringList headers;
  for (int column = 0; column < window.table()->columnCount(); ++column)
    headers << window.table()->horizontalHeaderItem(column)->text();
  EXPECT_EQ(headers.join('|'), to_qt("直播间|状态|本次录制|文件夹"));
  window.show_in_front();
  ASSERT_EQ(window.table()->rowCount(), 3);
  EXPECT_EQ(cell(1, 0), kB);  // named by its link until its page names it
  for (int row = 0; row < 3; ++row) EXPECT_EQ(cell(row, 1), "已停用");  // not watched yet

  rig.browser->show(kA, watch::fakes::live("https://cdn.example.com/a.flv"));
  ASSERT_FALSE(window.auto_record()->isChecked());
  window.auto_record()->click();
  EXPECT_TRUE(rig.part().watching());
  ASSERT_TRUE(shows([&] { return cell(0, 1).starts_with("录制中 00:00:"); })) << cell(0, 1);
  EXPECT_EQ(cell(0, 3), "主播A");
  ASSERT_TRUE(shows([&] { return cell(1, 1).starts_with("未开播（下次检查 "); })) << cell(1, 1);
  EXPECT_EQ(cell(2, 1), "已停用");

  // Turned off: the recording ends, and no room is watched.
  window.auto_record()->click();
  ASSERT_TRUE(shows([&] { return cell(0, 1) == "已停用"; })) << cell(0, 1);
  EXPECT_FALSE(rig.part().watching());
  EXPECT_FALSE(rig.listed().empty());
}

TEST_F(QtRoomsWindowTest, AddNamesARoomAlreadyListedAndRemoveAsksFirstAndLeavesTheFiles) {
  window.show_in_front();
  window.link_box()->setText("https://live.example.com/room/d");
  window.button("添加")->click();
  ASSERT_EQ(window.table()->rowCount(), 4);
  EXPECT_EQ(rig.listed().size(), 4u);
  EXPECT_TRUE(window.link_box()->text().isEmpty());

  // The same room by another form of its link: named, not added.
  window.link_box()->setText("https://live.example.com/room/a?from=share");
  answer_next_dialog([](QWidget* box) {
    told_text() = qobject_cast<QMessageBox*>(box)->text();
    qobject_cast<QMessageBox*>(box)->accept();
  });
  window.button("添加")->click();
  EXPECT_EQ(from_qt(told_text()), "已在列表中，没有重复加入：第 1 个直播间（主播A）");
  EXPECT_EQ(window.table()->rowCount(), 4);

  const std::string folder = platform::join_path(rig.downloads, "主播A");
  ASSERT_TRUE(platform::make_directories(folder));
  ASSERT_TRUE(platform::write_file(platform::join_path(folder, "zhibo_1.mp4"), "mp4"));
  struct Case {
    QMessageBox::StandardButton answer;
    int rows_after;
  } cases[] = {{QMessageBox::No, 4}, {QMessageBox::Yes, 3}};
  for (const Case& c : cases) {
    select("主播A");
    answer_next_dialog([answer = c.answer](QWidget* box) {
      auto* question = qobject_cast<QMessageBox*>(box);
      told_text() = question->text();
      question->button(answer)->click();
    });
    window.button("删除")->click();
    EXPECT_EQ(from_qt(told_text()), "从列表中删除第 1 个直播间（主播A）？\n已录制的文件会保留。");
    EXPECT_EQ(window.table()->rowCount(), c.rows_after);
  }
  EXPECT_EQ(row_of("主播A"), -1);
  EXPECT_EQ(rig.listed().size(), 3u);
  EXPECT_TRUE(platform::file_exists(platform::join_path(folder, "zhibo_1.mp4")));
}

TEST_F(QtRoomsWindowTest, CheckNowLooksAtTheRoomAtOnceAndSaysWhyWhenItCannot) {
  window.show_in_front();
  EXPECT_EQ(click_on("主播A", "立即检查"), "“自动录制”没有打开：打开后才会检查直播间");

  rig.browser->show(kB, watch::fakes::not_live());
  window.auto_record()->click();
  ASSERT_TRUE(shows([&] { return rig.browser->looks(kA) == 1; }));
  // The round spreads the rooms over two minutes: the second is due a minute from now.
  EXPECT_EQ(rig.browser->looks(kB), 0);
  EXPECT_EQ(click_on(kB, "立即检查"), "");
  ASSERT_TRUE(shows([&] { return rig.browser->looks(kB) == 1; }));
  EXPECT_EQ(click_on("停播的C", "立即检查"), "第 3 个直播间（停播的C）已停用，不检查；先点“启用”");
}

TEST_F(QtRoomsWindowTest, RenameKeepsWhatWasRecordedAndRecordsIntoTheNewNamesFolderFromThenOn) {
  watch_with_a_live();
  const std::string old_file = platform::join_path(platform::join_path(rig.downloads, "主播A"), "zhibo_1.mp4");
  EXPECT_TRUE(platform::file_exists(old_file));

  EXPECT_EQ(rename("主播A", "   "), "名称不能为空，没有改名");
  EXPECT_EQ(cell(0, 0), "主播A");
  EXPECT_EQ(rename("主播A", "小琼"), "");
  ASSERT_TRUE(shows([&] { return cell(0, 0) == "小琼" && cell(0, 3) == "小琼"; })) << cell(0, 0);
  EXPECT_EQ(rig.listed()[0].name, "小琼");
  EXPECT_TRUE(cell(0, 1).starts_with("录制中 ")) << cell(0, 1);  // the recording that runs goes on
  // An unnamed room's box starts empty, not with the link its cell shows; left so, it stays unnamed.
  select(kB);
  window.button("重命名")->click();
  for (QLineEdit* box : window.table()->findChildren<QLineEdit*>())
    if (box->isVisible()) EXPECT_TRUE(box->text().isEmpty()) << from_qt(box->text());
  EXPECT_EQ(rename(kB, ""), "");
  EXPECT_EQ(rig.listed()[1].name, "");
  EXPECT_EQ(cell(1, 0), kB);

  // Watched again: the next recording goes into the new folder; the old file stays.
  window.auto_record()->click();
  ASSERT_TRUE(shows([&] { return cell(0, 1) == "已停用"; })) << cell(0, 1);
  window.auto_record()->click();
  ASSERT_TRUE(shows([&] { return cell(0, 1).starts_with("录制中 "); })) << cell(0, 1);
  EXPECT_TRUE(platform::file_exists(platform::join_path(platform::join_path(rig.downloads, "小琼"), "zhibo_1.mp4")));
  EXPECT_TRUE(platform::file_exists(old_file));
}

TEST_F(QtRoomsWindowTest, DoubleClickShowsARecordingRoomsPreviewAndSaysWhenARoomDoesNotRecord) {
  watch_with_a_live();
  EXPECT_EQ(double_click("主播A"), "");
  EXPECT_EQ(rig.recorder->previewed(), std::vector<app::JobId>{rig.part().rooms()[0].status.recording});
  EXPECT_EQ(double_click(kB), "第 2 个直播间（" + std::string(kB) + "）没有在录制，没有可以预览的画面");
  EXPECT_EQ(rig.recorder->previewed().size(), 1u);
}

TEST_F(QtRoomsWindowTest, TurningWatchingOffLeavesTheWindowAnsweringWhileTheRecordingFinishes) {
  watch_with_a_live();
  rig.recorder->hold_endings(true);  // a recording that takes its time to finish its file
  window.auto_record()->click();     // returns while the recording still runs
  ASSERT_TRUE(shows([&] { return cell(0, 1) == "正在结束录制"; })) << cell(0, 1);
  EXPECT_EQ(cell(1, 1), "正在停止");
  EXPECT_FALSE(window.auto_record()->isChecked());
  EXPECT_FALSE(window.auto_record()->isEnabled());  // not ticked again before the stop has ended
  // Nor started another way: two watchings at once would record a room twice into one folder.
  EXPECT_EQ(rig.part().start_watching().outcome, app::WatchStart::Outcome::kStillStopping);
  EXPECT_EQ(click_on("主播A", "立即检查"), "“自动录制”没有打开：打开后才会检查直播间");

  rig.recorder->hold_endings(false);
  ASSERT_TRUE(shows([&] { return cell(0, 1) == "已停用" && window.auto_record()->isEnabled(); })) << cell(0, 1);
  EXPECT_FALSE(rig.part().watching());
  EXPECT_FALSE(rig.listed().empty());
  window.auto_record()->click();
  ASSERT_TRUE(shows([&] { return cell(0, 1).starts_with("录制中 "); })) << cell(0, 1);
}

}  // namespace
}  // namespace qz::ui

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
