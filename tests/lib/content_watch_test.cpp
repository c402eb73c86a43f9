// The content-change watcher against a raw event stream on loopback: announcements reach the
// page with their topics and drop the cached manifest, faults end the connection, the
// watcher reconnects after its back-off, and closing the application ends it promptly.
#include "lib/content_watch_command.h"

#include <gtest/gtest.h>

#include <future>

#include "support/fake_event_server.h"
#include "support/fake_service.h"
#include "support/hand_clock.h"
#include "support/recording_shell.h"
#include "support/temp_dir.h"
#include "support/test_env.h"

using namespace std::chrono_literals;
using testkit::FakeEventServer;
using util::Json;

namespace {

std::string change(const std::string& revision, const Json& topics) {
  return Json{{"revision", revision}, {"topics", topics}}.dump();
}

const Json kAll = Json::array({"news", "policy", "app"});

class ContentWatch : public ::testing::Test {
 protected:
  // An application whose built-in catalogue's API is `api_url`.
  lib::App& app(const std::string& api_url, const std::string& update_url = {}) {
    brand::Brand builtin;
    builtin.api_url = api_url;
    builtin.update_url = update_url;
    app_ = testkit::make_app(shell, data.path(), builtin);
    return *app_;
  }
  lib::App& app() { return app(server.base_url() + "/api//"); }

  // Short waits: 100 ms after a delivering connection, doubling up to 2 s otherwise; a
  // silent stream ends after 1 s.
  static remote::ContentWatchOptions fast() {
    auto o = remote::ContentWatchOptions::defaults();
    o.backoff = {100ms, 2000ms};
    o.client.idle_timeout = 1000ms;
    return o;
  }

  lib::CommandResult call(lib::App& a, const std::string& command) {
    lib::Router router(a);
    std::promise<lib::CommandResult> answer;
    EXPECT_TRUE(router.invoke(command, Json::object(),
                              [&](lib::CommandResult r) { answer.set_value(std::move(r)); }));
    return answer.get_future().get();
  }
  lib::CommandResult start(lib::App& a) { return call(a, "start_content_watch"); }

