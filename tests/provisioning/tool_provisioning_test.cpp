/*
 * Tests how missing ffmpeg and ffplay are found, fetched and reported. Pure rules come first:
 * which files are missing for a given bitness, the progress text, and how a tool host becomes an
 * address. The fixture then points the context's tool host and CA file at a local maker server,
 * starts downloads under a fresh user and waits on each task. The tests then check the folder's
 * files, the display box text and the server's request log. They cover digests, redirects,
 * cut-short and absent files, the blank warning, the default download folder, PATH lookup on Linux
 * and, on Windows, a replay job run with the fetched ffmpeg.
 */
#include "provisioning/tool_provisioning.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "app/application.h"
#include "app/controls.h"
#include "fixtures/maker_server/maker_server.h"
#include "net/sha256.h"
#include "platform/fs.h"
#include "platform/os_info.h"
#include "net/file_downloader.h"
#include "record/install.h"
#include "record/media_fixture.h"
#include "record/recording_jobs.h"
#include "support/temp_folder.h"
#include "ui/headless/headless_desktop.h"

namespace qz::provisioning {
namespace {

using namespace std::chrono_literals;

// Each test takes task numbers from a list of its own, as a fresh program start would.
std::string fresh_user() {
  // The counter is static and atomic, so every call, on any thread, yields a name no earlier call
  // gave; that user's task numbers then start at 1, which is why the tests can expect {1, 2}.
  static std::atomic<int> n{0};
  return "provisioning-test-" + std::to_string(++n);
}

std::string pattern(std::uint64_t size) {
  // Fills `size` bytes from offset 0 with the same generator the maker server serves its files
  // with, so a whole download compares equal to this string.
  std::string bytes(size, '\0');
  test::pattern_bytes(0, bytes.data(), bytes.size());
  return bytes;
}

TEST(ToolProvisioningRules, MissingToolsAndTheirSourcesByBitness) {
  struct Case {
    bool ffmpeg_there, ffplay_there, windows_64bit;
    // The downloads come in order, ffmpeg before ffplay: 64-bit Windows takes the plain source
    // names and 32-bit takes the names ending in 32, and in every case the targets are ffm.exe and
    // ffplay.exe.
    std::vector<std::pair<std::string, std::string>> expected;  // source, target file name
  } cases[] = {
      {true, true, false, {}},
      {true, true, true, {}},
      {false, false, true, {{"/tool/ffmpeg.exe", "ffm.exe"}, {"/tool/ffplay.exe", "ffplay.exe"}}},
      {false, false, false, {{"/tool/ffmpeg32.exe", "ffm.exe"}, {"/tool/ffplay32.exe", "ffplay.exe"}}},
      {true, false, false, {{"/tool/ffplay32.exe", "ffplay.exe"}}},
      {false, true, true, {{"/tool/ffmpeg.exe", "ffm.exe"}}},
  };
  for (const Case& c : cases) {
    // Each case gets its own folder and context, so files written by one case do not mark tools
    // present in the next.
    test::TempFolder folder;
    app::WindowModel window;
    ui::HeadlessDesktop desktop;
    app::Context ctx{window, desktop, folder.str()};
    // Any file of the name counts, whatever it holds.
    if (c.ffmpeg_there) test::write_bytes(folder / "ffm.exe", "");
    if (c.ffplay_there) test::write_bytes(folder / "ffplay.exe", "x");
    const auto downloads = missing_tool_downloads(ctx, c.windows_64bit);
    ASSERT_EQ(downloads.size(), c.expected.size());
    for (std::size_t i = 0; i < downloads.size(); ++i) {
      EXPECT_EQ(downloads[i].source_path, c.expected[i].first);
      // Each target is the context's folder joined with the file name.
      EXPECT_EQ(downloads[i].target, platform::join_path(folder.str(), c.expected[i].second));
    }
  }
}

TEST(ToolProvisioningRules, ProgressText) {
  // After the percentage, every text goes on with the percent sign, padding, two line breaks and a
  // fixed notice.
  const std::string tail = "%    \r\n\r\n组件缺失，请在下载完成组件后，再开始下载直播";
  struct Case {
    int task;
    std::int64_t total, downloaded;
    std::string text;
  } cases[] = {
      {1, 1048576, 524288, "1:已完成524288/1048576\r\n进度：50" + tail},
      {2, 3, 1, "2:已完成1/3\r\n进度：33.33333333333" + tail},
      {1, 8, 3, "1:已完成3/8\r\n进度：37.5" + tail},
      {2, 2097153, 2097153, "2:已完成2097153/2097153\r\n进度：100" + tail},
      {1, 0, 0, "1:已完成0/0\r\n进度：0" + tail},  // the report of a failed download
  };
  // The percentage is downloaded/total*100 with no trailing zeros: 524288 of 1048576 gives 50, 3
  // of 8 gives 37.5, 1 of 3 gives 33.33333333333, and a total of 0 gives 0.
  for (const Case& c : cases) EXPECT_EQ(tool_progress_text(c.task, c.total, c.downloaded), c.text);
}

struct ProvisioningFixture : ::testing::Test {
  test::MakerServer server;
  test::TempFolder folder;
  app::WindowModel window;
  ui::HeadlessDesktop desktop;
  app::Context ctx{window, desktop, folder.str()};
  // Each fixture draws its own user, so its tasks are numbered from 1 and its task counts are not
  // mixed with another test's.
  std::string user = fresh_user();

