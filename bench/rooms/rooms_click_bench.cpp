// How soon the main window and the rooms window ("直播间列表") answer a click while a list of 500
// watched rooms, 8 of them recording, updates on the screen, against the named peer measured in
// the same run: the same two windows over a list of one room that is not watched, so nothing in
// them changes (a row to click is all the list window has). Target: every click answered within
// 100 ms.
//
// The program's watch part runs for real over a generated room list; only the rooms' pages and the
// recordings are stood in for (the rooms-window tests' rig: each check answers at once, a
// recording is a running job on the board). The checks are paced far faster than a user's
// settings allow in practice (all 500 rooms every 10 s, no gap), so the list changes more often
// than it ever would. A thread plays the user: at random moments it posts a mouse click to the
// main window's "直播间列表" button or to a row of the list, as the windowing system would, and
// the time until the window's handler runs is the click's answer time.
#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "ui/qt/qt_main_window.h"
#include "ui/qt/qt_rooms_window.h"
#include "ui/qt/qt_text.h"
#include "ui/rooms_rig.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRooms = 500;
constexpr int kRecording = 8;

// Runs the event loop for `limit`, or until `done` holds; it sleeps while nothing happens, as a
// program's loop does, looking at `done` every 10 ms.
bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  QTimer look;
  look.start(10);
  while (!done()) {
    if (Clock::now() >= end) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

std::string link_of(int n) { return "https://live.example.com/room/" + std::to_string(n); }

std::vector<qz::watch::Room> generated_rooms(int count) {
  std::vector<qz::watch::Room> rooms;
  for (int n = 1; n <= count; ++n) rooms.push_back(qz::test::listed_room(link_of(n), "主播" + std::to_string(n)));
  return rooms;
}

// The click answer times of one window, in milliseconds.
struct Latencies {
  std::vector<double> ms;
  double at(double fraction) const {
    if (ms.empty()) return 0;
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(fraction * static_cast<double>(sorted.size())))];
  }
  double median() const { return at(0.5); }
  double p95() const { return at(0.95); }
  double max() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

// Posts a press and a release at `where` in `target`, as the windowing system delivers a click.
void post_click(QWidget* target, QPoint where) {
  const QPointF local(where), global(target->mapToGlobal(where));
  QCoreApplication::postEvent(target, new QMouseEvent(QEvent::MouseButtonPress, local, global, Qt::LeftButton,
                                                      Qt::LeftButton, Qt::NoModifier));
  QCoreApplication::postEvent(target, new QMouseEvent(QEvent::MouseButtonRelease, local, global, Qt::LeftButton,
                                                      Qt::NoButton, Qt::NoModifier));
}

struct Result {
  Latencies main_window, list_window;
  int rows = 0, recording = 0;
  long redraws = 0;  // cells whose text the list window set during the clicks
};