  std::vector<Json> announced() const {
    std::vector<Json> out;
    for (const auto& e : shell.events("content-changed")) out.push_back(e.payload);
    return out;
  }
  // Waits for the `n`th announcement and answers it.
  Json announcement(size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (announced().size() < n && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    auto all = announced();
    return all.size() >= n ? all[n - 1] : Json("none");
  }

  FakeEventServer server;
  testkit::RecordingShell shell;
  testkit::TempDir data;
  testkit::HandClock clock;  // for a watcher's idle rule; outlives the application
  std::unique_ptr<lib::App> app_;
};

TEST_F(ContentWatch, AnnouncesNewRevisionsAndDropsTheCachedManifest) {
  auto& a = app();
  ASSERT_TRUE(lib::start_content_watch_with(a, fast()).ok());
  ASSERT_TRUE(server.wait_for_connections(1));
  // The address loses its trailing slashes; the request asks for an event stream and says
  // nothing else of the launcher's own.
  const std::string head = server.connections()[0].request;
  EXPECT_EQ(head.substr(0, head.find("\r\n")), "GET /api/launcher/stream HTTP/1.1");
  EXPECT_NE(head.find("\r\nAccept: text/event-stream\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("User-Agent"), std::string::npos) << head;
  EXPECT_EQ(head.find("Accept-Encoding"), std::string::npos) << head;

  server.push(": keep-alive\n\n");
  server.push_event(change("r1", {"app"}));
  EXPECT_EQ(announcement(1), kAll);  // the first event of a connection: every topic
  EXPECT_EQ(a.env().manifest().generation(), 1u);

  server.push_event(change("r1", {"news"}));  // seen already
  server.push_event("{broken");
  server.push_event(change("r2", {"news", "news"}));
  EXPECT_EQ(announcement(2), Json::array({"news", "news"}));
  EXPECT_EQ(announced().size(), 2u);
  EXPECT_EQ(a.env().manifest().generation(), 2u);
}

TEST_F(ContentWatch, TheReportAfterAnEventComesFromAFreshManifest) {
  testkit::FakeService manifest;
  auto publish = [&](const std::string& title) {
    manifest.route("GET", "/manifest",
                   testkit::Reply::json({{"news", {{{"title", title}}}},
                                         {"launcher", {{"version", "0.7.0"}, {"url", "https://cubrel.ru/get"}}}})
                       .header("Connection", "close"));
  };
  publish("Первая");
  auto& a = app(server.base_url() + "/api", manifest.url("/manifest"));
  auto first = call(a, "check_updates");
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ((*first)["news"][0]["title"], "Первая");
  EXPECT_EQ((*first)["launcher"]["version"], "0.7.0");

  publish("Вторая");
  EXPECT_EQ((*call(a, "check_updates"))["news"][0]["title"], "Первая");  // from the cache
  ASSERT_TRUE(lib::start_content_watch_with(a, fast()).ok());
  ASSERT_TRUE(server.wait_for_connections(1));
  server.push_event(change("r1", {"news"}));
  EXPECT_EQ(announcement(1), kAll);
  EXPECT_EQ((*call(a, "check_updates"))["news"][0]["title"], "Вторая");
  EXPECT_EQ(manifest.request_count("/manifest"), 2u);
}

TEST_F(ContentWatch, FaultsEndTheConnectionAndTheWatcherComesBack) {
  auto& a = app();
  ASSERT_TRUE(lib::start_content_watch_with(a, fast()).ok());
  ASSERT_TRUE(server.wait_for_connections(1));
  server.push_event(change("r1", {"news"}));
  EXPECT_EQ(announcement(1), kAll);

  // An event over 8 KiB of data ends the connection unannounced.
  server.push_event(change(std::string(100, 'r'), {"news"}) + "\n" + std::string(9000, ' '));
  ASSERT_TRUE(server.wait_for_connections(2));
  // After a reconnection the first new revision names every topic; a known one is quiet.
  server.push_event(change("r1", {"policy"}));
  server.push_event(change("r2", {"policy"}));
  EXPECT_EQ(announcement(2), Json::array({"policy"}));

  // A line without end is cut off at 8 KiB, not collected.
  server.push(std::string(200000, 'x'));
  ASSERT_TRUE(server.wait_for_connections(3));
  server.push_event(change("r3", {"news"}));
  EXPECT_EQ(announcement(3), kAll);

  // A dropped connection.
  server.drop();
  ASSERT_TRUE(server.wait_for_connections(4));
  server.push_event(change("r4", {"app"}));
  EXPECT_EQ(announcement(4), kAll);
  EXPECT_EQ(announced().size(), 4u);
  EXPECT_EQ(a.env().manifest().generation(), 4u);
}

// The silence is measured on a clock stepped by hand: each step comes once the watcher has
// looked at the clock twice since the comment was sent, so it has read the comment by then.
TEST_F(ContentWatch, KeepAlivesHoldTheConnectionASilentOneEnds) {
  auto options = fast();
  options.client.idle_clock = clock.function();
  auto& a = app();
  ASSERT_TRUE(lib::start_content_watch_with(a, options).ok());
  ASSERT_TRUE(server.wait_for_connections(1));
  // The time-out is of silence, not of the connection's age: 3 s of comments every 200 ms.
  for (int i = 0; i < 15; ++i) {
    server.push(": keep-alive\n");
    ASSERT_TRUE(clock.wait_reads(2));
    clock.step(200ms);
  }
  ASSERT_TRUE(clock.wait_reads(2));  // it has looked again after the last step
  EXPECT_EQ(server.connections().size(), 1u);
  // Then nothing for the time-out: the watcher leaves and comes back.
  clock.step(1000ms);
  ASSERT_TRUE(server.wait_for_connections(2, 5s));
}

TEST_F(ContentWatch, BackOffDoublesOnFailuresAndRestartsAfterAnEvent) {
  server.script_status({503, 503, 503, 200, 200});
  auto& a = app();
  ASSERT_TRUE(lib::start_content_watch_with(a, fast()).ok());
  ASSERT_TRUE(server.wait_for_connections(4));
  server.push_event(change("r1", {"news"}));
  EXPECT_EQ(announcement(1), kAll);
  const auto dropped = std::chrono::steady_clock::now();
  server.drop();
  ASSERT_TRUE(server.wait_for_connections(5));
  const auto c = server.connections();
  auto gap = [&](size_t i) { return c[i].accepted - c[i - 1].accepted; };
  // 200, 400 and 800 ms after the failures (from the start of 100 ms)...
  EXPECT_GE(gap(1), 200ms);
  EXPECT_GE(gap(2), 400ms);
  EXPECT_GE(gap(3), 800ms);
  // ...and the start again after a connection that delivered, not the 1.6 s that doubling
  // would give (the bound leaves a busy machine room).
  EXPECT_GE(c[4].accepted - dropped, 100ms);
  EXPECT_LT(c[4].accepted - dropped, 1500ms);
}

TEST_F(ContentWatch, StartsOnceAndAddressErrorsLeaveItStartable) {
  for (const auto& [api, text] : std::vector<std::pair<std::string, std::string>>{
           {"http://10.0.0.5/api", "API должен использовать HTTPS"},
           {"ftp://127.0.0.1/api", "API должен использовать HTTPS"},
           {"not an address", "Некорректный API"},
           {"", "Некорректный API"}}) {
    auto& a = app(api);
    auto r = start(a);
    ASSERT_FALSE(r.ok()) << api;
    EXPECT_EQ(r.error(), text) << api;
    EXPECT_FALSE(a.state.content_watch_started.load()) << api;
  }

  auto& a = app();
  auto first = start(a);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_TRUE(first->is_null());
  auto second = start(a);
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(second->is_null());
  ASSERT_TRUE(server.wait_for_connections(1));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(server.connections().size(), 1u);
}

TEST_F(ContentWatch, ClosingTheApplicationEndsTheWatcherPromptly) {
  auto slow = remote::ContentWatchOptions::defaults();  // 75 s of silence, 2 s back-off
  // While connected to a silent stream.
  app();
  ASSERT_TRUE(lib::start_content_watch_with(*app_, slow).ok());
  ASSERT_TRUE(server.wait_for_connections(1));
  auto started = std::chrono::steady_clock::now();
  app_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);  // not the 75 s or 60 s waits
  EXPECT_TRUE(server.wait_for_no_streams());

  // While waiting out a long back-off.
  server.script_status({503});
  slow.backoff = {60s, 60s};
  app();
  ASSERT_TRUE(lib::start_content_watch_with(*app_, slow).ok());
  ASSERT_TRUE(server.wait_for_connections(2));
  started = std::chrono::steady_clock::now();
  app_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);  // not the 75 s or 60 s waits
}

}  // namespace
