// Private pages: pages of the program's own browser that the user never sees and the page
// callback never hears of, each with listeners of its own (a watched room's check).
#include "capture/automation.h"
#include "capture/automation_internals.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace qz::capture {

using nlohmann::json;
using namespace std::chrono_literals;

Automation::PrivatePage Automation::open_private_page(const std::string& address, const StartRecord& record,
                                                      PrivatePageEvents events) {
  PrivatePage opened;
  auto link = own_browser();
  if (!link) {
    opened.failure = last_failure();
    // A browser that went away and cannot start again is tried again only after the spacing,
    // counted from this try.
    std::lock_guard lock(mutex_);
    if (own_lost_at_) own_lost_at_ = std::chrono::steady_clock::now();
    return opened;
  }
  // In a browser with windows a background tab: it never comes to the front, nor takes the focus.
  auto created = link->client->call("Target.createTarget", {{"url", "about:blank"}, {"background", true}});
  if (!created.ok) {
    log("Target.createTarget: " + created.error);
    return opened;
  }
  const std::string target = text_field(created.result, "targetId");
  std::shared_ptr<Page> page = wait_for_target(link, target, options_.page_report_wait);
  if (!page) {
    link->client->call("Target.closeTarget", {{"targetId", target}});
    return opened;
  }
  auto shared = std::make_shared<const PrivatePageEvents>(std::move(events));
  {
    std::lock_guard lock(mutex_);
    if (next_private_ == std::numeric_limits<PageHandle>::min()) next_private_ = 0;  // after two billion pages
    opened.handle = --next_private_;
    page->handle = opened.handle;
    page->hidden = true;
    page->root = opened.handle;
    page->events = shared;
    pages_[opened.handle] = page;
  }
  {
    std::lock_guard lock(page->mutex);
    page->user_agent = record.user_agent;
    page->handler = shared->on_request;
    page->network_enabled = true;
  }
  DevToolsClient& client = *link->client;
  apply_agent(page, page->session_id, record.user_agent);
  client.call("Network.enable", json::object(), page->session_id);
  client.call("Page.enable", json::object(), page->session_id);  // for its load event
  auto navigated = client.call("Page.navigate", {{"url", address}}, page->session_id);
  opened.load_error = navigated.ok ? text_field(navigated.result, "errorText") : navigated.error;
  return opened;
}

std::vector<std::shared_ptr<Automation::Page>> Automation::private_family(PageHandle root) {
  std::vector<std::shared_ptr<Page>> family;
  std::lock_guard lock(mutex_);
  if (auto it = pages_.find(root); it != pages_.end()) {
    family.push_back(it->second);
    pages_.erase(it);
  }
  for (const auto& page : live_pages_)
    if (page->hidden && page->root == root && std::find(family.begin(), family.end(), page) == family.end())
      family.push_back(page);
  for (const auto& page : family) page->events = nullptr;  // nothing more is told
  return family;
}

void Automation::close_private_page(PageHandle root) {
  if (root >= 0) return;
  std::vector<std::shared_ptr<Page>> open = private_family(root), forget;
  for (const auto& page : open) {
    std::lock_guard lock(page->mutex);
    page->handler = nullptr;
  }
  // The browser tells of each page's end, and the page is forgotten with it. A page closed while
  // its first navigation is still under way stays open, though the browser says it closed: it
  // is asked again until its end is told.
  for (int attempt = 0; attempt < 5 && !open.empty(); ++attempt) {
    for (auto it = open.begin(); it != open.end();) {
      const auto& page = *it;
      if (!page->closed && page->link->client->call("Target.closeTarget", {{"targetId", page->target_id}}, {}, 5s).ok) {
        ++it;
        continue;
      }
      forget.push_back(page);  // its browser is gone
      it = open.erase(it);
    }
    std::unique_lock lock(mutex_);
    const auto all_closed = [&] {
      return std::all_of(open.begin(), open.end(), [](const std::shared_ptr<Page>& page) { return page->closed.load(); });
    };
    pages_cv_.wait_for(lock, stopping_.get_token(), 1s, all_closed);
    std::erase_if(open, [](const std::shared_ptr<Page>& page) { return page->closed.load(); });
    if (stopping_.stop_requested()) break;
  }
  if (!open.empty()) log("browser: a private page does not close; it is forgotten");
  forget.insert(forget.end(), open.begin(), open.end());
  if (forget.empty()) return;
  std::lock_guard lock(mutex_);
  std::erase_if(live_pages_, [&](const std::shared_ptr<Page>& page) {
    return std::find(forget.begin(), forget.end(), page) != forget.end();
  });
}

std::optional<std::string> Automation::evaluate_text(PageHandle handle, const std::string& expression) {
  auto page = find_page(handle);
  if (!page || page->closed) return std::nullopt;
  auto reply = page->link->client->call(
      "Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}}, page->session_id, 10s);
  if (!reply.ok || reply.result.contains("exceptionDetails")) return std::nullopt;
  const json& result = object_field(reply.result, "result");
  if (text_field(result, "type") != "string") return std::nullopt;
  return text_field(result, "value");
}

void Automation::on_private_news(const std::shared_ptr<Page>& page, const DevToolsEvent& event) {
  std::shared_ptr<const PrivatePageEvents> events;
  {
    std::lock_guard lock(mutex_);
    if (!page->hidden || page->handle != page->root) return;  // only the private page's own
    events = page->events;
  }
  // A frame's session, or a frame of the page's own site (same session, another frame id).
  if (!events || event.session_id != page->session_id) return;
  if (event.method == "Page.loadEventFired") {
    if (events->on_load) events->on_load();
    return;
  }
  // The top frame's id is its target's.
  if (text_field(event.params, "type") != "Document" || text_field(event.params, "frameId") != page->target_id) return;
  const json& response = object_field(event.params, "response");
  const auto status = response.find("status");
  const int code = status != response.end() && status->is_number() ? static_cast<int>(status->get<double>()) : 0;
  if (events->on_document) events->on_document(code, text_field(response, "url"));
}

std::size_t Automation::private_page_count() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(live_pages_.begin(), live_pages_.end(),
                                                [](const std::shared_ptr<Page>& page) { return page->hidden; }));
}

std::optional<std::chrono::steady_clock::time_point> Automation::own_browser_lost_at() const {
  std::lock_guard lock(mutex_);
  return own_lost_at_;
}

}  // namespace qz::capture
