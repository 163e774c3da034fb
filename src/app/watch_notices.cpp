/*
 * Turns watch events into one-line desktop notices and attaches that to the watch part.
 * watch_notice_text gives the text for a room going live or a recording ending, and nothing for
 * failing checks. notify_watch_events adds one event sink that shows those texts, only when a
 * watch part exists and notify is on.
 */
#include "app/watch_notices.h"

#include "app/identity.h"

namespace qz::app {
namespace {

std::string file_name_of(const std::string& path) {
  // Both separators are accepted, so Windows and Unix paths alike give the bare file name.
  const std::size_t sep = path.find_last_of("\\/");
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

std::string ended_text(const WatchEvent& event) {
  const std::string label = "【" + event.room + "】";
  if (event.files.empty()) return label + "录制结束，没有可播放的文件";
  std::string text = label + "录制结束：" + file_name_of(event.files.front().file);
  // A balloon holds a line or two: the first file names the recording, the folder holds the rest.
  if (event.files.size() > 1) text += " 等 " + std::to_string(event.files.size()) + " 个文件";
  return text;
}

}  // namespace

std::optional<std::string> watch_notice_text(const WatchEvent& event) {
  switch (event.kind) {
    case WatchEvent::Kind::kLive: return "【" + event.room + "】开播了，开始录制";
    case WatchEvent::Kind::kRecordingEnded: return ended_text(event);
    case WatchEvent::Kind::kChecksFailing: break;
  }
  return std::nullopt;
}

void notify_watch_events(Application& app) {
  Context& ctx = app.context();
  auto* part = dynamic_cast<WatchPart*>(app.subsystem("watch"));
  // Without a watch part, or with notify off, no sink is added and no notice is ever shown.
  if (!part || !ctx.config.notify) return;
  // The sink runs on the watching's threads, which show_notice allows from any thread. The desktop
  // is captured by reference, so it must outlive the watching.
  part->add_event_sink([&desktop = ctx.desktop](const WatchEvent& event) {
    if (const auto text = watch_notice_text(event)) desktop.show_notice(kTitle, *text);
  });
}

}  // namespace qz::app
