// The test kit's own behaviour, as later tests rely on it.
#include "support/fake_service.h"

#include <gtest/gtest.h>

#include <thread>

#include "net/http.h"

using namespace std::chrono_literals;
using testkit::FakeService;
using testkit::Reply;

namespace {
// Each call is a plain GET with a two-second connect timeout.
util::Result<net::Response> get(const FakeService& svc, const std::string& path) {
  net::ClientConfig c;
  c.connect_timeout = 2s;
  return net::fetch(c, {"GET", svc.url(path), {}, {}, {}});
}
}  // namespace

TEST(FakeService, ScriptsRepeatTheLastReplyAndLogRequests) {
  FakeService svc;
  // The script's replies go out in order, and the last one is repeated for every later request.
  svc.script("GET", "/f", {Reply::text("bad", 500), Reply::text("good")});
  EXPECT_EQ(get(svc, "/f")->status, 500);
  EXPECT_EQ(get(svc, "/f")->body, "good");
  EXPECT_EQ(get(svc, "/f")->body, "good");
  // A path with no route gets 404.
  EXPECT_EQ(get(svc, "/nothing")->status, 404);
  // All three requests to /f are logged; the request to /nothing is not counted here.
  EXPECT_EQ(svc.request_count("/f"), 3u);
  // A trailing * matches any rest of the path, and the handler sees the full requested path.
  svc.route("GET", "/files/*", [](const testkit::Request& r) { return Reply::text(r.path); });
  EXPECT_EQ(get(svc, "/files/a/b")->body, "/files/a/b");
}

TEST(FakeService, CorruptsGeneratedBodiesAndHoldsReplies) {
  FakeService svc;
  auto fill = [](std::uint64_t off, char* out, size_t n) {
    // Every byte depends only on its offset, so any position can be checked: offset 70000 is 'a' +
    // 8, which is 'i'.
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>('a' + (off + i) % 26);
  };
  svc.route("GET", "/gen", Reply::generated(200000, fill));
  // corrupted changes the byte at 70000 and keeps the length, as the two size checks confirm.
  svc.route("GET", "/bad", Reply::generated(200000, fill).corrupted(70000));
  auto good = get(svc, "/gen");
  auto bad = get(svc, "/bad");
  ASSERT_EQ(good->body.size(), 200000u);
  ASSERT_EQ(bad->body.size(), 200000u);
  EXPECT_EQ(good->body[70000], 'a' + 70000 % 26);
  EXPECT_NE(bad->body[70000], good->body[70000]);

  auto gate = std::make_shared<testkit::Gate>();
  svc.route("GET", "/held", Reply::text("late").held(gate));
  std::thread client([&] { EXPECT_EQ(get(svc, "/held")->body, "late"); });
  // The request has to be waiting at the gate before open, or the test would not show that the
  // reply was held.
  EXPECT_TRUE(gate->wait_for_waiters(1));
  gate->open();
  client.join();
}

TEST(FakeService, PushesServerSentEvents) {
  FakeService svc;
  auto events = svc.stream("/stream");
  std::string received;
  std::thread client([&] {
    net::ClientConfig c;
    (void)net::stream(c, {"GET", svc.url("/stream"), {}, {}, {}},
                {nullptr, [&](std::string_view p) {
                   received += p;
                   return true;
                 }});
  });
  // The push waits until the client is connected, since an event pushed with no client connected
  // is lost.
  ASSERT_TRUE(events->wait_for_clients(1));
  events->push("changed", "{\"a\":1}");
  // Closing ends the client's stream call, so join returns.
  events->close();
  client.join();
  // The event is framed as an event line, a data line and a blank line.
  EXPECT_EQ(received, "event: changed\ndata: {\"a\":1}\n\n");
}
