#include "net/http.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/fake_service.h"

using namespace std::chrono_literals;
using testkit::FakeService;
using testkit::Reply;

namespace {
net::ClientConfig quick() {
  net::ClientConfig c;
  c.connect_timeout = 2s;
  return c;
}
}  // namespace

TEST(Http, SendsOnlyTheCallersHeadersAndKeepsTheConnection) {
  FakeService svc;
  svc.route("POST", "/auth/login", Reply::json({{"ok", true}}));
  net::Request req{"POST", svc.url("/auth/login"), {{"X-CSRF-Token", "t"}}, R"({"a":1})", {}};
  req.headers.push_back({"Content-Type", "application/json"});
  auto first = net::fetch(quick(), req);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(first->body, R"({"ok":true})");
  auto second = net::fetch(quick(), req);
  ASSERT_TRUE(second.ok());

  auto log = svc.requests();
  ASSERT_EQ(log.size(), 2u);
  std::vector<std::string> names;
  for (const auto& [k, v] : log[0].headers) names.push_back(k);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"accept-encoding", "content-length", "content-type",
                                              "host", "x-csrf-token"}));
  EXPECT_EQ(log[0].body, R"({"a":1})");
  EXPECT_EQ(svc.connections(), 1u);  // the thread's handle kept the connection
}

TEST(Http, RefusesHeaderValuesThatWouldSplitTheRequest) {
  FakeService svc;
  net::Request req{"GET", svc.url("/x"), {{"Cookie", "a=b\r\nX-Evil: 1"}}, {}, {}};
  EXPECT_FALSE(net::fetch(quick(), req).ok());
  EXPECT_EQ(svc.request_count(), 0u);
}

TEST(Http, RedirectsAreFollowedOnlyWhenAsked) {
  FakeService svc;
  svc.route("GET", "/old", Reply::redirect(svc.url("/new")));
  svc.route("GET", "/new", Reply::text("here"));
  auto plain = net::fetch(quick(), {"GET", svc.url("/old"), {}, {}, {}});
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->status, 302);
  auto follow = quick();
  follow.follow_redirects = true;
  auto followed = net::fetch(follow, {"GET", svc.url("/old"), {}, {}, {}});
  ASSERT_TRUE(followed.ok());
  EXPECT_EQ(followed->body, "here");
}

TEST(Http, BodyCapShortBodiesAndIdleTimeout) {
  FakeService svc;
  svc.route("GET", "/big", Reply::text(std::string(2000, 'x')));
  svc.route("GET", "/short", Reply::text(std::string(1000, 'y')).truncated(100));
  auto gate = std::make_shared<testkit::Gate>();
  svc.route("GET", "/stall", Reply::text(std::string(1000, 'z')).stalled(10, gate));

  EXPECT_EQ(net::fetch(quick(), {"GET", svc.url("/big"), {}, {}, {}}, 1999).error(),
            "ответ больше 1999 байт");
  EXPECT_TRUE(net::fetch(quick(), {"GET", svc.url("/big"), {}, {}, {}}, 2000).ok());
  EXPECT_FALSE(net::fetch(quick(), {"GET", svc.url("/short"), {}, {}, {}}).ok());

  auto idle = quick();
  idle.idle_timeout = 1s;
  auto stalled = net::fetch(idle, {"GET", svc.url("/stall"), {}, {}, {}});
  EXPECT_FALSE(stalled.ok());
  gate->open();
}

TEST(Http, CancelAbortsAStalledBody) {
  FakeService svc;
  auto gate = std::make_shared<testkit::Gate>();
  svc.route("GET", "/stall", Reply::bytes(std::string(100000, 'z')).stalled(1000, gate));
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    cancel = true;
  });
  size_t received = 0;
  net::Request req{"GET", svc.url("/stall"), {}, {}, [&] { return cancel.load(); }};
  auto r = net::stream(quick(), req, {nullptr, [&](std::string_view p) {
                                        received += p.size();
                                        return true;
                                      }});
  canceller.join();
  EXPECT_EQ(r.error(), "Отменено");
  EXPECT_EQ(received, 1000u);
  gate->open();
}
