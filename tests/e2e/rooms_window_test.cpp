// The rooms window ("直播间列表") as a user lives it, in the Qt window: rooms added on the command
// line appear in the list; with "自动录制" on, a room of the stand-in platform that goes live shows
// "录制中" within its check and "未开播" again after its stream ended, and its file plays; "删除"
// takes the room off the list and leaves its files. Real Chromium (headless), real ffmpeg, the
// program's own window and parts.
#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/application.h"
#include "app/control_names.h"
#include "e2e_support.h"
#include "fixtures/http_server.h"
#include "fixtures/watch_platform/watch_platform.h"
#include "program/wiring.h"
#include "ui/qt/qt_desktop.h"
#include "ui/qt/qt_main_window.h"
#include "ui/qt/qt_rooms_window.h"
#include "ui/qt/qt_text.h"

namespace qz::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ui::from_qt;

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Answers each message box as a user who agrees: "Yes" to a question, OK to a notice.
class BoxAnswerer {
 public:
  BoxAnswerer() {
    timer_.setInterval(100);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      texts_.push_back(from_qt(box->text()));
      if (QAbstractButton* yes = box->button(QMessageBox::Yes))
        yes->click();
      else
        box->accept();
    });
    timer_.start();
  }
  const std::vector<std::string>& texts() const { return texts_; }

 private:
  QTimer timer_;
  std::vector<std::string> texts_;
};

// The program's window over the program folder, as qt_main starts it.
struct Program {
  BoxAnswerer boxes;
  app::WindowModel model;
  ui::QtDesktop desktop;
  app::Application app;
  ui::QtMainWindow window{model};

  explicit Program(const std::string& folder) : app(model, desktop, folder) {
    program::install_subsystems(app);
    desktop.set_owner(&window);
    EXPECT_TRUE(app.start());
    ui::offer_rooms_window(app, &window);
    window.show();
    app.window_created();
  }
  ~Program() { app.window_closing(); }

  // The rooms window, once "直播间列表" has opened it.
  ui::QtRoomsWindow* rooms() const {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (auto* found = qobject_cast<ui::QtRoomsWindow*>(widget)) return found;
    return nullptr;
  }
  std::string cell(int row, int column) const {
    const QTableWidgetItem* item = rooms()->table()->item(row, column);
    return item ? from_qt(item->text()) : std::string();
  }
  // The row whose name (or link, while the room has no name) is `name`; -1 when none is.
  int row_of(const std::string& name) const {
    for (int row = 0; row < rooms()->table()->rowCount(); ++row)
      if (cell(row, 0) == name) return row;
    return -1;
  }
  std::string state_of(const std::string& name) const {
    const int row = row_of(name);
    return row < 0 ? std::string() : cell(row, 1);
  }
};

std::vector<fs::path> recordings_in(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.path().extension() == ".mp4") files.push_back(entry.path());
  return files;
}

std::string listing(const Program& program) {
  std::string rows;
  for (int row = 0; row < program.rooms()->table()->rowCount(); ++row)
    rows += program.cell(row, 0) + " | " + program.cell(row, 1) + " | " + program.cell(row, 2) + "\n";
  return rows;
}

