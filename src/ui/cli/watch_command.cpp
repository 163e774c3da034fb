/*
 * Runs the "watch" subcommand: checks its options, puts any given links on the room list through
 * the rooms command, then starts the application with a headless desktop and has its watch
 * subsystem record rooms until Ctrl+C. WatchRun starts the application, announces the window on
 * the UI thread, waits for the saved settings, sets and tests the download folder, and only then
 * starts watching. Every early return and the normal end pass through finish(), which stops the
 * subsystems.
 */
#include "ui/cli/watch_command.h"

#include <chrono>
#include <cstdio>
#include <optional>

#include "app/application.h"
#include "app/controls.h"
#include "app/watch_part.h"
#include "platform/fs.h"
#include "platform/interrupt.h"
#include "platform/paths.h"
#include "ui/cli/cli.h"
#include "ui/cli/rooms_command.h"
#include "ui/headless/headless_desktop.h"
#include "watch/room_identity.h"
#include "watch/shard.h"

namespace qz::ui {
namespace {

using namespace std::chrono_literals;

constexpr const char* kWatchUsage =
    "用法：\n"
    "  qiongzhi watch [<直播间分享链接>...] [--dir 目录] [--headless] [--shard K/N]\n"
    "      把给出的直播间加入列表，然后监视列表中开启的直播间，开播即录制；Ctrl+C 停止并保存。\n";

struct WatchOptions {
  std::vector<std::string> links;
  std::string dir;
  bool headless = false;
  std::string shard;  // empty: the setting watch_shard
  bool shard_given = false;
};

// Options and links may come in any order; a repeated --dir or --shard keeps the last value, and
// one with no value after it counts as an unknown option.
std::optional<WatchOptions> parse_watch_options(const std::vector<std::string>& args, std::string& error) {
  WatchOptions o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--headless") {
      o.headless = true;
    } else if ((a == "--dir" || a == "--shard") && i + 1 < args.size()) {
      (a == "--dir" ? o.dir : o.shard) = args[++i];
      // Marks that --shard was given, so an empty value is refused rather than read as "use the
      // setting".
      o.shard_given = o.shard_given || a == "--shard";
    } else if (a.rfind("--", 0) == 0) {
      error = "未知选项或缺少参数：" + a;
      return std::nullopt;
    } else {
      o.links.push_back(a);
    }
  }
  std::string why;
  // parse_shard's reason is shown when it gives one; otherwise the expected "K/N" form.
  if (o.shard_given && (o.shard.empty() || !watch::parse_shard(o.shard, why))) {
    error = "--shard：" + (why.empty() ? std::string("需要 K/N 的形式") : why);
    return std::nullopt;
  }
  // Every link is looked at before anything is written: a typo adds nothing.
  for (const std::string& link : o.links) {
    if (watch::room_identity(watch::link_in_text(link)).empty()) {
      error = "不是有效的链接（需要 http:// 或 https:// 开头）：" + link;
      return std::nullopt;
    }
  }
  return o;
}

class WatchRun {
 public:
  // Headless mode goes into the config before install, since the subsystems read the config as
  // they are made.
  WatchRun(const WatchOptions& o, const Installer& install) : options_(o) {
    desktop_.set_box_printer([](const app::MessageBoxRequest& box) {
      say(stderr, "【" + box.caption + "】" + box.text + "\n");
    });
    if (options_.headless) app_.context().config.browser_headless = true;
    install(app_);
  }

  int run() {
    if (!app_.start()) return kCliToolFailed;
    desktop_.run_on_ui([&] { app_.window_created(); });
    // The boxes are set after the saved settings, so an old folder never overwrites --dir.
    app_.wait_for_saved_settings(10s);
    if (const int code = use_folder(); code != kCliDone) return finish(code);
    // Without a watch subsystem among the installed parts, the run ends with kCliToolFailed.
    auto* part = dynamic_cast<app::WatchPart*>(app_.subsystem("watch"));
    if (!part) return finish(kCliToolFailed);
    // Events only: each recording's tool lines stay on its job, not on the console.
    part->set_line_sink([](const std::string& line) { say(stdout, line + "\n"); });
    // An empty shard leaves the choice to the setting watch_shard.
    const app::WatchStart started = part->start_watching(options_.shard);
    // Each refusal prints its message and maps to its exit code: another copy 7, bad shard 2, list
    // not saved 3.
    switch (started.outcome) {
      case app::WatchStart::Outcome::kWatching: break;
      case app::WatchStart::Outcome::kOtherCopy:
        say(stderr, started.message + "\n");
        return finish(kCliOtherCopy);
      case app::WatchStart::Outcome::kBadShard:
        say(stderr, started.message + "\n");
        return finish(kCliUsage);
      case app::WatchStart::Outcome::kCannotSave:
        say(stderr, started.message + "\n");
        return finish(kCliFolder);
    }
    say(stdout, "开始监视直播间。按 Ctrl+C 停止并保存文件。\n");
    // Counted since just before the program started: a Ctrl+C while it started counts too.
    platform::wait_for_interrupt(0, {});
    say(stdout, "正在停止并保存文件……\n");
    return finish(kCliDone);
  }

 private:
  // The download folder: --dir (from where the user stands) or the one saved in the settings.
  int use_folder() {
    // A relative --dir is taken from the current folder; an empty result means it cannot be
    // resolved, giving kCliFolder.
    if (!options_.dir.empty()) {
      const std::string given = platform::absolute_path(options_.dir);
      if (given.empty()) {
        say(stderr, "下载目录无法写入：" + options_.dir + "\n");
        return kCliFolder;
      }
      window_.set_text(app::kDownloadFolderBox, given);
    }
    const std::string folder = window_.text(app::kDownloadFolderBox);
    if (!folder_writable(folder)) {
      say(stderr, "下载目录无法写入：" + folder + "\n");
      return kCliFolder;
    }
    return kCliDone;
  }

  // Unlike the record command's finish, this prints no closing line.
  int finish(int code) {
    app_.stop_subsystems();  // every recording ends cleanly; "自动录制" stays as it is
    return code;
  }

  WatchOptions options_;
  app::WindowModel window_;
  HeadlessDesktop desktop_;
  // Declared after the window model and the desktop, so both exist before the application is built
  // and are still there while it is destroyed.
  app::Application app_{window_, desktop_, platform::program_folder()};
};

}  // namespace

int run_watch_command(const std::vector<std::string>& args, const Installer& install) {
  std::string error;
  const auto options = parse_watch_options(args, error);
  if (!options) {
    say(stderr, error + "\n\n" + kWatchUsage);
    return kCliUsage;
  }
  // Links are added before interrupts are caught and before the application starts; a failed add
  // (such as 3 when the list cannot be written) returns its code without watching.
  if (!options->links.empty()) {
    std::vector<std::string> add{"add"};
    add.insert(add.end(), options->links.begin(), options->links.end());
    if (const int code = run_rooms_command(add, platform::program_folder()); code != kCliDone) return code;
  }
  platform::catch_interrupts();
  WatchRun run(*options, install);
  return run.run();
}

}  // namespace qz::ui
