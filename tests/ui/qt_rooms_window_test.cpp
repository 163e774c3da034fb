// The rooms window on Qt over the program's watch part: rooms listed before the program started
// show with their states from the board, and 添加, 删除 and 自动录制 change the room list.
#include <QApplication>
#include <QHeaderView>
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

// Answers the next modal dialog with `answer` once it is open.
void answer_next_dialog(std::function<void(QWidget*)> answer) {
  auto* timer = new QTimer;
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
  EXPECT_FALSE(rig.part().watching());
  ASSERT_TRUE(shows([&] { return cell(0, 1) == "已停用"; })) << cell(0, 1);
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

}  // namespace
}  // namespace qz::ui

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
