// The update manifest: the document's form, the address rule, the body cap and the cache.
#include <gtest/gtest.h>

#include <future>

#include "remote/manifest.h"
#include "support/fake_service.h"
#include "support/stalled_peer.h"

namespace {

using remote::ManifestCache;
using testkit::FakeService;
using testkit::Gate;
using testkit::Reply;
using util::Json;
// The largest body the cache must still accept; BodyCapAndReplyErrors sends exactly this many
// bytes and expects a manifest, and one byte more and expects the size error.
constexpr std::uint64_t kMax() { return remote::kMaxManifestBytes; }

// A clock the test moves by hand.
struct ManualClock {
  // Starts at the clock's epoch and moves only through advance, so every cache expiry in these
  // tests happens at a time the test sets.
  ManifestCache::Clock::time_point now{};
  void advance(std::chrono::milliseconds d) { now += d; }
};

// Each test gets its own fake service, hand-moved clock and cache; the cache reads its time from
// this fixture's clock, not the system's.
class ManifestTest : public ::testing::Test {
 protected:
  ManifestCache& cache() {
    // The cache is built on first use. Because cache_ is declared last, it is destroyed before
    // clock and fake, so its now callback never outlives the clock it reads.
    if (!cache_) {
      auto options = ManifestCache::default_options();
      options.now = [this] { return clock.now; };
      options.client.idle_timeout = std::chrono::seconds(5);
      cache_ = std::make_unique<ManifestCache>(options);
    }
    return *cache_;
  }
  // The reply, with the connection closed so the fake stops at once.
  static Reply closing(Reply r) { return r.header("Connection", "close"); }
  // Replaces the reply for GET /manifest; later fetches see the new reply only once the cache asks
  // the network again.
  void serve(Reply r) { fake.route("GET", "/manifest", closing(std::move(r))); }
  std::string url() const { return fake.url("/manifest"); }
  // Counts the requests that reached the fake, which is how the tests tell a cache answer from a
  // fresh request.
  size_t hits() const { return fake.request_count("/manifest"); }

  FakeService fake;
  ManualClock clock;

 private:
  std::unique_ptr<ManifestCache> cache_;
};

TEST(ParseManifest, FieldsAndTheirAbsentForms) {
  // An empty object parses: the optional sections are absent, news is empty, downloads_enabled is
  // false and the maintenance message is empty.
  auto empty = remote::parse_manifest("{}");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->servers);
  EXPECT_FALSE(empty->launcher);
  EXPECT_FALSE(empty->game);
  EXPECT_TRUE(empty->news.empty());
  EXPECT_FALSE(empty->downloads_enabled);
  EXPECT_EQ(empty->maintenance_message, "");

  // Null is accepted for servers, launcher, game and downloads_enabled, and an unknown member such
  // as extra is ignored.
  auto nulls = remote::parse_manifest(
      R"({"servers":null,"launcher":null,"game":null,"downloads_enabled":null,"extra":{"a":1}})");
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->servers);

  // An empty servers array stays present and distinct from an absent one, and a null platform
  // entry under game reads as absent.
  auto full = remote::parse_manifest(R"({"servers":[],"launcher":{"version":"v0.7.0"},
      "game":{"label":"26.3","macos-arm64":{"url":"u","sha256":"ab"},"windows":null},
      "news":[{"title":"T","tag":"x"}],"downloads_enabled":false,"maintenance_message":"Пауза"})");
  ASSERT_TRUE(full);
  ASSERT_TRUE(full->servers);
  EXPECT_TRUE(full->servers->empty());
  EXPECT_EQ(full->launcher->version, "v0.7.0");
  EXPECT_EQ(full->game->macos_arm64->sha256, "ab");
  EXPECT_FALSE(full->game->windows);
  EXPECT_EQ(full->news.at(0).title, "T");
  EXPECT_EQ(full->downloads_enabled, false);

  // Rejected: null where a list or text is required, a key repeated at the top level or inside an
  // object, a wrongly typed field, a second value after the object, and cut-off JSON.
  for (const char* bad : {R"({"news":null})", R"({"maintenance_message":null})",
                          R"({"news":[],"news":[]})", R"({"news":[{"title":null}]})",
                          R"({"game":{"label":"a","label":"b"}})", R"({"servers":[{"enabled":"yes"}]})",
                          R"({} [])", "[1"}) {
    EXPECT_FALSE(remote::parse_manifest(bad)) << bad;
  }
}

