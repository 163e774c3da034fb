// `qiongzhi rooms ...` as a user or a script runs it: the real program (the console program on
// Windows), copied into a program folder of its own so its data/ lands there.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/fs.h"
#include "platform/instance_lock.h"
#include "platform/process.h"
#include "support/temp_folder.h"
#include "watch/rooms_file.h"

namespace qz::watch {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;
using test::u8;

// The path comes from QZ_ROOMS_PROGRAM, set when the tests are built. Each test copies the program
// from here, so it never runs in the build folder.
std::string built_program() {
#ifdef _WIN32
  return std::string("Z:") + QZ_ROOMS_PROGRAM;  // Wine shows the Linux root as drive Z:
#else
  return QZ_ROOMS_PROGRAM;
#endif
}

// Each test gets a new TempFolder as the program folder. `program` is declared first because
// `binary` and `list_file` are built from it in that order. `list_file` is where rooms_path places
// the list for this folder, so the tests can check what the program left behind.
struct RoomsCommand : ::testing::Test {
  TempFolder program;
  std::string binary = u8(program / fs::path(built_program()).filename().string());
  std::string list_file = rooms_path(program.str());

  void SetUp() override { fs::copy_file(test::from_u8(built_program()), test::from_u8(binary)); }

  // `code` stays -1 when the program could not start or gave no exit code within the wait.
  struct Run {
    int code = -1;
    std::string output;  // standard output and error together
  };
  // Takes `args` by value so that "rooms" can be put in front without touching the caller's
  // vector.
  Run rooms(std::vector<std::string> args) const {
    args.insert(args.begin(), "rooms");
    return command(args);
  }
  // Runs the copy inside its own folder, so its data/ lands there. It reads output until
  // read_output returns 0, then waits up to 60 s. A missing exit code becomes -1.
  Run command(const std::vector<std::string>& args) const {
    platform::ProcessOptions options;
    options.program = binary;
    options.args = args;
    options.working_folder = program.str();
    options.when_we_end = platform::WhenWeEnd::kKill;
    platform::Process process;
    Run run;
    if (!process.start(options)) return run;
    char buffer[4096];
    while (const std::size_t n = process.read_output(buffer, sizeof buffer)) run.output.append(buffer, n);
    run.code = process.wait(60'000).value_or(-1);
    return run;
  }
  // Reads the list back the way the program does, dropping any problems, so the checks see the
  // saved state.
  RoomList saved() const { return load_rooms(list_file).list; }
};

// The second link is wrapped in share text. The program prints the bare link with a trailing
// slash, and that printed form is what is matched.
TEST_F(RoomsCommand, RoomsAreAddedOnceListedSwitchedAndRemoved) {
  const std::string first = "https://live.example.com/room?room=r1";
  const std::string second = "【小店🌸的直播间】https://v.example.com/AbC/ 复制此链接";
  Run run = rooms({"add", first, second});
  ASSERT_EQ(run.code, 0) << run.output;
  EXPECT_NE(run.output.find("已加入第 1 个直播间"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("已加入第 2 个直播间（未命名，https://v.example.com/AbC/）"), std::string::npos) << run.output;

  // The same rooms under other forms of their links are named, not added again.
  run = rooms({"add", "http://www.live.example.com/room?room=r1&utm_source=wx", "https://v.example.com/AbC"});
  // An http scheme, a www prefix, an extra utm_source and a missing trailing slash all still match
  // the rooms already listed. The run still exits 0, and the list stays at two rooms.
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_NE(run.output.find("已在列表中，没有重复加入：第 1 个直播间"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("已在列表中，没有重复加入：第 2 个直播间"), std::string::npos) << run.output;
  ASSERT_EQ(saved().rooms.size(), 2u);

  // Each step gives a command, a phrase it must print, and every room's `on` flag afterwards, in
  // list order. Traced: off 2 gives {on, off}. Off by room 1's other link form gives {off, off}.
  // On 1 gives {on, off}. Removing by room 2's link with share_from added leaves {on}.
  struct Step {
    std::vector<std::string> args;
    const char* says;
    std::vector<bool> on_after;
  } steps[] = {
      {{"off", "2"}, "第 2 个直播间（未命名，https://v.example.com/AbC/）已暂停自动录制", {true, false}},
      {{"off", "http://live.example.com/room?room=r1"}, "已暂停", {false, false}},
      {{"on", "1"}, "第 1 个直播间（未命名，https://live.example.com/room?room=r1）已开启自动录制", {true, false}},
      {{"remove", "https://v.example.com/AbC?share_from=x"}, "已移除第 2 个直播间", {true}},
  };
  // After each step the file is read again, so both the printed message and the saved state are
  // checked.
  for (const Step& step : steps) {
    run = rooms(step.args);
    EXPECT_EQ(run.code, 0) << step.args[0] << ": " << run.output;
    EXPECT_NE(run.output.find(step.says), std::string::npos) << run.output;
    const RoomList list = saved();
    ASSERT_EQ(list.rooms.size(), step.on_after.size()) << step.args[0];
    for (std::size_t i = 0; i < list.rooms.size(); ++i) EXPECT_EQ(list.rooms[i].on, step.on_after[i]) << step.args[0];
  }

  // The final state is one unnamed room that is switched on, and the summary gives 120 seconds
  // between checks.
  run = rooms({"list"});
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_NE(run.output.find("1. [开] （未命名）  https://live.example.com/room?room=r1"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("共 1 个直播间，每个约每 120 秒检查一次"), std::string::npos) << run.output;
}

// Every bad command exits with 2 and names the problem. Room numbers start at 1, so both 0 and 3
// are refused when the list has two rooms. Words that are neither a number nor a link are refused.
// A shard whose index is not below its count is refused.
TEST_F(RoomsCommand, BadInputIsToldAndChangesNothing) {
  ASSERT_EQ(rooms({"add", "https://example.com/live/1", "https://example.com/live/2"}).code, 0);
  const auto before = platform::read_file(list_file);
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* says;
  } cases[] = {
      {{}, 2, "缺少 rooms 的命令"},
      {{"frobnicate"}, 2, "rooms 的命令或参数不对：frobnicate"},
      {{"add"}, 2, "用法"},
      {{"add", "https://example.com/live/3", "not a link"}, 2, "不是有效的链接（需要 http:// 或 https:// 开头）：not a link"},
      {{"remove", "3"}, 2, "没有第 3 个直播间：列表共有 2 个"},
      {{"remove", "0"}, 2, "没有第 0 个直播间"},
      {{"off", "https://example.com/live/9"}, 2, "列表中没有这个直播间：https://example.com/live/9"},
      {{"on", "第二个"}, 2, "请给出直播间的序号或链接：第二个"},
      {{"remove", "1", "2"}, 2, "用法"},
      {{"list", "--shard", "3/3"}, 2, "--shard：分片 3/3 不成立"},
      {{"list", "--shard"}, 2, "用法"},
  };
  for (const Case& c : cases) {
    const Run run = rooms(c.args);
    // With no arguments there is no args[0], so the failure message uses a fixed label.
    const std::string what = c.args.empty() ? "(nothing)" : c.args[0];
    EXPECT_EQ(run.code, c.code) << what << ": " << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << what << ": " << run.output;
  }
  EXPECT_EQ(platform::read_file(list_file), before);  // not even the third link of the bad add
}

TEST_F(RoomsCommand, AHandEditedListShowsEveryCharacterAndKeepsWhatItCouldNotRead) {
  const std::string text =
      "[watch]\r\n自动录制=1\r\n"
      "[a]\r\nlink=https://example.com/live/1\r\nname=🌸한국어 小店\r\n"
      "oops, a stray line\r\n"
      "[b]\r\nlink=https://example.com/live/2\r\non=0\r\n";
  ASSERT_TRUE(platform::make_directories(u8(program / "data")));
  ASSERT_TRUE(platform::write_file(list_file, text));
  Run run = rooms({"list"});
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_NE(run.output.find("自动录制：开"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("1. [开] 🌸한국어 小店  https://example.com/live/1"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("2. [停] （未命名）  https://example.com/live/2"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("第 6 行看不懂，已跳过"), std::string::npos) << run.output;
  EXPECT_EQ(platform::read_file(list_file), text);  // listing writes nothing

  // This list was read with a problem. So the save after an add keeps the old text, byte for byte,
  // as rooms.ini.bak and says so. The Hangul and emoji name and the watching flag survive the
  // rewrite.
  run = rooms({"add", "https://example.com/live/3"});
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_NE(run.output.find("rooms.ini.bak"), std::string::npos) << run.output;
  EXPECT_EQ(platform::read_file(list_file + ".bak"), text);
  const RoomList list = saved();
  ASSERT_EQ(list.rooms.size(), 3u);
  EXPECT_EQ(list.rooms[0].name, "🌸한국어 小店");
  EXPECT_TRUE(list.watching);
}

// Exit code 3 sets a list that cannot be written apart from bad input, which exits with 2.
TEST_F(RoomsCommand, AListThatCannotBeWrittenIsSaid) {
  ASSERT_TRUE(platform::make_directories(list_file));  // a folder where the file should be
  const Run run = rooms({"add", "https://example.com/live/1"});
  EXPECT_EQ(run.code, 3) << run.output;
  EXPECT_NE(run.output.find("无法写入直播间列表"), std::string::npos) << run.output;
}

TEST_F(RoomsCommand, ACopyListsWhichRoomsItsShardLeavesToOthers) {
  ASSERT_TRUE(rooms({"add", "https://live.example.com/room?room=r1", "http://127.0.0.1:8080/room?room=r1"}).code == 0);
  // live.example.com/room?room=r1 hashes to 2 modulo 3, 127.0.0.1:8080/room?room=r1 to 0.
  ASSERT_TRUE(platform::write_file(u8(program / "data" / "config.ini"), "[config]\r\nwatch_shard=2/3\r\n"));
  Run run = rooms({"list"});
  // Returns the whole output line that contains `part`, or an empty string. If there is no earlier
  // newline, rfind gives npos and the +1 wraps to 0, so the line starts at the beginning. If there
  // is no later newline, substr runs to the end.
  const auto line_of = [&](const std::string& part) {
    const std::size_t at = run.output.find(part);
    if (at == std::string::npos) return std::string();
    const std::size_t start = run.output.rfind('\n', at) + 1;
    return run.output.substr(start, run.output.find('\n', at) - start);
  };
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_EQ(line_of("live.example.com").find("不在本副本的分片"), std::string::npos) << run.output;
  EXPECT_NE(line_of("127.0.0.1:8080").find("（不在本副本的分片 2/3 中）"), std::string::npos) << run.output;
  // The summary counts only the room in this copy's shard, so it reports 1 of the 2 rooms listed.
  EXPECT_NE(run.output.find("共 1 个直播间"), std::string::npos) << run.output;

  // --shard wins over the setting.
  run = rooms({"list", "--shard", "0/3"});
  // With 0/3 the marks swap: the local address is now this copy's room, and live.example.com is
  // left to another copy.
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_NE(line_of("live.example.com").find("（不在本副本的分片 0/3 中）"), std::string::npos) << run.output;
  EXPECT_EQ(line_of("127.0.0.1:8080").find("不在本副本的分片"), std::string::npos) << run.output;
}

// Runs `watch` directly, not through `rooms`. Every case must exit with 2 and print the watch
// usage. The list file must never be created, so arguments are checked before any link is added.
TEST_F(RoomsCommand, WatchRefusesBadArgumentsBeforeWritingAnything) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"watch", "--shard", "3/3"}, "--shard：分片 3/3 不成立"},
      {{"watch", "--shard", ""}, "--shard："},
      {{"watch", "--shard"}, "未知选项或缺少参数：--shard"},
      {{"watch", "--fast"}, "未知选项或缺少参数：--fast"},
      {{"watch", "https://example.com/live/1", "not a link"}, "不是有效的链接（需要 http:// 或 https:// 开头）：not a link"},
  };
  for (const Case& c : cases) {
    const Run run = command(c.args);
    // c.args.back() labels each case, because every case starts with "watch".
    EXPECT_EQ(run.code, 2) << c.args.back() << ": " << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << c.args.back() << ": " << run.output;
    EXPECT_NE(run.output.find("qiongzhi watch"), std::string::npos) << run.output;  // the usage
  }
  EXPECT_FALSE(platform::file_exists(list_file));
}

// The test holds data/watch.lock itself. The program must exit with 7 and name this test's process
// id.
TEST_F(RoomsCommand, WatchSaysWhichProcessWatchesWhenAnotherCopyDoes) {
  // This test's process is the other copy.
  const platform::InstanceLock other = platform::InstanceLock::try_hold(u8(program / "data" / "watch.lock"));
  ASSERT_TRUE(other.held());
  const Run run = command({"watch", "https://example.com/live/1", "--headless", "--dir", u8(program / "down")});
  EXPECT_EQ(run.code, 7) << run.output;
  EXPECT_NE(run.output.find("另一个程序（进程 " + std::to_string(platform::current_process_id()) + "）正在监视这些直播间"),
            std::string::npos)
      << run.output;
  // The link is on the list all the same: the copy that watches picks it up.
  EXPECT_NE(run.output.find("已加入第 1 个直播间"), std::string::npos) << run.output;
  // The refused watch still saved its link.
  ASSERT_EQ(saved().rooms.size(), 1u);
}

#ifndef _WIN32
// Ctrl+C (SIGINT here) ends a watch with 0, leaves "自动录制" on for the next start and lets go of
// the folder. (A Windows console's Ctrl+C cannot be sent from here.)
TEST_F(RoomsCommand, WatchEndsWithZeroOnAnInterruptAndLetsGoOfTheFolder) {
  // Same set-up as command(), except that the test must signal the program while it runs, so it
  // cannot just read to the end.
  platform::ProcessOptions options;
  options.program = binary;
  options.args = {"watch", "--headless", "--dir", u8(program / "down")};
  options.working_folder = program.str();
  options.when_we_end = platform::WhenWeEnd::kKill;
  platform::Process process;
  ASSERT_TRUE(process.start(options));
  std::string output;
  char buffer[4096];
  // Reads until the summary for an empty list appears. A read of 0 means the output ended, which
  // stops the loop instead of spinning, and the assert below then reports what was printed.
  while (output.find("共 0 个直播间") == std::string::npos) {
    const std::size_t n = process.read_output(buffer, sizeof buffer);
    if (n == 0) break;
    output.append(buffer, n);
  }
  ASSERT_NE(output.find("共 0 个直播间，每个约每 120 秒检查一次"), std::string::npos) << output;
  // While the watch runs, it holds the lock, so a second hold must fail.
  EXPECT_FALSE(platform::InstanceLock::try_hold(u8(program / "data" / "watch.lock")).held());
  process.stop_gracefully();
  while (const std::size_t n = process.read_output(buffer, sizeof buffer)) output.append(buffer, n);
  // After the interrupt, the watch ends with 0, the saved list still says watching, and the lock
  // can be taken again.
  EXPECT_EQ(process.wait(60'000), 0) << output;
  EXPECT_TRUE(saved().watching);
  EXPECT_TRUE(platform::InstanceLock::try_hold(u8(program / "data" / "watch.lock")).held());
}
#endif

}  // namespace
}  // namespace qz::watch
