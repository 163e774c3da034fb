// Watching rooms unattended, as a service runs it: the real program, real Chromium (headless) and
// real ffmpeg against a stand-in platform whose rooms go live and end on a schedule, a fresh
// stream token for each live window.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>

#include "e2e_support.h"
#include "fixtures/http_server.h"
#include "fixtures/watch_platform/watch_platform.h"
#include "platform/posix/proc_file.h"

namespace qz::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Waits for `done` at most `limit`, looking every 200 ms.
template <typename Done>
bool wait_for(Done done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(200ms);
  }
  return true;
}

// The processes whose command line names `folder`: the program's browser (its profile is there)
// and its ffmpegs (their files are there).
std::vector<std::string> processes_naming(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end while it is read: that reads as nothing, never as an exception.
    std::string line = platform::read_proc_file((entry.path() / "cmdline").string()).value_or("");
    std::replace(line.begin(), line.end(), '\0', ' ');
    if (line.find(folder) != std::string::npos) found.push_back(pid + ": " + line.substr(0, 200));
  }
  return found;
}

// The recordings in a room's folder, by name, with their sizes.
std::map<std::string, std::uintmax_t> recordings_in(const fs::path& folder) {
  std::map<std::string, std::uintmax_t> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = u8(entry.path().filename());
    if (name.rfind("zhibo_", 0) == 0 && entry.path().extension() == ".mp4")
      files[name] = entry.file_size(ec);
  }
  return files;
}

std::uintmax_t total_size(const std::map<std::string, std::uintmax_t>& files) {
  std::uintmax_t total = 0;
  for (const auto& [name, size] : files) total += size;
  return total;
}

bool has_stream_with(const RoomRecord& seen, const std::string& token) {
  return std::any_of(seen.streams.begin(), seen.streams.end(), [&](const auto& s) { return s.second == token; });
}

struct WatchFixture : ::testing::Test {
  TempFolder program;  // the program folder: a copy of the binary, so data/ lands here
  fs::path binary = program / "qiongzhi";
  fs::path out = program.path().parent_path() / "out.txt";
  fs::path down = program / "down";
  HttpServer server;

  void SetUp() override { fs::copy_file(fs::path(QZ_BINARY_DIR) / "src/qiongzhi", binary); }

  // A machine without a display, as a service has. The pacing is the case under test: a user who
  // wants faster checks shortens it the same way, and at the defaults (a round of 120 s) the test
  // would take half an hour.
  std::vector<std::string> env() const {
    return {"QIONGZHI_LIVE_HOST=" + server.base_url(), "QIONGZHI_BROWSER_FLAGS=--no-sandbox --disable-gpu",
            "DISPLAY=", "WAYLAND_DISPLAY=", "HOME=" + u8(program.path().parent_path()),
            "QIONGZHI_WATCH_EVERY=10", "QIONGZHI_WATCH_GAP=2", "QIONGZHI_WATCH_PAGE_SECONDS=8"};
  }
  std::string output() const { return read_bytes(out); }
};

