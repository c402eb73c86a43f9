#include "net/http.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <random>
#include <thread>

#include "support/fake_service.h"
#include "support/gzip_bomb.h"
#include "support/hand_clock.h"
#include "support/stalled_peer.h"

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

  const auto too_big = net::fetch(quick(), {"GET", svc.url("/big"), {}, {}, {}}, 1999);
  EXPECT_EQ(too_big.error(), "ответ больше 1999 байт");
  EXPECT_EQ(too_big.kind(), util::ErrorKind::BadInput);  // no try again gets another answer
  EXPECT_TRUE(net::fetch(quick(), {"GET", svc.url("/big"), {}, {}, {}}, 2000).ok());
  EXPECT_FALSE(net::fetch(quick(), {"GET", svc.url("/short"), {}, {}, {}}).ok());

  // The body never goes on, so the shortest wait shows the rule (it reads as whole seconds).
  auto idle = quick();
  idle.idle_timeout = 50ms;
  auto stalled = net::fetch(idle, {"GET", svc.url("/stall"), {}, {}, {}});
  EXPECT_EQ(stalled.error(), "Сервер не отвечает дольше 1 с");
  gate->open();
}

TEST(Http, CancelAbortsAStalledBody) {
  FakeService svc;
  auto gate = std::make_shared<testkit::Gate>();
  svc.route("GET", "/stall", Reply::bytes(std::string(100000, 'z')).stalled(1000, gate));
  std::atomic<bool> cancel{false};
  std::atomic<size_t> received = 0;
  std::thread canceller([&] {  // once the body has begun, however slow the machine
    for (int i = 0; i < 1000 && received < 1000; ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(100ms);
    cancel = true;
  });
  net::Request req{"GET", svc.url("/stall"), {}, {}, [&] { return cancel.load(); }};
  auto r = net::stream(quick(), req, {nullptr, [&](std::string_view p) {
                                        received += p.size();
                                        return true;
                                      }});
  canceller.join();
  EXPECT_EQ(r.error(), "Отменено");
  EXPECT_EQ(received.load(), 1000u);
  gate->open();
}

// The wait is for the next byte, not for an average speed: a stream that sends one byte now
// and then, each within the wait, lives as long as it likes; silence past the wait ends it.
// The idle rule's clock is stepped by hand, each step once the byte before it has arrived.
TEST(Http, IdleWaitIsForTheNextByte) {
  FakeService svc;
  testkit::HandClock clock;
  auto client = quick();
  client.idle_timeout = 2s;
  client.idle_clock = clock.function();
  struct Case {
    std::vector<std::chrono::milliseconds> pauses;  // before each one-byte keep-alive
    bool ends_well;
  };
  const Case cases[] = {
      {{1200ms, 1200ms, 1200ms}, true},  // under 1 byte/s, never 2 s without one
      {{200ms}, false},                  // then silence
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = "/events" + std::to_string(n++);
    auto events = svc.stream(path);
    std::string received;  // the reader's until it ends
    std::atomic<size_t> count{0};
    std::optional<util::Result<net::Response>> result;
    std::atomic<bool> ended{false};
    std::thread reader([&] {
      result = net::stream(client, {"GET", svc.url(path), {}, {}, {}},
                           {nullptr, [&](std::string_view p) {
                              received += p;
                              count += p.size();
                              return true;
                            }});
      ended = true;
    });
    auto wait_until = [](const std::function<bool()>& done) {
      const auto end = std::chrono::steady_clock::now() + 10s;
      while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
      return done();
    };
    ASSERT_TRUE(events->wait_for_clients(1));
    size_t sent = 0;
    for (auto pause : c.pauses) {
      clock.step(pause);
      events->push_raw(":");
      ++sent;
      ASSERT_TRUE(wait_until([&] { return count.load() == sent || ended.load(); }));
    }
    if (!c.ends_well) {
      clock.step(2s);
      EXPECT_TRUE(wait_until([&] { return ended.load(); }));
    }
    events->close();
    reader.join();
    ASSERT_TRUE(result);
    if (c.ends_well) {
      EXPECT_TRUE(result->ok()) << result->error();
      EXPECT_EQ(received, std::string(c.pauses.size(), ':'));
    } else {
      ASSERT_FALSE(result->ok());
      EXPECT_EQ(result->error(), "Сервер не отвечает дольше 2 с");
      EXPECT_EQ(result->kind(), util::ErrorKind::Network);
      EXPECT_EQ(received, ":");
    }
  }
}

// The final answer's head is reported as soon as it has come, not with the first byte of the
// body: a body that then never comes is a failed body of a known status. Interim answers and
// the redirects that are followed are not reported.
TEST(Http, AHeadIsReportedBeforeItsBody) {
  struct Case {
    const char* head;
    long status;
    const char* header;  // one of the reported head's, as "name: value"
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\nX-Answer: final", 200, "X-Answer: final"},
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 5\r\nX-Answer: created", 201,
       "X-Answer: created"},
      {"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 50", 503, "Content-Length: 50"},
      {"HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 10", 302, "Location: /elsewhere"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    testkit::StalledPeer peer(testkit::StalledPeer::Mode::Head, 0ms, c.head);
    auto client = quick();
    client.idle_timeout = 300ms;
    std::vector<long> heads;
    std::string header;
    auto r = net::stream(client, {"GET", peer.base_url() + "/x", {}, {}, {}},
                         {[&](const net::Response& head) {
                            heads.push_back(head.status);
                            const std::string name = std::string(c.header).substr(0, std::string(c.header).find(':'));
                            header = name + ": " + head.header(name).value_or("");
                            return true;
                          },
                          [](std::string_view) { return true; }});
    EXPECT_EQ(r.error(), "Сервер не отвечает дольше 1 с");
    EXPECT_EQ(heads, std::vector<long>{c.status});
    EXPECT_EQ(header, c.header);
  }

  // A redirect that is followed: only the head of the answer it leads to; and a cancel once
  // that head has come (the body never does).
  testkit::StalledPeer peer(testkit::StalledPeer::Mode::Head, 0ms, "HTTP/1.1 200 OK\r\nContent-Length: 100");
  FakeService svc;
  svc.route("GET", "/old", Reply::redirect(peer.base_url() + "/new"));
  auto follow = quick();
  follow.follow_redirects = true;
  std::atomic<long> head_status{0};
  std::atomic<bool> cancel{false};
  std::optional<util::Result<net::Response>> streamed;
  std::thread reader([&] {
    streamed = net::stream(follow, {"GET", svc.url("/old"), {}, {}, [&] { return cancel.load(); }},
                           {[&](const net::Response& head) {
                              EXPECT_EQ(head_status.exchange(head.status), 0) << "a second head";
                              return true;
                            },
                            [](std::string_view) { return true; }});
  });
  for (const auto until = std::chrono::steady_clock::now() + 20s;
       head_status == 0 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(5ms);
  cancel = true;  // ends it whether the head came or not
  reader.join();
  EXPECT_EQ(head_status, 200);
  ASSERT_TRUE(streamed);
  EXPECT_EQ(streamed->kind(), util::ErrorKind::Cancelled);

  // A sink that refuses the head ends the transfer there, and that is no error.
  testkit::StalledPeer refused(testkit::StalledPeer::Mode::Head, 0ms, "HTTP/1.1 404 Not Found\r\nContent-Length: 9");
  auto ended = net::stream(quick(), {"GET", refused.base_url() + "/x", {}, {}, {}},
                           {[](const net::Response&) { return false; }, [](std::string_view) { return true; }});
  ASSERT_TRUE(ended.ok()) << ended.error();
  EXPECT_EQ(ended->status, 404);
}

// Failures below HTTP read as one Russian sentence of kind Network, not libcurl's English.
TEST(Http, TransportFailuresReadInRussian) {
  FakeService svc;
  svc.route("GET", "/cut", Reply::bytes(std::string(20000, 'c')).truncated(9999));
  svc.route("GET", "/loop", Reply::redirect("/loop"));
  std::string refused_url;
  {
    FakeService gone;
    refused_url = gone.url("/x");
  }  // nothing listens on its port any more
  auto follow = quick();
  follow.follow_redirects = true;
  // The TLS handshake with a plain server counts as connecting; a busy machine may take longer
  // than the quick limit over it, which would read as a time-out instead of the TLS failure.
  follow.connect_timeout = 60s;
  struct Case {
    std::string url;
    std::string text;
  };
  const Case cases[] = {
      {svc.url("/cut"), "Ответ сервера оборвался"},
      {refused_url, "Не удалось подключиться к серверу"},
      {svc.url("/loop"), "Слишком много перенаправлений"},
      {"https://127.0.0.1:" + std::to_string(svc.port()) + "/x",
       "Не удалось установить защищённое соединение"},
      {"ftp://127.0.0.1:" + std::to_string(svc.port()) + "/x", "Некорректный адрес"},
  };
  for (const Case& c : cases) {
    auto r = net::fetch(follow, {"GET", c.url, {}, {}, {}});
    ASSERT_FALSE(r.ok()) << c.url;
    EXPECT_EQ(r.error(), c.text) << c.url;
    EXPECT_EQ(r.kind(), util::ErrorKind::Network) << c.url;
  }
  // What loopback cannot show: names and certificates.
  EXPECT_EQ(net::transfer_error_text(CURLE_COULDNT_RESOLVE_HOST), "Сервер не найден");
  EXPECT_EQ(net::transfer_error_text(CURLE_OPERATION_TIMEDOUT), "Сервер не ответил вовремя");
  EXPECT_EQ(net::transfer_error_text(CURLE_PEER_FAILED_VERIFICATION),
            "Сертификат сервера не прошёл проверку");
  EXPECT_EQ(net::transfer_error_text(CURLE_AGAIN), "Сбой сети (код 81)");

  std::atomic<bool> cancel{true};
  auto cancelled =
      net::fetch(quick(), {"GET", svc.url("/cut"), {}, {}, [&] { return cancel.load(); }});
  EXPECT_EQ(cancelled.kind(), util::ErrorKind::Cancelled);
}

// A request-and-answer call ends by its total however its peer trickles (each byte well
// within the idle wait), and at once when the client's owner closes.
TEST(Http, TotalDeadlineAndOwnerStopEndATricklingPeer) {
  FakeService svc;
  // A byte every 50 ms: far within the idle wait even on a busy machine; the whole body would
  // take 50 s.
  svc.route("GET", "/drip", Reply::bytes(std::string(1000, 'd')).trickled(50ms));
  auto client = quick();
  client.idle_timeout = 1s;
  client.total_timeout = 300ms;
  const auto before = std::chrono::steady_clock::now();
  auto r = net::fetch(client, {"GET", svc.url("/drip"), {}, {}, {}});
  EXPECT_EQ(r.error(), "Сервер не ответил вовремя");
  EXPECT_EQ(r.kind(), util::ErrorKind::Network);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 20s);

  std::stop_source owner;
  client.total_timeout = 0ms;
  client.stop = owner.get_token();
  std::atomic<size_t> received = 0;
  std::optional<util::Result<net::Response>> streamed;
  std::thread reader([&] {
    streamed = net::stream(client, {"GET", svc.url("/drip"), {}, {}, {}}, {nullptr, [&](std::string_view p) {
                             received += p.size();
                             return true;
                           }});
  });
  while (received < 2) std::this_thread::sleep_for(10ms);  // alive and trickling
  owner.request_stop();
  reader.join();
  ASSERT_TRUE(streamed);
  EXPECT_EQ(streamed->kind(), util::ErrorKind::Cancelled);
  // A closed client's next call ends at once too.
  EXPECT_EQ(net::fetch(client, {"GET", svc.url("/drip"), {}, {}, {}}).kind(), util::ErrorKind::Cancelled);
}

// The body cap counts decoded bytes: a small gzip reply that inflates to megabytes stops at
// the cap, while a body of exactly the cap passes however its coding makes it longer on the
// wire (a body that does not compress grows by gzip's blocks, header and trailer).
TEST(Http, BodyCapCountsDecodedBytes) {
  const std::string bomb = testkit::gzip_of_zeros(8 << 20);
  ASSERT_LT(bomb.size(), 64u * 1024);
  std::mt19937 random(7);
  std::string noise(3000, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  const std::string coded = testkit::gzip_of(noise);
  ASSERT_GT(coded.size(), noise.size());

  FakeService svc;
  svc.route("GET", "/bomb", Reply::bytes(bomb).header("Content-Encoding", "gzip"));
  svc.route("GET", "/noise", Reply::bytes(coded).header("Content-Encoding", "gzip"));
  auto capped = net::fetch(quick(), {"GET", svc.url("/bomb"), {}, {}, {}}, 1 << 20);
  EXPECT_EQ(capped.error(), "ответ больше 1048576 байт");
  auto whole = net::fetch(quick(), {"GET", svc.url("/bomb"), {}, {}, {}}, 16 << 20);
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(whole->body, std::string(8 << 20, '\0'));

  auto exact = net::fetch(quick(), {"GET", svc.url("/noise"), {}, {}, {}}, noise.size());
  ASSERT_TRUE(exact.ok()) << exact.error();
  EXPECT_EQ(exact->body, noise);
  EXPECT_EQ(net::fetch(quick(), {"GET", svc.url("/noise"), {}, {}, {}}, noise.size() - 1).error(),
            "ответ больше 2999 байт");
}
