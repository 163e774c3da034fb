/*
 * Puts the capture subsystem into the application. Parts builds the browser automation, the shared
 * capture state, the request handler, the browser control and the room looker from the config.
 * CaptureSubsystem hands the app's start, window, stop and join calls to those parts, and answers
 * room looks through the looker. The click handlers hold Parts only weakly, while a look under way
 * holds it strongly.
 */
#include "capture/install.h"

#include <memory>

#include "app/browser_part.h"
#include "capture/browser_control.h"
#include "capture/loader.h"
#include "capture/request_rules.h"
#include "capture/room_look.h"
#include "capture/stream_capture.h"
#include "platform/system.h"

namespace qz::capture {

namespace {

// Splits browser_flags at single spaces and drops the empty pieces that repeated spaces leave:
// "--a  --b" gives end 3 ("--a"), then end 4 == start 4 (skipped), then end 8 ("--b").
AutomationOptions options_from(const app::Config& config) {
  AutomationOptions options;
  std::size_t start = 0;
  const std::string& flags = config.browser_flags;
  while (start < flags.size()) {
    std::size_t end = flags.find(' ', start);
    if (end == std::string::npos) end = flags.size();
    if (end > start) options.browser_flags.push_back(flags.substr(start, end - start));
    start = end + 1;
  }
  options.headless = config.browser_headless;
  options.fallback_port = config.browser_port;
  options.browser_path = config.browser_path;
  // The dashboard marker is the same one StreamCapture's examiner is built with.
  options.body_markers = {"liveplay", dashboard_marker(config.live_host)};
  return options;
}

// Everything of the capture subsystem. Shared with the click handlers, which hold it weakly.
struct Parts {
  // Members are initialised in declaration order, so automation and state exist before capture and
  // control take references to them.
  explicit Parts(app::Context& ctx)
      : automation(options_from(ctx.config)),
        capture(ctx, automation, state),
        control(ctx, automation, state, capture),
        looker(automation) {}

  Automation automation;
  CaptureState state;
  StreamCapture capture;
  BrowserControl control;
  RoomLooker looker;
};

class CaptureSubsystem final : public app::Subsystem, public app::BrowserPart {
 public:
  // Parts is shared so a look under way and the click handlers can outlive or survive this object
  // without dangling.
  explicit CaptureSubsystem(app::Context& ctx) : ctx_(ctx), parts_(std::make_shared<Parts>(ctx)) {}
  ~CaptureSubsystem() override {
    request_stop();
    join();
  }

  std::string_view name() const override { return "capture"; }
  bool start() override {
    // Start fails exactly when load_automation fails; the admin flag is passed through to it.
    return load_automation(ctx_, parts_->automation, platform::running_as_admin());
  }
  void window_created() override { parts_->control.browser_initialisation(); }

  // Event delivery stops first, so no handler runs once the workers and the lock go away; the
  // browser work under way gives up when the component shuts down, so closing waits a few
  // seconds at most.
  void request_stop() override {
    parts_->automation.stop_events();
    parts_->control.request_stop();
    parts_->capture.request_stop();
  }
  void join() override {
    // The automation shuts down before the joins, so workers blocked in browser calls return and
    // the joins finish.
    parts_->automation.shutdown();
    parts_->control.join();
    parts_->capture.join();
  }

  void open_replay_page(const std::string& address) override { parts_->control.open_replay_page(address); }
  app::RoomLook look_at_room(const std::string& link, std::chrono::milliseconds limit,
                             std::stop_token stop) override {
    const std::shared_ptr<Parts> parts = parts_;  // a look under way keeps what it uses
    // Without a chosen browser the look fails at once with the no_browser text and the looker is
    // never used.
    if (!parts->control.browser_chosen()) {
      app::RoomLook look;
      look.why = browser_failure_text({BrowserProblem::no_browser, {}});
      return look;
    }
    return parts->looker.look(link, limit, std::move(stop));
  }

  void register_clicks() {
    std::weak_ptr<Parts> weak = parts_;
    // Each handler keeps only the weak pointer, so a click after Parts is freed does nothing.
    auto on = [this, weak](const char* button, void (BrowserControl::*action)()) {
      ctx_.window.on_click(button, [weak, action] {
        if (auto p = weak.lock()) (p->control.*action)();
      });
    };
    on(app::kOpenLiveRoomButton, &BrowserControl::open_live_room);
    on(app::kOpenReplayButton, &BrowserControl::open_replay_list);
    on(app::kConnectBrowserButton, &BrowserControl::connect_running_browser);
    on(app::kManualInitButton, &BrowserControl::manual_initialisation);
  }

 private:
  app::Context& ctx_;
  std::shared_ptr<Parts> parts_;
};

}  // namespace

void install(app::Application& app) {
  auto part = std::make_unique<CaptureSubsystem>(app.context());
  CaptureSubsystem& added = *part;
  // The reference is taken before the move, which empties `part`; clicks are wired only when the
  // app accepted the subsystem.
  if (app.add(std::move(part))) added.register_clicks();
}

}  // namespace qz::capture