  void SetUp() override {
    // These must be set before any download starts, so that every request goes to the local server
    // and its certificate is checked against that server's CA.
    ctx.config.tool_host = server.tool_host();
    ctx.config.ca_file = server.ca_file();
  }
  void wait_for(const std::vector<int>& tasks) {
    // A task number of 0 or below is not waited on, because a download that never started is
    // reported as -1.
    for (int task : tasks)
      if (task > 0) ASSERT_TRUE(net::FileDownloader{}.Wait(user, task, 60000));
  }
  std::vector<std::string> folder_files() const {
    std::vector<std::string> names;
    // Names only, in directory order; callers sort before comparing.
    for (const auto& e : std::filesystem::directory_iterator(folder.path())) names.push_back(test::u8(e.path().filename()));
    return names;
  }
};

TEST_F(ProvisioningFixture, MissingToolsArriveWholeWithTheirProgressShown) {
  std::vector<std::string> shown;
  std::mutex shown_mutex;
  struct Recorder final : app::WindowObserver {
    app::WindowModel* window;
    std::vector<std::string>* shown;
    std::mutex* mutex;
    // Keeps only text changes of the display box and records the box's whole text at that moment,
    // so shown holds each report in the order it appeared; the lock keeps appends from overlapping
    // if changes arrive from more than one thread.
    void control_changed(const app::ControlChange& change) override {
      if (change.what != app::ControlChange::What::Text || change.name != app::kDisplayBox) return;
      std::lock_guard lock(*mutex);
      shown->push_back(window->text(app::kDisplayBox));
    }
  } recorder;
  recorder.window = &window;
  recorder.shown = &shown;
  recorder.mutex = &shown_mutex;
  window.set_observer(&recorder);

  // Both tools are missing and 64-bit is asked for, so the sources are /tool/ffmpeg.exe and
  // /tool/ffplay.exe, started as tasks 1 and 2 in that order.
  const auto tasks = start_tool_downloads(ctx, missing_tool_downloads(ctx, true), user);
  EXPECT_EQ(tasks, (std::vector<int>{1, 2}));
  wait_for(tasks);
  // The observer is detached once the tasks are done, before recorder, a local, goes out of scope.
  window.set_observer(nullptr);

  EXPECT_TRUE(test::read_bytes(folder / "ffm.exe") == pattern(test::MakerServer::kFfmpegSize));
  EXPECT_TRUE(test::read_bytes(folder / "ffplay.exe") == pattern(test::MakerServer::kFfplaySize));
  // Only the two tools are left in the folder: no temporary files.
  auto files = folder_files();
  std::sort(files.begin(), files.end());
  // Sorting makes the check independent of directory order; a leftover part file under any other
  // name would show up here.
  EXPECT_EQ(files, (std::vector<std::string>{"ffm.exe", "ffplay.exe"}));

  ASSERT_FALSE(shown.empty());
  // The first report is the notice that tools are downloading, ahead of any progress.
  EXPECT_EQ(shown.front(), kToolsDownloadingText);
  const std::string ffmpeg_done = tool_progress_text(1, test::MakerServer::kFfmpegSize, test::MakerServer::kFfmpegSize);
  const std::string ffplay_done = tool_progress_text(2, test::MakerServer::kFfplaySize, test::MakerServer::kFfplaySize);
  EXPECT_NE(std::find(shown.begin(), shown.end(), ffmpeg_done), shown.end());
  EXPECT_NE(std::find(shown.begin(), shown.end(), ffplay_done), shown.end());
  // A report of task 1 short of 100% shows that progress appears along the way, not only at the
  // end.
  EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](const std::string& s) {
    return s.rfind("1:已完成", 0) == 0 && s.find("进度：100%") == std::string::npos;
  })) << "a report before the end";
  // Three parts at most for each tool.
  EXPECT_LE(server.http().max_in_flight(), 6);
}

