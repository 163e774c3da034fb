// A watched room's recording, as the watcher asks for it: the real ffmpeg records the loopback
// relay into the room's own folder on the caller's thread, goes on from a fresh address when the
// old one is refused after a drop, and ends cleanly when stopped, when the program closes, when
// the stream stays away and when the disk runs low; each room's preview copy goes to a port of its
// own, which that room's preview shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>

#include "app/recorder_part.h"
#include "fixtures/relay/live_relay.h"
#include "platform/process.h"
#include "record/recording_jobs.h"
#include "support/recording_rig.h"
#ifndef _WIN32
#include "platform/posix/proc_file.h"
#endif

#ifdef _WIN32
#include <windows.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace qz::record {
namespace {

using namespace std::chrono_literals;

// What the recording told the one who asked for it.
struct Told {
  std::mutex mutex;
  std::vector<std::string> started;
  std::atomic<int> drops{0};
  std::atomic<int> fresh_loads{0};
  std::atomic<app::JobId> job{0};

  std::vector<std::string> started_files() {
    std::lock_guard lock(mutex);
    return started;
  }
};

struct RoomRecordingTest : test::RecordingRig {
  void SetUp() override {
    RecordingRig::SetUp();
    if (IsSkipped()) return;
#ifndef _WIN32
    copy_tool_into_program_folder();  // the recorders are found by their program
#endif
  }
  // The settings a user would write into data/config.ini, for the cases that are about them.
  void configure(const std::string& lines) {
    std::filesystem::create_directories(folder / "data");
    test::write_bytes(folder / "data" / "config.ini", "[config]\r\n" + lines);
  }
  app::RecorderPart& recorder() { return *dynamic_cast<app::RecorderPart*>(app->subsystem("record")); }
  std::string room_folder(const std::string& room) const { return test::u8(folder / "down" / test::from_u8(room)); }

  app::RoomRecordingRequest request(const std::string& room, const std::string& address, Told& told) {
    app::RoomRecordingRequest r;
    r.room = room;
    r.folder = room_folder(room);
    r.address = address;
    r.on_started = [&told](const std::string& file) {
      std::lock_guard lock(told.mutex);
      told.started.push_back(file);
    };
    r.on_dropped = [&told] { ++told.drops; };
    r.on_job = [&told](app::JobId job) { told.job = job; };
    return r;
  }
  // The recording on a thread of its own, as the watcher runs each room's.
  std::future<app::RoomRecordingResult> start(app::RecorderPart& part, app::RoomRecordingRequest r,
                                              std::stop_source& stop) {
    return std::async(std::launch::async, [&part, r = std::move(r), token = stop.get_token()] {
      return part.record_room(r, token);
    });
  }
  // The recording said it started, and the stream flows into `file`: it holds more than its header.
  bool flows_into(Told& told, const std::string& file, std::chrono::milliseconds within = 30s) {
    return ui::HeadlessDesktop::wait_until(
        [&] { return !told.started_files().empty() && platform::file_size(file).value_or(0) > 4096; }, within);
  }
  std::vector<platform::RunningProcess> recorders() { return platform::processes_running_program(own_tool); }
};

TEST_F(RoomRecordingTest, RoomsRecordAtOnceIntoTheirFoldersAndEndCleanlyOnStopAndOnClosing) {
  open();
  test::LiveRelay relay(ffmpeg);
  ASSERT_TRUE(relay.started());
  Told told_a, told_b;
  std::stop_source stop_a, stop_b;
  auto a = start(recorder(), request("房间甲", relay.address("a.ts"), told_a), stop_a);
  auto b = start(recorder(), request("房间乙 😀", relay.address("b.ts"), told_b), stop_b);
  const std::string file_a = platform::join_path(room_folder("房间甲"), "zhibo_1.mp4");
  const std::string file_b = platform::join_path(room_folder("房间乙 😀"), "zhibo_1.mp4");
  ASSERT_TRUE(flows_into(told_a, file_a));
  ASSERT_TRUE(flows_into(told_b, file_b));
  EXPECT_EQ(recorders().size(), 2u);
  EXPECT_TRUE(app->busy());

  stop_a.request_stop();
  const app::RoomRecordingResult ended_a = a.get();
  app->stop_subsystems();  // the program closes while the other still records
  const app::RoomRecordingResult ended_b = b.get();

  for (const auto* ended : {&ended_a, &ended_b}) {
    EXPECT_EQ(ended->ending, app::JobEnding::Stopped);
    EXPECT_FALSE(ended->ended_by_itself);
    ASSERT_EQ(ended->parts.size(), 1u);
    EXPECT_GT(ended->parts[0].seconds, 0.5);
    const auto job = app->context().jobs.job(ended->job);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->kind, app::JobKind::LiveRecording);
    EXPECT_EQ(job->ending, app::JobEnding::Stopped);
    EXPECT_EQ(job->parts, ended->parts);
  }
  EXPECT_EQ(ended_a.parts[0].file, file_a);
  EXPECT_EQ(ended_b.parts[0].file, file_b);
  EXPECT_EQ(app->context().jobs.job(ended_b.job)->title, "房间乙 😀");
  EXPECT_TRUE(duration(file_a));
  EXPECT_TRUE(duration(file_b));
  EXPECT_EQ(told_a.started_files(), std::vector<std::string>{file_a});
  EXPECT_EQ(told_b.started_files(), std::vector<std::string>{file_b});
  EXPECT_EQ(told_a.drops.load(), 0);
  EXPECT_TRUE(recorders().empty());
  // The window's box belongs to the window's own jobs.
  EXPECT_EQ(window.text(app::kDisplayBox), "");
}