TEST_F(ManifestTest, UrlRule) {
  // An empty URL succeeds with no manifest; the value is an empty optional, not an error.
  EXPECT_FALSE(cache().fetch("").value());  // no update_url: no manifest, no request
  struct Case {
    std::string url;
    std::string error;
  } cases[] = {
      {"http://192.168.0.2/m", "update_url должен быть https"},
      {"http://[::1]/m", "update_url должен быть https"},
      {"http://example.ru/m", "update_url должен быть https"},
      {"ftp://example.ru/m", "update_url должен быть https"},
      {"file:///etc/passwd", "update_url должен быть https"},
      {"::not a url", "Некорректный update_url"},
  };
  // Plain http is refused even for a LAN address and for [::1], and other schemes are refused as
  // well; text that does not parse as a URL gets its own message.
  for (const auto& c : cases) EXPECT_EQ(cache().fetch(c.url).error(), c.error) << c.url;
  serve(Reply::json(Json::object()));
  EXPECT_TRUE(cache().fetch(url()));  // http to 127.0.0.1
  const std::string localhost = "http://LOCALHOST:" + std::to_string(fake.port()) + "/manifest";
  // 31 s is past the 30 s lifetime shown in CacheTimes, so the localhost fetch makes a second
  // request rather than reading the cache. Host matching ignores case.
  clock.advance(std::chrono::seconds(31));
  EXPECT_TRUE(cache().fetch(localhost)) << cache().fetch(localhost).error();
  EXPECT_EQ(hits(), 2u);
  // The request carries a fixed User-Agent and no Accept header.
  const auto sent = fake.requests().at(0);
  EXPECT_EQ(sent.header("user-agent"), "Cubrel/0.6.10");
  EXPECT_FALSE(sent.has_header("accept"));
}

TEST_F(ManifestTest, BodyCapAndReplyErrors) {
  const std::string unreachable = "API недоступен. Проверьте подключение и повторите попытку";
  // Writes the part of the body that starts at offset: only byte 0 is an opening brace and the
  // rest are spaces, so on its own the body never closes.
  auto fill = [](std::uint64_t offset, char* out, size_t n) {
    // A JSON object padded with blanks: `{` then spaces then `}`.
    for (size_t i = 0; i < n; ++i) out[i] = ' ';
    if (offset == 0 && n > 0) out[0] = '{';
  };
  struct Case {
    Reply reply;
    std::string error;  // empty: a manifest
  } cases[] = {
      {Reply::generated(kMax(), [fill](std::uint64_t o, char* out, size_t n) {
         fill(o, out, n);
         // The last byte of the final chunk becomes the closing brace, so a body of exactly kMax()
         // bytes is a valid object.
         if (o + n == kMax()) out[n - 1] = '}';
       }), ""},
      {Reply::generated(kMax() + 1, fill), "Слишком большой ответ API"},
      {Reply::json(Json{{"message", "x"}}, 404), unreachable},
      {Reply::json(Json::object(), 503), unreachable},
      {Reply::text("moved", 302).header("Location", "/elsewhere"), "Манифест обновлений: "},
  };
  for (auto& c : cases) {
    serve(c.reply);
    // Moving past both the 30 s manifest lifetime and the 3 s error lifetime means each case is
    // answered by its own request.
    clock.advance(std::chrono::seconds(31));
    auto r = cache().fetch(url());
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      // starts_with is used because the redirect error has more text after the "Манифест
      // обновлений: " prefix; the 302 is not followed.
      EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    }
  }
  // With the fake stopped, the connection fails and gives the same message as a 404 or 503.
  fake.stop();
  clock.advance(std::chrono::seconds(31));
  EXPECT_EQ(cache().fetch(url()).error(), unreachable);
}