TEST_F(ProvisioningFixture, OnlyFfplayMissingIsTaskOne) {
  // A non-empty ffm.exe marks ffmpeg present, and its content must survive untouched.
  test::write_bytes(folder / "ffm.exe", "present");
  const auto tasks = start_tool_downloads(ctx, missing_tool_downloads(ctx, false), user);
  // With only ffplay missing, it is the single task, numbered 1, and on 32-bit its source is
  // /tool/ffplay32.exe.
  EXPECT_EQ(tasks, (std::vector<int>{1}));
  wait_for(tasks);
  EXPECT_EQ(test::read_bytes(folder / "ffm.exe"), "present");
  EXPECT_TRUE(test::read_bytes(folder / "ffplay.exe") == pattern(test::MakerServer::kFfplay32Size));
  EXPECT_EQ(server.http().request_count("/tool/ffmpeg32.exe"), 0);
  // The box ends on the last progress report, at the full size of the 32-bit ffplay.
  EXPECT_EQ(window.text(app::kDisplayBox),
            tool_progress_text(1, test::MakerServer::kFfplay32Size, test::MakerServer::kFfplay32Size));
}

TEST_F(ProvisioningFixture, AToolThatDoesNotArriveWholeLeavesNoFile) {
  test::FileOptions dropping;
  // The server cuts the connection after 300000 of the 3 MiB, so the download ends short.
  dropping.drop_after = 300000;
  server.http().serve_file("/tool/broken.exe", 3 * 1048576, test::pattern_bytes, dropping);
  const std::vector<ToolDownload> downloads = {
      {"/tool/nowhere.exe", platform::join_path(folder.str(), "ffm.exe")},     // 404
      {"/tool/broken.exe", platform::join_path(folder.str(), "ffplay.exe")},  // cut short
  };
  const auto tasks = start_tool_downloads(ctx, downloads, user);
  ASSERT_EQ(tasks.size(), 2u);
  // The 404 source yields no task, -1, while the cut-short one is started and fails later.
  EXPECT_EQ(tasks[0], -1);
  wait_for(tasks);
  // Neither target nor any partial file remains.
  EXPECT_TRUE(folder_files().empty());
  // The next start finds both missing again.
  EXPECT_EQ(missing_tool_downloads(ctx, false).size(), 2u);
  // Both failures are named, whichever way each failed (no start, a failed report), and say
  // what to do; neither is overwritten.
  EXPECT_EQ(window.text(app::kDisplayBox),
            tool_failed_text("ffm.exe", false) + "\r\n" + tool_failed_text("ffplay.exe", false));
  EXPECT_NE(window.text(app::kDisplayBox).find("请把 ffm.exe 和 ffplay.exe 放到程序目录"), std::string::npos);
}