#ifndef _WIN32
// Counts the bytes that reach a local UDP port, as the preview would receive them.
class PortListener {
 public:
  explicit PortListener(int port) : socket_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<std::uint16_t>(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = ::bind(socket_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    timeval wait{0, 100000};
    ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    thread_ = std::thread([this] {
      char datagram[65536];
      while (listening_)
        if (const ssize_t n = ::recv(socket_, datagram, sizeof datagram, 0); n > 0) bytes_ += static_cast<std::size_t>(n);
    });
  }
  ~PortListener() {
    listening_ = false;
    thread_.join();
    ::close(socket_);
  }
  bool bound() const { return bound_; }
  std::size_t bytes() const { return bytes_; }

 private:
  int socket_;
  bool bound_ = false;
  std::atomic<bool> listening_{true};
  std::atomic<std::size_t> bytes_{0};
  std::thread thread_;
};

// The command line (arguments joined by blanks) of a running process that names `text`; "" when
// none does.
std::string command_line_naming(const std::string& text) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string command = platform::read_proc_file("/proc/" + pid + "/cmdline").value_or("");
    std::replace(command.begin(), command.end(), '\0', ' ');
    if (command.find(text) != std::string::npos) return command;
  }
  return {};
}
#endif

TEST_F(RoomRecordingTest, EachRoomsPreviewShowsItsOwnRecordingOnAPortOfItsOwn) {
  open();
  test::LiveRelay relay(ffmpeg);
  ASSERT_TRUE(relay.started());
  window.set_text(app::kPreviewWidthBox, "640");
  window.set_text(app::kPreviewHeightBox, "360");
#ifndef _WIN32
  PortListener port_a(1121), port_b(1122);
  ASSERT_TRUE(port_a.bound() && port_b.bound());
#endif
  Told told_a, told_b;
  std::stop_source stop_a, stop_b;
  auto a = start(recorder(), request("房间甲", relay.address("a.ts"), told_a), stop_a);
  ASSERT_TRUE(flows_into(told_a, platform::join_path(room_folder("房间甲"), "zhibo_1.mp4")));
  auto b = start(recorder(), request("房间乙", relay.address("b.ts"), told_b), stop_b);
  ASSERT_TRUE(flows_into(told_b, platform::join_path(room_folder("房间乙"), "zhibo_1.mp4")));
#ifdef _WIN32
  // play.bat names the port of the room asked for (ffplay itself is no part of the test folder).
  recorder().preview_room(told_b.job);
  EXPECT_EQ(test::read_bytes(folder / "play.bat"), "set SDL_AUDIODRIVER=directsound\r\nffplay -x 640 -y 360 udp://127.0.0.1:1122");
  recorder().preview_room(told_a.job);
  EXPECT_EQ(test::read_bytes(folder / "play.bat"), "set SDL_AUDIODRIVER=directsound\r\nffplay -x 640 -y 360 udp://127.0.0.1:1121");
#else
  ASSERT_TRUE(ui::HeadlessDesktop::wait_until([&] { return port_a.bytes() > 4096 && port_b.bytes() > 4096; }, 30s));
  // The window's preview port is the window's recording's alone. Other tests running beside this
  // one may send to it, so the rooms' tools are asked what they send to, not the port.
  for (const auto& [room, port] : {std::pair{"房间甲", "udp://127.0.0.1:1121"}, std::pair{"房间乙", "udp://127.0.0.1:1122"}}) {
    const std::string command = command_line_naming(room_folder(room));
    EXPECT_NE(command.find(port), std::string::npos) << command;
    EXPECT_EQ(command.find("udp://127.0.0.1:1111"), std::string::npos) << command;
  }
  if (const auto ffplay = platform::find_on_search_path("ffplay")) {
    ::setenv("SDL_VIDEODRIVER", "dummy", 1);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    EXPECT_EQ(recorder().preview_room(told_b.job), "");
    std::vector<platform::RunningProcess> players;
    EXPECT_TRUE(ui::HeadlessDesktop::wait_until([&] {
      players = platform::processes_running_program(*ffplay);
      static const char wanted[] = "-x\0" "640\0" "-y\0" "360\0" "udp://127.0.0.1:1122";
      for (const auto& p : players)
        if (platform::read_proc_file("/proc/" + std::to_string(p.id) + "/cmdline").value_or("").find(std::string(wanted, sizeof wanted - 1)) !=
            std::string::npos)
          return true;
      return false;
    }, 10s));
    for (const auto& p : players) platform::terminate_process(p.id);
  }
#endif
  stop_a.request_stop();
  stop_b.request_stop();
  a.get();
  b.get();
  EXPECT_EQ(recorder().preview_room(told_a.job), "这个直播间现在没有在录制");
}