// A service that falls silent: before its head the service is unreachable; after a
// successful head the body failed to read, and that failure's own text is the error.
TEST(ManifestService, ASilenceReadsByWhatCameBeforeIt) {
  using Mode = testkit::StalledPeer::Mode;
  const std::string unreachable = "API недоступен. Проверьте подключение и повторите попытку";
  const testkit::Silence cases[] = {
      {Mode::Silent, "", unreachable},
      {Mode::Head, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 500", "Сервер не отвечает дольше 1 с"},
      {Mode::Head, "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 20", unreachable},
  };
  for (const testkit::Silence& c : cases) {
    SCOPED_TRACE(c.head);
    // Starts a peer that stalls in the case's mode; it is kept alive for this iteration's fetch.
    const auto service = c.peer();
    auto options = ManifestCache::default_options();
    // A fresh cache with real time and a short idle timeout, so each stall ends quickly.
    options.client.idle_timeout = std::chrono::milliseconds(300);
    ManifestCache cache(options);
    EXPECT_EQ(cache.fetch(service->base_url() + "/manifest").error(), c.error);
  }
}

TEST_F(ManifestTest, CacheTimes) {
  serve(Reply::json(Json{{"maintenance_message", "one"}}));
  EXPECT_EQ(cache().fetch(url()).value()->maintenance_message, "one");
  serve(Reply::json(Json{{"maintenance_message", "two"}}));
  // The cache still answers "one" at 29.9 s; at exactly 30 s the entry has expired and a second
  // request returns "two".
  clock.advance(std::chrono::milliseconds(29900));
  EXPECT_EQ(cache().fetch(url()).value()->maintenance_message, "one");
  clock.advance(std::chrono::milliseconds(100));
  EXPECT_EQ(cache().fetch(url()).value()->maintenance_message, "two");
  EXPECT_EQ(hits(), 2u);

  // An error is answered for 3 s, before the still-stored manifest.
  serve(Reply::json(Json::object(), 500));
  clock.advance(std::chrono::seconds(30));
  const auto error = cache().fetch(url());
  ASSERT_FALSE(error);
  serve(Reply::json(Json{{"maintenance_message", "three"}}));
  clock.advance(std::chrono::milliseconds(2900));
  // invalidate drops the stored manifest but not the cached error, so 2.9 s after the failure the
  // same error comes back with no new request (hits stays 3). At 3 s the error expires and a
  // fourth request is made.
  cache().invalidate();  // leaves the error
  EXPECT_EQ(cache().fetch(url()).error(), error.error());
  EXPECT_EQ(hits(), 3u);
  clock.advance(std::chrono::milliseconds(100));
  EXPECT_EQ(cache().fetch(url()).value()->maintenance_message, "three");
  EXPECT_EQ(hits(), 4u);
}

TEST_F(ManifestTest, InvalidationDuringAFetchKeepsItOutOfTheCache) {
  auto gate = std::make_shared<Gate>();
  serve(Reply::json(Json{{"maintenance_message", "held"}}).held(gate));
  auto first = std::async(std::launch::async, [&] { return cache().fetch(url()); });
  // Waiting until the held request has reached the fake makes sure invalidate happens during the
  // fetch, not before it.
  ASSERT_TRUE(gate->wait_for_waiters(1));
  cache().invalidate();
  gate->open();
  // The fetch in flight still returns its own result to its caller. Because of the invalidation,
  // the next fetch requests again even though the clock has not moved.
  EXPECT_EQ(first.get().value()->maintenance_message, "held");
  serve(Reply::json(Json{{"maintenance_message", "next"}}));
  EXPECT_EQ(cache().fetch(url()).value()->maintenance_message, "next");
  EXPECT_EQ(hits(), 2u);
}

TEST_F(ManifestTest, ConcurrentCallersShareOneRequest) {
  auto gate = std::make_shared<Gate>();
  serve(Reply::json(Json{{"maintenance_message", "m"}}).held(gate));
  auto a = std::async(std::launch::async, [&] { return cache().fetch(url()); });
  ASSERT_TRUE(gate->wait_for_waiters(1));
  // b starts while a's request is held. Whether b joins that request or arrives after it and reads
  // the fresh cache entry, only one request reaches the fake.
  auto b = std::async(std::launch::async, [&] { return cache().fetch(url()); });
  gate->open();
  EXPECT_TRUE(a.get());
  EXPECT_EQ(b.get().value()->maintenance_message, "m");
  EXPECT_EQ(hits(), 1u);
}

}  // namespace