TEST(ToolProvisioningRules, ToolAddressIsHttpsUnlessTheHostNamesItsScheme) {
  struct Case {
    const char* host;
    const char* address;
  } cases[] = {
      {"tools.maker.invalid", "https://tools.maker.invalid/tool/ffmpeg32.exe"},
      {"127.0.0.1:8443", "https://127.0.0.1:8443/tool/ffmpeg32.exe"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/tool/ffmpeg32.exe"},
      {"HTTP://127.0.0.1:8080/", "HTTP://127.0.0.1:8080/tool/ffmpeg32.exe"},
      {"https://tools.maker.invalid/", "https://tools.maker.invalid/tool/ffmpeg32.exe"},
  };
  for (const Case& c : cases) EXPECT_EQ(tool_address(c.host, "/tool/ffmpeg32.exe"), c.address) << c.host;
}

// What the tool server says beside a tool decides whether it may land: a matching digest or none
// (404) lets it in; a digest that differs, one that cannot be read, or a server that cannot be
// trusted leaves no tool and names it.
TEST_F(ProvisioningFixture, ToolsArriveOnlyOverVerifiedHttpsAndOnlyWhenTheirDigestMatches) {
  // The body the server gives for /tool/ffplay32.exe, the 32-bit ffplay each case fetches.
  const std::string good = pattern(test::MakerServer::kFfplay32Size);
  struct Case {
    const char* name;
    std::string tool_host;
    // digest_status and digest are what /tool/ffplay32.exe.sha256 answers; a bare hex digest and
    // one followed by two spaces and the file name both match, as the first and last cases show.
    int digest_status;
    std::string digest;
    bool arrives;
    // Selects the failure text for a digest that differs; only a readable but different digest
    // sets it.
    bool mismatch;
  } cases[] = {
      {"digest matches", server.tool_host(), 200, net::sha256_hex(good) + "  ffplay32.exe\n", true, false},
      {"no digest offered", server.tool_host(), 404, "", true, false},
      {"digest differs", server.tool_host(), 200, net::sha256_hex("another program"), false, true},
      {"digest unreadable", server.tool_host(), 200, "not a digest", false, false},
      {"digest server fails", server.tool_host(), 500, "", false, false},
      // The tool server speaks plain http where https is configured: refused at the handshake.
      {"plain server for https", "127.0.0.1:" + std::to_string(server.http().port()), 404, "", false, false},
      // The user named a plain local server: no certificate, the digest still holds.
      {"explicit http", server.plain_url(), 200, net::sha256_hex(good), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with only ffplay missing: its target is removed and ffm.exe rewritten.
    std::filesystem::remove(folder / "ffplay.exe");
    test::write_bytes(folder / "ffm.exe", "present");
    const int status = c.digest_status;
    const std::string digest = c.digest;
    // The digest route is replaced for each case; status and digest are captured by value, so the
    // handler does not refer to the loop's case.
    server.http().route("/tool/ffplay32.exe.sha256", [status, digest](const test::HttpRequest&) {
      return test::HttpResponse{status, {}, digest};
    });
    ctx.config.tool_host = c.tool_host;
    // The box is cleared so that the failure check sees only this case's text.
    window.set_text(app::kDisplayBox, "");
    const auto tasks = start_tool_downloads(ctx, missing_tool_downloads(ctx, false), user);
    wait_for(tasks);
    EXPECT_EQ(std::filesystem::exists(folder / "ffplay.exe"), c.arrives);
    if (c.arrives) EXPECT_TRUE(test::read_bytes(folder / "ffplay.exe") == good);
    auto files = folder_files();
    std::sort(files.begin(), files.end());
    const std::vector<std::string> expected =
        c.arrives ? std::vector<std::string>{"ffm.exe", "ffplay.exe"} : std::vector<std::string>{"ffm.exe"};
    EXPECT_EQ(files, expected);
    if (!c.arrives) EXPECT_EQ(window.text(app::kDisplayBox), tool_failed_text("ffplay.exe", c.mismatch));
  }
}

// A tool server may send the download on over https; never down to plain http (whose server is
// not even asked), and not round without end.
TEST_F(ProvisioningFixture, ToolRedirectsAreFollowedOnlyOverHttpsAndOnlySoFar) {
  // The moved copy is served with the same generator, so a followed redirect yields the expected
  // bytes.
  server.http().serve_file("/tool/moved/ffplay32.exe", test::MakerServer::kFfplay32Size, test::pattern_bytes);
  // A redirect to itself, which never ends if followed, so the download must give up after a
  // limited number of hops.
  server.http().route("/tool/round", [](const test::HttpRequest&) {
    return test::HttpResponse{302, {{"Location", "/tool/round"}}, ""};
  });
  struct Case {
    const char* name;
    std::string location;
    bool arrives;
  } cases[] = {
      {"on over https", "/tool/moved/ffplay32.exe", true},  // relative: the same https server
      {"down to plain http", server.plain_url() + "/tool/ffplay.exe", false},
      {"round without end", "/tool/round", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(folder / "ffplay.exe");
    test::write_bytes(folder / "ffm.exe", "present");
    const std::string location = c.location;
    // Each case replaces the route for the 32-bit ffplay with a 302 to that case's location.
    server.http().route("/tool/ffplay32.exe", [location](const test::HttpRequest&) {
      return test::HttpResponse{302, {{"Location", location}}, ""};
    });
    window.set_text(app::kDisplayBox, "");
    const auto tasks = start_tool_downloads(ctx, missing_tool_downloads(ctx, false), user);
    wait_for(tasks);
    EXPECT_EQ(std::filesystem::exists(folder / "ffplay.exe"), c.arrives);
    if (c.arrives) EXPECT_TRUE(test::read_bytes(folder / "ffplay.exe") == pattern(test::MakerServer::kFfplay32Size));
    else EXPECT_EQ(window.text(app::kDisplayBox), tool_failed_text("ffplay.exe", false));
    // The plain http location is never requested in any case, not even to be refused.
    EXPECT_EQ(server.http().request_count("/tool/ffplay.exe"), 0);
  }
}

TEST_F(ProvisioningFixture, BlankWarningOncePerStartAndTheDownloadFolderDefault) {
  struct Case {
    const char* folder_name;
    int boxes;
  } cases[] = {{"程序 目录", 1}, {"程序目录", 0}};
  for (const Case& c : cases) {
    // Each case has a program folder of its own name: the one containing a space draws one message
    // box, and the one without draws none.
    test::TempFolder program{c.folder_name};
    app::WindowModel w;
    ui::HeadlessDesktop d;
    app::Context start{w, d, program.str()};
    // Tools in place, so this start downloads nothing.
    test::write_bytes(program / "ffm.exe", "x");
    test::write_bytes(program / "ffplay.exe", "x");
    test::write_bytes(program / "ffplay", "x");
    provision_tools(start, user);
    const auto boxes = d.shown_boxes();
    // Only this start's boxes are counted, since each case builds its own desktop.
    ASSERT_EQ(boxes.size(), static_cast<std::size_t>(c.boxes)) << c.folder_name;
    if (c.boxes) {
      EXPECT_EQ(boxes[0].text, kBlankWarning);
      EXPECT_EQ(boxes[0].caption, "信息：");
      EXPECT_EQ(boxes[0].buttons, app::MessageButtons::Ok);
    }
    // With the box empty, the download folder defaults to down under the program folder, and that
    // folder is created.
    EXPECT_EQ(w.text("编辑框_下载目录"), platform::join_path(program.str(), "down"));
    EXPECT_TRUE(std::filesystem::is_directory(program / "down"));
  }
  // A download folder the settings gave is kept.
  window.set_text("编辑框_下载目录", "E:\\videos");
  test::write_bytes(folder / "ffm.exe", "x");
  test::write_bytes(folder / "ffplay.exe", "x");
  test::write_bytes(folder / "ffplay", "x");
  // The shared context runs with a download folder already in its box, and provisioning leaves it
  // as it is.
  provision_tools(ctx, user);
  EXPECT_EQ(window.text("编辑框_下载目录"), "E:\\videos");
  EXPECT_EQ(window.text(app::kDisplayBox), "");  // both tools there: the box is not touched
  // No task was started for this test's user.
  EXPECT_EQ(net::FileDownloader{}.TaskCount(user), 0);
}

#ifndef _WIN32
// Linux takes the tools from the program folder or PATH and downloads nothing.
TEST_F(ProvisioningFixture, LinuxNamesTheToolsNeitherTheFolderNorPathHas) {
  test::TempFolder empty_path{"空"};
  // PATH is saved and then pointed at an empty folder, so that only the program folder can supply
  // the tools; it is restored after the cases.
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", empty_path.str().c_str(), 1);
  struct Case {
    bool ffmpeg_in_folder, ffplay_in_folder;
    std::string text;
  } cases[] = {
      {false, false, "ffmpeg、ffplay"},
      {true, false, "ffplay"},
      {false, true, "ffmpeg"},
      {true, true, ""},
  };
  for (const Case& c : cases) {
    // Both names are removed first, so each case starts with neither tool in the folder.
    std::filesystem::remove(folder / "ffmpeg");
    std::filesystem::remove(folder / "ffplay");
    if (c.ffmpeg_in_folder) test::write_bytes(folder / "ffmpeg", "x");
    if (c.ffplay_in_folder) test::write_bytes(folder / "ffplay", "x");
    window.set_text(app::kDisplayBox, "");
    provision_tools(ctx, user);
    const std::string shown = window.text(app::kDisplayBox);
    if (c.text.empty()) {
      EXPECT_EQ(shown, "");
    } else {
      EXPECT_EQ(shown.rfind("组件缺失：", 0), 0u) << shown;
      // The message starts with its fixed prefix and names exactly the missing tools, joined by 、
      // when both are missing.
      EXPECT_NE(shown.find("找不到 " + c.text + "，"), std::string::npos) << shown;
    }
  }
  ::setenv("PATH", old_path.c_str(), 1);
  // With PATH back, this machine's ffmpeg and ffplay count (when it has them).
  if (platform::find_on_search_path("ffmpeg") && platform::find_on_search_path("ffplay")) {
    // Only the folder copies are removed, so the tools can now come only from the restored PATH.
    std::filesystem::remove(folder / "ffmpeg");
    std::filesystem::remove(folder / "ffplay");
    window.set_text(app::kDisplayBox, "");
    provision_tools(ctx, user);
    EXPECT_EQ(window.text(app::kDisplayBox), "");
  }
  EXPECT_EQ(net::FileDownloader{}.TaskCount(user), 0);
  // Nothing on Linux reaches the tool server.
  EXPECT_TRUE(server.http().requests().empty());
}
#endif

#ifdef _WIN32
// The whole road on Windows: the created handler's provisioning thread fetches the ffmpeg of the
// system's width (a 32-bit prefix has no WOW64, a 64-bit one has) from the tool server, and the
// replay job then runs that ffm.exe. The fixture ffmpeg has the width of the prefix's system.
TEST_F(ProvisioningFixture, ProvisionedFfmpegIsTheOneTheReplayJobRuns) {
  // Skipped without a Windows ffmpeg fixture; its bytes are what the server offers as the tool of
  // this system's width.
  const std::string ffmpeg = test::test_ffmpeg();
  if (ffmpeg.empty()) GTEST_SKIP() << "no Windows ffmpeg fixture";
  const bool windows_64bit = platform::is_64bit_windows();
  server.serve_tool_file(windows_64bit ? "/tool/ffmpeg.exe" : "/tool/ffmpeg32.exe",
                         test::read_bytes(test::from_u8(ffmpeg)));
  // ffplay is present, so only ffmpeg is fetched and the ffplay source is never requested.
  test::write_bytes(folder / "ffplay.exe", "present");
  app::Application application(window, desktop, folder.str());
  application.context().config.tool_host = server.tool_host();
  application.context().config.ca_file = server.ca_file();
  record::install(application);
  install_tool_provisioning(application);
  // Window creation runs on the UI thread, where the handlers installed above respond to it.
  desktop.run_on_ui([&] { application.window_created(); });
  // The tool appears only whole, under its final name.
  ASSERT_TRUE(ui::HeadlessDesktop::wait_until([&] { return std::filesystem::exists(folder / "ffm.exe"); }, 120s))
      << window.text(app::kDisplayBox);
  // Waiting on task 1 of the provisioning user makes sure the download is finished before its
  // bytes are compared.
  ASSERT_TRUE(net::FileDownloader{}.Wait(kProvisioningUser, 1, 30000));
  EXPECT_TRUE(test::read_bytes(folder / "ffm.exe") == test::read_bytes(test::from_u8(ffmpeg)));
  EXPECT_EQ(server.http().request_count(windows_64bit ? "/tool/ffplay.exe" : "/tool/ffplay32.exe"), 0);

  test::HttpServer media;
  // A three-second VOD is made with the fixture ffmpeg and served locally.
  ASSERT_TRUE(test::serve_vod(media, ffmpeg, folder / "vod", 3));
  window.set_text("编辑框_回放url", media.base_url() + "/vod/index.m3u8");
  desktop.run_on_ui([&] { window.click(record::kReplayButton); });
  ASSERT_TRUE(ui::HeadlessDesktop::wait_until(
      [&] { return window.text(app::kDisplayBox).find("任务完成") != std::string::npos; }, 120s))
      << window.text(app::kDisplayBox);
  // The replay is saved as huifang_1.mp4 in the download folder, and its playable length should be
  // the source's three seconds, give or take one.
  const auto seconds = test::playable_duration(ffmpeg, platform::join_path(window.text("编辑框_下载目录"), "huifang_1.mp4"));
  ASSERT_TRUE(seconds);
  EXPECT_NEAR(*seconds, 3.0, 1.0);
}
#endif

}  // namespace
}  // namespace qz::provisioning