TEST_F(RoomRecordingTest, AfterADropTheRefusedAddressGivesWayToAFreshOneInANewPart) {
  open();
  test::LiveRelay relay(ffmpeg);
  ASSERT_TRUE(relay.started());
  Told told;
  auto r = request("房间", relay.address("token1.ts"), told);
  r.fresh_address = [&] {
    ++told.fresh_loads;
    return relay.address("token2.ts");  // the streamer started again, or the token was renewed
  };
  std::stop_source stop;
  auto recording = start(recorder(), r, stop);
  const std::string first = platform::join_path(r.folder, "zhibo_1.mp4");
  const std::string second = platform::join_path(r.folder, "zhibo_1_2.mp4");
  ASSERT_TRUE(flows_into(told, first));
  std::this_thread::sleep_for(2s);
  relay.revoke("token1.ts");
  ASSERT_TRUE(flows_into(told, second, 60s));
  std::this_thread::sleep_for(2s);
  stop.request_stop();
  const app::RoomRecordingResult ended = recording.get();

  EXPECT_EQ(ended.ending, app::JobEnding::Stopped);
  ASSERT_EQ(ended.parts.size(), 2u);
  EXPECT_EQ(ended.parts[0].file, first);
  EXPECT_EQ(ended.parts[1].file, second);
  EXPECT_TRUE(duration(first));
  EXPECT_TRUE(duration(second));
  // Two tries with the old address, refused; then one page load, whose address held.
  EXPECT_GE(relay.refusals(), 2);
  EXPECT_EQ(told.fresh_loads.load(), 1);
  EXPECT_EQ(told.drops.load(), 1);
  EXPECT_EQ(told.started_files(), std::vector<std::string>{first});
}

TEST_F(RoomRecordingTest, AStreamThatStaysAwayEndsTheRecordingByItself) {
  configure("reconnect_seconds=3\r\n");
  open();
  test::LiveRelay relay(ffmpeg);
  ASSERT_TRUE(relay.started());
  Told told;
  const auto r = request("房间", relay.address("live.ts"), told);
  std::stop_source stop;
  auto recording = start(recorder(), r, stop);
  ASSERT_TRUE(flows_into(told, platform::join_path(r.folder, "zhibo_1.mp4")));
  relay.refuse_for(120s);
  const app::RoomRecordingResult ended = recording.get();
  EXPECT_EQ(ended.ending, app::JobEnding::GaveUp);
  EXPECT_TRUE(ended.ended_by_itself);
  EXPECT_EQ(ended.reason, "重新连接 3 秒仍未成功，录制结束");
  EXPECT_EQ(ended.parts.size(), 1u);
  EXPECT_EQ(told.drops.load(), 1);
  EXPECT_TRUE(recorders().empty());
}

TEST_F(RoomRecordingTest, ALowDiskEndsTheRecordingCleanlyWithAClearLine) {
  open();
  test::LiveRelay relay(ffmpeg);
  ASSERT_TRUE(relay.started());
  // The disk's free space as the recording sees it: plenty, until the test says otherwise.
  std::atomic<std::uint64_t> free_bytes{std::uint64_t{8} << 30};
  std::mutex asked_mutex;
  std::string asked_about;
  auto probe = [&](const std::string& folder) -> std::optional<std::uint64_t> {
    std::lock_guard lock(asked_mutex);
    asked_about = folder;
    return free_bytes.load();
  };
  auto jobs = std::make_shared<RecordingJobs>(app->context());
  Told told;
  const auto r = request("房间", relay.address("live.ts"), told);
  auto recording = std::async(std::launch::async, [&] { return jobs->record_room(r, {}, probe); });
  const std::string file = platform::join_path(r.folder, "zhibo_1.mp4");
  ASSERT_TRUE(flows_into(told, file));
  std::this_thread::sleep_for(2s);
  free_bytes = 300ull << 20;
  const app::RoomRecordingResult ended = recording.get();

  EXPECT_EQ(ended.ending, app::JobEnding::CannotWrite);
  EXPECT_FALSE(ended.ended_by_itself);
  EXPECT_EQ(ended.reason, "磁盘剩余空间不足 512 MB，录制结束，已保存到：" + file);
  ASSERT_EQ(ended.parts.size(), 1u);
  EXPECT_GE(duration(file).value_or(0), 1.0);
  EXPECT_EQ(told.drops.load(), 0);  // not a drop: no reconnect into a full disk
  EXPECT_FALSE(std::filesystem::exists(test::from_u8(platform::join_path(r.folder, "zhibo_1_2.mp4"))));
  {
    std::lock_guard lock(asked_mutex);
    EXPECT_EQ(asked_about, r.folder);
  }
  jobs->shutdown();
}

}  // namespace
}  // namespace qz::record
