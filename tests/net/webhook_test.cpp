/*
 * Tests the webhook text helpers and the sender. iso8601_time formats a local time with its
 * offset, and webhook_json renders an event as one escaped JSON object. WebhookSender posts events
 * to a local test server without making the caller wait for the answer. Gate holds the server's
 * handlers so a request stays under way, Log collects what the sender reports through its log
 * option, and eventually polls for outcomes the sender reaches later. Each sender lives in its own
 * block, so it is destroyed before the server's recorded requests are checked.
 */
#include "net/webhook.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

#include "fixtures/http_server.h"

namespace qz::net {
namespace {

using namespace std::chrono_literals;
using test::HttpRequest;
using test::HttpResponse;
using test::HttpServer;

// Waits for what the test needs; the cap only keeps a broken sender from hanging the suite.
template <class Pred>
bool eventually(Pred pred) {
  // The predicate is checked every 20 ms for up to 60 s. The final check after the deadline still
  // counts a condition that became true during the last sleep.
  for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return pred();
}

// Holds the server's answers until opened.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened_cv;
  // This flag is read and written only under the mutex. The predicate wait handles spurious
  // wakeups, and it returns at once if open() came before wait().
  bool opened = false;
  void wait() {
    std::unique_lock lock(mutex);
    opened_cv.wait(lock, [this] { return opened; });
  }
  void open() {
    {
      std::lock_guard lock(mutex);
      opened = true;
    }
    // The notify comes after the lock is released, so the woken handlers do not block on it
    // straight away.
    opened_cv.notify_all();
  }
};

// What the sender logged.
struct Log {
  std::mutex mutex;
  std::vector<std::string> lines;
  // The returned function captures this, so the Log must outlive every sender given its sink. The
  // mutex guards appends from the sender's thread against reads by the test.
  std::function<void(const std::string&)> sink() {
    return [this](const std::string& line) {
      std::lock_guard lock(mutex);
      lines.push_back(line);
    };
  }
  // Returns a copy taken under the lock, so callers can index it while the sender keeps logging.
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

// A "live" event whose link is built from the room, with no files and zero seconds. Later tests
// read the room back out of the posted body.
WebhookEvent event_of(const std::string& room) { return {"live", room, "https://v.example/" + room, {}, 0}; }

TEST(WebhookText, TimeCarriesTheLocalOffset) {
  const platform::LocalTime t{2026, 12, 11, 15, 4, 5};
  struct Case {
    int offset;
    const char* text;
  };
  // Offsets are in minutes: 480 gives +08:00, 330 gives +05:30 and -570 gives -09:30, so half-hour
  // and negative zones keep their minutes.
  for (const Case& c : {Case{480, "2026-12-11T15:04:05+08:00"}, Case{0, "2026-12-11T15:04:05+00:00"},
                        Case{-300, "2026-12-11T15:04:05-05:00"}, Case{330, "2026-12-11T15:04:05+05:30"},
                        Case{-570, "2026-12-11T15:04:05-09:30"}})
    EXPECT_EQ(iso8601_time(t, c.offset), c.text) << c.offset;
}

TEST(WebhookText, EventIsOneJsonObjectWhateverTheNamesHold) {
  // Quotes, backslashes and the newline are escaped, while the Chinese letters and the emoji stay
  // as UTF-8. Seconds are written with one decimal: 62.25 becomes 62.2 and 3 becomes 3.0.
  const WebhookEvent ended{"ended", "小\"琼\"\\枝 😀\n", "https://v.example/s/a?x=1&y=2",
                           {{"C:\\down\\小琼\\zhibo_1.mp4", 62.25}, {"/down/zhibo_1_2.mp4", 3}}, 65.25};
  EXPECT_EQ(webhook_json(ended, "2026-12-11T15:04:05+08:00"),
            "{\"event\":\"ended\",\"room\":\"小\\\"琼\\\"\\\\枝 😀\\n\",\"link\":\"https://v.example/s/a?x=1&y=2\","
            "\"files\":[{\"file\":\"C:\\\\down\\\\小琼\\\\zhibo_1.mp4\",\"seconds\":62.2},"
            "{\"file\":\"/down/zhibo_1_2.mp4\",\"seconds\":3.0}],\"seconds\":65.2,"
            "\"time\":\"2026-12-11T15:04:05+08:00\"}");
  const WebhookEvent control{"failing", std::string("a\x01z"), "", {}, 0};
  EXPECT_EQ(webhook_json(control, "t"),
            "{\"event\":\"failing\",\"room\":\"a\\u0001z\",\"link\":\"\",\"files\":[],\"seconds\":0.0,\"time\":\"t\"}");
}

TEST(WebhookSender, PostsTheEventAsJson) {
  HttpServer server;
  server.route("/hook", [](const HttpRequest&) { return HttpResponse{200, {}, "ok"}; });
  {
    WebhookSender sender(server.base_url() + "/hook");
    sender.send(event_of("房间"));
    ASSERT_TRUE(eventually([&] { return server.request_count("/hook") == 1; }));
  }
  const HttpRequest got = server.requests().back();
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.header("Content-Type"), "application/json");
  // The time depends on the clock, so only its shape is matched, with the offset given as hours
  // and minutes.
  static const std::regex body(
      R"(\{"event":"live","room":"房间","link":"https://v.example/房间","files":\[\],"seconds":0\.0,)"
      R"("time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d"\})");
  EXPECT_TRUE(std::regex_match(got.body, body)) << got.body;
}

TEST(WebhookSender, TriesThreeTimesAndSaysWhenAllFailed) {
  struct Case {
    int failures;     // answers of 500 before a 200
    int requests;     // what the server sees
    bool logged;      // a failure line
  };
  // With 2 failures, the third try gets a 200 and nothing is logged. With 5 failures, all three
  // tries get 500, and one line reporting that status is logged.
  for (const Case& c : {Case{2, 3, false}, Case{5, 3, true}}) {
    HttpServer server;
    std::atomic<int> answered{0};
    server.route("/hook", [&](const HttpRequest&) {
      // answered counts requests across all tries, and the post-increment makes the first
      // c.failures answers 500.
      return HttpResponse{answered++ < c.failures ? 500 : 200, {}, ""};
    });
    Log log;
    {
      WebhookSender::Options options;
      options.log = log.sink();
      WebhookSender sender(server.base_url() + "/hook", options);
      sender.send(event_of("房间"));
      ASSERT_TRUE(eventually([&] { return server.request_count("/hook") == c.requests; }));
      // The failure line can come after the third request, so it is awaited before the sender is
      // destroyed.
      if (c.logged) ASSERT_TRUE(eventually([&] { return !log.all().empty(); }));
    }
    EXPECT_EQ(server.request_count("/hook"), c.requests) << c.failures;
    if (c.logged) {
      ASSERT_EQ(log.all().size(), 1u);
      EXPECT_EQ(log.all()[0].rfind("通知发送失败（500", 0), 0u) << log.all()[0];
    } else {
      EXPECT_TRUE(log.all().empty()) << log.all()[0];
    }
  }
}

// A server that takes the request and never answers: the caller goes on at once, and stopping
// sends nothing more, neither a further try nor the events still waiting.
TEST(WebhookSender, AServerThatNeverAnswersDelaysNoOne) {
  Gate gate;
  HttpServer server;
  server.route("/hook", [&](const HttpRequest&) {
    gate.wait();
    return HttpResponse{200, {}, ""};
  });
  {
    WebhookSender sender(server.base_url() + "/hook");
    for (const char* room : {"一", "二", "三"}) sender.send(event_of(room));
    // A send that waited for the answer would have seen its tries time out, one after another.
    EXPECT_LE(server.request_count("/hook"), 1);
    ASSERT_TRUE(eventually([&] { return server.request_count("/hook") == 1; }));
  }
  // After the sender is destroyed the count is still 1: neither the two queued events nor a retry
  // were sent.
  EXPECT_EQ(server.request_count("/hook"), 1);
  // The gate opens only once the sender is gone, so the held handler can return and the server can
  // shut down.
  gate.open();
}

// A watch that ends sends its last events (its recordings' endings) before the program goes:
// finish() returns once each has been answered; with a server that holds its answer, at the limit.
TEST(WebhookSender, FinishWaitsForTheEventsQueuedUpToItsLimit) {
  Gate gate;
  HttpServer server;
  server.route("/hook", [](const HttpRequest&) { return HttpResponse{200, {}, ""}; });
  server.route("/held", [&](const HttpRequest&) {
    gate.wait();
    return HttpResponse{200, {}, ""};
  });
  {
    WebhookSender sender(server.base_url() + "/hook");
    for (const char* room : {"一", "二", "三"}) sender.send(event_of(room));
    EXPECT_TRUE(sender.finish(60s));
    EXPECT_EQ(server.request_count("/hook"), 3);
  }
  {
    WebhookSender sender(server.base_url() + "/held");
    sender.send(event_of("一"));
    // The held answer keeps finish from completing within 200 ms, so it returns false and the
    // sender is destroyed with its request open.
    EXPECT_FALSE(sender.finish(200ms));
  }
  gate.open();
}

TEST(WebhookSender, AFullQueueGivesUpItsOldestEventAndSaysSo) {
  Gate gate;
  HttpServer server;
  server.route("/hook", [&](const HttpRequest&) {
    gate.wait();
    return HttpResponse{200, {}, ""};
  });
  Log log;
  WebhookSender::Options options;
  // Event 1 is under way, so events 2 and 3 fill the limit of 2. Event 4 pushes out 2, the oldest,
  // which the log names by event and room.
  options.queue_limit = 2;
  options.log = log.sink();
  WebhookSender sender(server.base_url() + "/hook", options);
  sender.send(event_of("1"));
  ASSERT_TRUE(eventually([&] { return server.request_count("/hook") == 1; }));  // under way
  for (const char* room : {"2", "3", "4"}) sender.send(event_of(room));
  EXPECT_EQ(log.all(), std::vector<std::string>{"通知队列已满，丢弃最早的一条：live 2"});
  gate.open();
  ASSERT_TRUE(eventually([&] { return server.request_count("/hook") == 3; }));
  std::vector<std::string> rooms;
  // Each body is cut before the link, leaving only the event and room, to show that 1, 3 and 4
  // were sent in order.
  for (const HttpRequest& r : server.requests()) rooms.push_back(r.body.substr(0, r.body.find(",\"link\"")));
  EXPECT_EQ(rooms, (std::vector<std::string>{"{\"event\":\"live\",\"room\":\"1\"", "{\"event\":\"live\",\"room\":\"3\"",
                                             "{\"event\":\"live\",\"room\":\"4\""}));
}

}  // namespace
}  // namespace qz::net