// Two rooms go live at 10 s; one stays live, the other ends at 45 s and comes back at 70 s with a
// new token, so the address its recording held is refused from then on. Two rooms never go live.
TEST_F(WatchFixture, EveryLiveWindowIsRecordedAndQuietRoomsAreCheckedAtTheirPace) {
  const std::string steady = "晨光小铺", returning = "琼枝𠮷小店😀";  // no GBK for 𠮷 and the emoji
  WatchPlatform platform(server, test_ffmpeg(),
                         {{"steady", steady, {{10s}}},
                          {"returning", returning, {{10s, 45s}, {70s}}},
                          {"quiet1", "夜航书店", {}},
                          {"quiet2", "山间茶舍", {}}});
  std::vector<std::string> command{u8(binary), "watch"};
  for (const char* room : {"steady", "returning", "quiet1", "quiet2"}) command.push_back(platform.room_url(room));
  command.insert(command.end(), {"--dir", u8(down), "--headless"});
  Child child(command, env(), u8(out));
  ASSERT_TRUE(child.started());

  // Each room records into a folder named after its streamer, as the page shows the name.
  const fs::path steady_folder = down / from_u8(steady), returning_folder = down / from_u8(returning);
  const auto recording = [](const fs::path& folder) { return total_size(recordings_in(folder)) > 50000; };
  ASSERT_TRUE(wait_for([&] { return recording(steady_folder) && recording(returning_folder); }, 120s)) << output();

  // The returning room's first window ends: its stream goes, and the address it held is refused.
  // After it comes back, the new token's stream is recorded, whether as a part of the same
  // recording (its reconnect loads the page again) or as a new one (the reconnect time passed and
  // the watcher found the room live again).
  ASSERT_TRUE(wait_for([&] { return platform.record("returning").tokens.size() == 2; }, 120s));
  const RoomRecord before = platform.record("returning");
  ASSERT_TRUE(wait_for([&] { return has_stream_with(platform.record("returning"), before.tokens[1]); }, 200s))
      << output();
  const std::uintmax_t at_return = total_size(recordings_in(returning_folder));
  EXPECT_TRUE(wait_for([&] { return total_size(recordings_in(returning_folder)) > at_return + 50000; }, 60s))
      << output();
  const RoomRecord returned = platform.record("returning");
  EXPECT_TRUE(std::any_of(returned.refused.begin(), returned.refused.end(),
                          [&](const auto& r) { return r.second == before.tokens[0]; }))
      << "the first window's address was never tried again after its end";

  child.signal(SIGINT);
  EXPECT_EQ(child.wait(60s), 0) << output();
  const std::string said = output();

  // Every recording plays, and each room's files are in its own folder.
  for (const fs::path& folder : {steady_folder, returning_folder}) {
    const auto files = recordings_in(folder);
    EXPECT_FALSE(files.empty()) << u8(folder);
    for (const auto& [name, size] : files) EXPECT_GT(probe_duration(folder / name), 0.5) << u8(folder / name);
  }
  EXPECT_GT(probe_duration(steady_folder / "zhibo_1.mp4"), 20.0) << said;
  for (const char* quiet : {"夜航书店", "山间茶舍"}) EXPECT_TRUE(recordings_in(down / from_u8(quiet)).empty());

  EXPECT_NE(said.find("共 4 个直播间，每个约每 10 秒检查一次"), std::string::npos) << said;
  EXPECT_NE(said.find("【" + steady + "】开播，开始录制："), std::string::npos) << said;
  EXPECT_NE(said.find("【" + returning + "】开播，开始录制："), std::string::npos) << said;
  EXPECT_NE(said.find("【" + returning + "】直播中断……"), std::string::npos) << said;

  // A room that records is not checked: the steady room's page was loaded before its stream only.
  const RoomRecord steady_seen = platform.record("steady");
  ASSERT_FALSE(steady_seen.streams.empty());
  for (Ms load : steady_seen.page_loads) EXPECT_LT(load, steady_seen.streams.front().first);

  // The quiet rooms are checked again and again, each at most once a round (10 s less its 10 %
  // jitter), and no two checks start within the gap (2 s) of each other. The server sees a check
  // when the browser's request arrives, which on a loaded machine comes up to a second after the
  // check began, and later for one check than for the next: each figure allows a second for that.
  // A pacer without a gap would open both quiet rooms at once, well under it.
  std::vector<Ms> quiet_loads;
  for (const char* quiet : {"quiet1", "quiet2"}) {
    const std::vector<Ms> loads = platform.record(quiet).page_loads;
    EXPECT_GE(loads.size(), 3u) << quiet;
    for (std::size_t i = 1; i < loads.size(); ++i) EXPECT_GE(loads[i] - loads[i - 1], 8000ms) << quiet << " load " << i;
    quiet_loads.insert(quiet_loads.end(), loads.begin(), loads.end());
  }
  std::sort(quiet_loads.begin(), quiet_loads.end());
  for (std::size_t i = 1; i < quiet_loads.size(); ++i) EXPECT_GE(quiet_loads[i] - quiet_loads[i - 1], 1000ms);

  // Nothing of the program runs on: no ffmpeg writing into its folders, no browser on its profile
  // (in the program folder, or under the home folder the test gave it).
  const std::string ours = u8(program.path().parent_path());
  EXPECT_TRUE(wait_for([&] { return processes_naming(ours).empty(); }, 15s));
  for (const std::string& left : processes_naming(ours)) ADD_FAILURE() << "still running: " << left;
}

}  // namespace
}  // namespace qz::test