TEST(RoomsWindow, RoomsAddedOnTheCommandLineAreWatchedAndShownAsTheyGoLiveAndEnd) {
  TempFolder folder("程序目录");
  HttpServer server;
  const std::string onair = "晨光小铺", quiet = "夜航书店";
  WatchPlatform platform(server, test_ffmpeg(), {{"onair", onair, {{20s, 50s}}}, {"quiet", quiet, {}}});

  // The user's settings: the platform's host, and checks paced for a short test (a user who wants
  // faster checks sets the same keys); a dropped stream is given up after a few seconds.
  write_bytes(folder / "data/config.ini",
              "[config]\nlive_host=" + server.base_url() +
                  "\nbrowser_flags=--no-sandbox --disable-gpu\nbrowser_headless=1\n"
                  "watch_every=10\nwatch_gap=1\nwatch_page_seconds=8\nreconnect_seconds=5\n");
  // `qiongzhi rooms add`, run from the program folder's copy of the program as a user runs it.
  const fs::path binary = folder / "qiongzhi";
  fs::copy_file(fs::path(QZ_BINARY_DIR) / "src/qiongzhi", binary);
  const fs::path out = folder.path().parent_path() / "rooms-add.txt";
  Child add({u8(binary), "rooms", "add", platform.room_url("onair"), platform.room_url("quiet")}, {}, u8(out));
  ASSERT_EQ(add.wait(30s), 0) << read_bytes(out);

  Program program(folder.str());
  const fs::path down = folder / "down";  // the download folder a fresh program folder has
  QTest::mouseClick(program.window.control(app::kRoomsListButton), Qt::LeftButton);
  ASSERT_TRUE(wait_for([&] { return program.rooms() && program.rooms()->isVisible(); }, 5s));
  ui::QtRoomsWindow& rooms = *program.rooms();
  EXPECT_EQ(from_qt(rooms.windowTitle()), "直播间列表");
  ASSERT_EQ(rooms.table()->rowCount(), 2) << listing(program);
  EXPECT_EQ(program.state_of(platform.room_url("onair")), "已停用");  // not watched yet: named by its link

  // "自动录制" on: both rooms are checked, named after their pages, and found not live.
  ASSERT_FALSE(rooms.auto_record()->isChecked());
  QTest::mouseClick(rooms.auto_record(), Qt::LeftButton);
  ASSERT_TRUE(wait_for([&] { return program.state_of(quiet).starts_with("未开播（下次检查 "); }, 40s))
      << listing(program);

  // The room goes live: "录制中" within its check (a round of 10 s, 8 s for the page), and it records.
  ASSERT_TRUE(wait_for([&] { return program.state_of(onair).starts_with("录制中 "); }, 60s)) << listing(program);
  const RoomRecord seen = platform.record("onair");
  ASSERT_FALSE(seen.live_starts.empty());
  EXPECT_LT(platform.now() - seen.live_starts.front(), 25s) << "shown recording only after its next check";
  EXPECT_FALSE(program.state_of(quiet).starts_with("录制中")) << listing(program);
  const fs::path folder_of_room = down / from_u8(onair);
  ASSERT_TRUE(wait_for([&] {
    const auto files = recordings_in(folder_of_room);
    return !files.empty() && fs::file_size(files.front()) > 50000;
  }, 30s)) << listing(program);
  wait_for([] { return false; }, 1500ms);  // the length column ticks on
  EXPECT_EQ(program.cell(program.row_of(onair), 3), onair);
  EXPECT_TRUE(program.cell(program.row_of(onair), 2).starts_with("00:00:")) << listing(program);
  // The README's picture of the list comes from here.
  if (const char* picture = std::getenv("QZ_E2E_SCREENSHOT")) rooms.grab().save(picture);

  // The stream ends: after its reconnect time the room is "未开播" again, and its file plays.
  ASSERT_TRUE(wait_for([&] { return !platform.live("onair"); }, 60s));
  ASSERT_TRUE(wait_for([&] { return program.state_of(onair).starts_with("未开播（下次检查 "); }, 60s))
      << listing(program);
  const std::vector<fs::path> files = recordings_in(folder_of_room);
  ASSERT_FALSE(files.empty());
  double recorded = 0;
  for (const fs::path& file : files) {
    const double seconds = probe_duration(file);
    EXPECT_GT(seconds, 0.5) << u8(file);
    recorded += seconds;
  }
  EXPECT_GT(recorded, 10.0);

  // "删除", asked and agreed: the room leaves the list, its files stay.
  rooms.table()->selectRow(program.row_of(onair));
  QTest::mouseClick(rooms.button(app::kRemoveRoomText), Qt::LeftButton);
  ASSERT_TRUE(wait_for([&] { return program.row_of(onair) < 0; }, 5s)) << listing(program);
  ASSERT_FALSE(program.boxes.texts().empty());
  EXPECT_NE(program.boxes.texts().back().find("已录制的文件会保留。"), std::string::npos) << program.boxes.texts().back();
  EXPECT_EQ(rooms.table()->rowCount(), 1);
  EXPECT_EQ(recordings_in(folder_of_room), files);
  const std::string listed = read_bytes(folder / "data/rooms.ini");
  EXPECT_EQ(listed.find("onair"), std::string::npos) << listed;
  EXPECT_NE(listed.find("quiet"), std::string::npos) << listed;
}

}  // namespace
}  // namespace qz::test

int main(int argc, char** argv) {
  // On the display of the session (Xvfb in the test run); offscreen where there is none.
  if (qgetenv("DISPLAY").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("SDL_AUDIODRIVER", "dummy");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