// One run: the program's watch part over `rooms` rooms (`live` of them live), watching or not,
// the main window and the list window open, `clicks` clicks spread over the time.
Result measure(int rooms, int live, bool watching, int clicks) {
  qz::test::RoomsRig rig(generated_rooms(rooms));
  for (int i = 0; i < live; ++i) {
    const int n = 1 + i * (rooms / std::max(live, 1));
    rig.browser->show(link_of(n), qz::watch::fakes::live("https://cdn.example.com/" + std::to_string(n) + ".flv"));
  }
  qz::ui::QtMainWindow main_window(rig.window);
  qz::ui::offer_rooms_window(*rig.app, &main_window);
  main_window.show();
  QWidget* list_button = main_window.control(qz::app::kRoomsListButton);
  static_cast<QPushButton*>(list_button)->click();
  qz::ui::QtRoomsWindow* list = nullptr;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* found = qobject_cast<qz::ui::QtRoomsWindow*>(widget)) list = found;
  if (!list) {
    std::fprintf(stderr, "the list window did not open\n");
    std::exit(1);
  }
  if (watching) list->auto_record()->click();  // "自动录制": the watch part starts
  const auto recording_rows = [&] {
    int count = 0;
    for (int row = 0; row < list->table()->rowCount(); ++row)
      if (const QTableWidgetItem* item = list->table()->item(row, 1); item && item->text().startsWith(qz::ui::to_qt("录制中")))
        ++count;
    return count;
  };
  if (!run_until([&] { return recording_rows() == live; }, 60s))
    std::fprintf(stderr, "only %d of %d rooms recording\n", recording_rows(), live);
  run_until([] { return false; }, 2s);  // the checks settle into their pace

  Result result;
  result.rows = list->table()->rowCount();
  result.recording = recording_rows();
  std::atomic<Clock::time_point> posted{};
  std::atomic<bool> answered{true};
  std::mutex mutex;
  Latencies* current = nullptr;
  const auto answer = [&] {
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - posted.load()).count();
    std::lock_guard lock(mutex);
    if (current && !answered.exchange(true)) current->ms.push_back(ms);
  };
  QObject::connect(static_cast<QPushButton*>(list_button), &QPushButton::clicked, answer);
  QObject::connect(list->table(), &QTableWidget::cellClicked, answer);
  QObject::connect(list->table(), &QTableWidget::itemChanged, [&] { ++result.redraws; });

  QWidget* viewport = list->table()->viewport();
  std::atomic<bool> done{false};
  std::thread user([&] {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pause(60, 240);
    for (int i = 0; i < clicks; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
      {
        std::lock_guard lock(mutex);
        current = i % 2 ? &result.list_window : &result.main_window;
      }
      answered = false;
      posted = Clock::now();
      if (i % 2) {
        // A row on the screen, another each time (rows are read only here, to place the click).
        const int height = std::max(1, list->table()->rowHeight(0));
        const int on_screen = std::clamp(viewport->height() / height - 1, 1, std::max(1, result.rows));
        post_click(viewport, QPoint(40, height * (i % on_screen) + height / 2));
      } else {
        post_click(list_button, list_button->rect().center());
      }
      const auto give_up = Clock::now() + 5s;
      while (!answered && Clock::now() < give_up) std::this_thread::sleep_for(1ms);
      if (!answered) std::fprintf(stderr, "a click went unanswered for 5 s\n");
    }
    done = true;
  });
  run_until([&] { return done.load(); }, 10min);
  user.join();
  if (watching) list->auto_record()->click();  // watching off: the recordings end before the rig goes
  run_until([&] { return recording_rows() == 0; }, 30s);
  return result;
}

void print(const char* what, const Latencies& loaded, const Latencies& peer) {
  const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  std::printf("%-14s median %6.2f ms  p95 %6.2f ms  max %6.2f ms   (one quiet room: median %5.2f, p95 %5.2f, max %5.2f)"
              "   ratio median %.2fx, p95 %.2fx   %s\n",
              what, loaded.median(), loaded.p95(), loaded.max(), peer.median(), peer.p95(), peer.max(),
              ratio(loaded.median(), peer.median()), ratio(loaded.p95(), peer.p95()),
              loaded.max() < 100 ? "answers within 100 ms: yes" : "answers within 100 ms: NO");
}

}  // namespace

int main(int argc, char** argv) {
  const int clicks = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
  // Checks paced far above a user's settings: every room each 10 s, no gap between page loads.
  setenv("QIONGZHI_WATCH_EVERY", "10", 1);
  setenv("QIONGZHI_WATCH_GAP", "0", 1);
  setenv("QIONGZHI_WATCH_TABS", "16", 1);
  if (qgetenv("DISPLAY").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication qt(argc, argv);

  const Result peer = measure(1, 0, false, clicks);
  const Result loaded = measure(kRooms, kRecording, true, clicks);
  std::printf("click to answer, %d clicks a run on %s; peer: the same windows over one quiet room\n", clicks,
              qPrintable(QGuiApplication::platformName()));
  std::printf("list: %d rooms, %d recording, %ld cells redrawn while clicking\n", loaded.rows, loaded.recording,
              loaded.redraws);
  print("main window", loaded.main_window, peer.main_window);
  print("list window", loaded.list_window, peer.list_window);
  return 0;
}
