// The account's look in the local profile: textures from the fake API and its cache, the
// rules that skip old looks and repeats, and the profile change stream.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "account/auth.h"
#include "account/look.h"
#include "account/profile_files.h"
#include "account/profile_stream.h"
#include "fixture.h"
#include "support/png_maker.h"
#include "support/stalled_peer.h"
#include "support/temp_dir.h"
#include "util/digest.h"
#include "util/read_file.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::Gate;
using testkit::png_bytes;
using testkit::Reply;
using util::Json;

class LookTest : public testkit::AccountTest {
 protected:
  void SetUp() override {
    id = api.add_user("Steve", "secret1");
    // Looks is built from ctx(), which creates the Context on first use. The sign-in comes after
    // it. A failed sign-in stops the test through ASSERT, so no test body runs without a signed-in
    // session.
    looks_ = std::make_unique<account::Looks>(ctx(), tmp.path());  // before any thread uses it
    auto user = account::sign_in(ctx(), "login", "Steve", "secret1");
    ASSERT_TRUE(user) << user.error();
  }
  account::Looks& looks() { return *looks_; }
  // This is the account's own profile folder, keyed by the id the fake API gave "Steve". Tests
  // compare it against profile_dir(tmp, 0) to show that nothing goes to the folder of id 0.
  fs::path dir() const { return account::profile_dir(tmp.path(), id); }
  // A failed read becomes nullopt, so one helper serves both EXPECT_EQ against the bytes and
  // EXPECT_FALSE for a file that must not exist.
  std::optional<std::string> file(const fs::path& path) const {
    auto r = util::read_file(path);
    return r ? std::optional<std::string>(*r) : std::nullopt;
  }
  // This builds a look object shaped like the API's. A null capeTexture means no cape picture is
  // fetched, so only the skin hash leads to a download. The revision and `at` (updatedAt) are what
  // is_newer_look orders looks by.
  Json look_with(const std::string& skin_hash, std::uint64_t revision = 1, const std::string& at = "t1") {
    return Json{{"revision", revision}, {"model", "slim"}, {"skin", skin_hash}, {"capeTexture", nullptr},
                {"cape", "night"},      {"updatedAt", at}};
  }
  // This reads the session's record of the last applied look. It is "" while no look has been
  // written, which TextureFailures relies on to show a failed look stays to be tried again.
  std::string last_look() { return ctx().with_session([](auto& s) { return s.last_look; }); }

  std::uint64_t id = 0;
  testkit::TempDir tmp;
  std::unique_ptr<account::Looks> looks_;
};

TEST_F(LookTest, AppliedLookWritesPicturesAndMetaIntoTheAccountFolder) {
  const std::string skin = png_bytes(64, 64, 'k');
  const std::string hash = api.add_texture(skin);
  // apply yields a Result holding a bool: the Result fails on errors, and the bool tells whether
  // the look was written. A repeat gives a Result that is ok but false.
  auto applied = looks().apply(look_with(hash), ctx().generation());
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_TRUE(*applied);
  EXPECT_EQ(file(account::profile_skin_path(dir())), skin);
  EXPECT_FALSE(file(account::profile_cape_path(dir())));
  const auto meta = account::read_profile_meta(dir());
  EXPECT_EQ(meta->revision, 1u);
  EXPECT_EQ(meta->model, "slim");
  EXPECT_EQ(meta->cape_code, "night");
  EXPECT_EQ(file(tmp.path() / "textures" / (hash + ".png")), skin);
  EXPECT_FALSE(fs::exists(account::profile_meta_path(account::profile_dir(tmp.path(), 0))));  // not the shared folder

  // The same look again: skipped before any request.
  const auto fetched = sent("/textures/" + hash).size();
  // The second apply of the same look must return false and must not add a request for the
  // texture, so the repeat is caught before any download.
  EXPECT_FALSE(*looks().apply(look_with(hash), ctx().generation()));
  EXPECT_EQ(sent("/textures/" + hash).size(), fetched);
}

TEST_F(LookTest, DataThatIsNotAnObjectIsNoLook) {
  const std::string skin = png_bytes(64, 64, 'n');
  ASSERT_TRUE(*looks().apply(look_with(api.add_texture(skin)), ctx().generation()));
  const std::string applied = last_look();
  // Null, a number, a string and an array each give an ok Result holding false. The checks after
  // the loop show that the skin file, the meta and last_look keep the earlier look.
  for (const Json& data : {Json(), Json(7), Json("x"), Json::array()}) {
    auto r = looks().apply(data, ctx().generation());
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(*r) << data;
  }
  EXPECT_EQ(file(account::profile_skin_path(dir())), skin);
  EXPECT_EQ(account::read_profile_meta(dir())->cape_code, "night");
  EXPECT_EQ(last_look(), applied);
}

TEST_F(LookTest, OlderLooksAreSkipped) {
  struct Case {
    Json last;
    Json next;
    bool applied;
  } cases[] = {
      {{{"revision", 5}, {"updatedAt", "b"}}, {{"revision", 4}, {"updatedAt", "c"}}, false},
      {{{"revision", 5}, {"updatedAt", "b"}}, {{"revision", 5}, {"updatedAt", "a"}}, false},
      {{{"revision", 5}, {"updatedAt", "b"}}, {{"revision", 5}, {"updatedAt", "b"}, {"model", "slim"}}, true},
      {{{"revision", 5}, {"updatedAt", "b"}}, {{"revision", 6}, {"updatedAt", "a"}}, false},  // earlier time
      {{{"revision", 5}, {"updatedAt", "ab"}}, {{"revision", 5}, {"updatedAt", "a"}}, false},  // a prefix is smaller
      {{{"revision", -1}, {"updatedAt", "a"}}, {{"revision", "x"}, {"updatedAt", "a"}}, true},
      {{{"revision", 2}}, {{"revision", "x"}}, false},  // a revision that is not a number counts as 0
  };
  for (const auto& c : cases) {
    EXPECT_EQ(account::is_newer_look(c.last.dump(), c.next), c.applied) << c.last << " → " << c.next;
  }
  // An empty last-look text means nothing was applied yet, so even revision 0 is newer.
  EXPECT_TRUE(account::is_newer_look("", Json{{"revision", 0}}));
}

TEST_F(LookTest, TextureCacheIsVerifiedAndRefetched) {
  const std::string skin = png_bytes(64, 32, 'q');
  const std::string hash = api.add_texture(skin);
  const fs::path cached = tmp.path() / "textures" / (hash + ".png");
  ASSERT_TRUE(looks().textures().fetch(ctx(), hash));
  ASSERT_TRUE(looks().textures().fetch(ctx(), hash));
  // The first fetch downloads the picture and writes it to textures/<hash>.png. The second is
  // served from that file, so the request count stays at one.
  EXPECT_EQ(sent("/textures/" + hash).size(), 1u);  // the second one came from the cache

  // Wrong bytes in the cache file fail the check against the hash. The next fetch therefore
  // downloads again, making 2 requests, and rewrites the file with the real picture.
  testkit::write_file(cached, "changed on disk");
  auto again = looks().textures().fetch(ctx(), hash);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(**again, skin);
  EXPECT_EQ(file(cached), skin);
  EXPECT_EQ(sent("/textures/" + hash).size(), 2u);

  // A hash written in capitals names the same picture.
  std::string upper = hash;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The upper-case path gets its own route, because the fake API knows only the lower-case one.
  // The test then checks that fetch accepts the upper-case hash and returns the same bytes.
  api.service().route("GET", "/api/textures/" + upper, Reply::bytes(skin));
  auto capital = looks().textures().fetch(ctx(), upper);
  ASSERT_TRUE(capital) << capital.error();
  EXPECT_EQ(**capital, skin);
}

// A texture host that falls silent fails by what it had sent: nothing, or a head.
TEST(TextureHost, ASilenceReadsByWhatCameBeforeIt) {
  using Mode = testkit::StalledPeer::Mode;
  // Each case is a peer that stalls at a different point: it says nothing at all, or it sends the
  // head of a 200 or of a 404 reply. Each case expects its own error text.
  const testkit::Silence cases[] = {
      {Mode::Silent, "", "Не удалось загрузить текстуру"},
      {Mode::Head, "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 2000", "Ошибка загрузки текстуры"},
      {Mode::Head, "HTTP/1.1 404 Not Found\r\nContent-Length: 20", "Текстура недоступна"},
  };
  for (const testkit::Silence& c : cases) {
    SCOPED_TRACE(c.error);
    const auto host = c.peer();
    testkit::TempDir data;
    account::ContextOptions options;
    options.api_url = [&host] { return host->base_url(); };
    // With both timeouts at 300 ms, each silent host fails the fetch quickly.
    options.clients.ordinary.connect_timeout = 300ms;
    options.clients.ordinary.idle_timeout = 300ms;
    account::Context ctx(options);
    account::TextureCache cache(data / "textures");
    // A hash of 64 'e' characters has the form of a real one, so the fetch reaches the host.
    // connections() == 1 below shows that the failure was not followed by a second connection.
    auto fetched = cache.fetch(ctx, std::string(64, 'e'));
    ASSERT_FALSE(fetched.ok());
    EXPECT_EQ(fetched.error(), c.error);
    EXPECT_EQ(host->connections(), 1);
  }
}

TEST_F(LookTest, TextureFailures) {
  // The 24001-byte body is served under its own correct sha256, yet the first case expects the
  // same error text as bytes that do not match their hash.
  const std::string big(24001, 'b');
  const std::string big_hash = util::sha256_hex(big);
  api.service().route("GET", "/api/textures/" + big_hash, Reply::bytes(big));
  const std::string wrong_hash(64, 'a');
  api.service().route("GET", "/api/textures/" + wrong_hash, Reply::bytes("other bytes"));
  const std::string missing_hash(64, 'c');
  struct Case {
    std::optional<std::string> hash;
    std::string error;
  } cases[] = {
      {big_hash, "Контрольная сумма текстуры не совпадает"},
      {wrong_hash, "Контрольная сумма текстуры не совпадает"},
      {missing_hash, "Текстура недоступна"},
      {std::string(63, 'a'), "Некорректная текстура"},
      {std::string(63, 'a') + "g", "Некорректная текстура"},
  };
  for (const auto& c : cases) {
    auto r = looks().textures().fetch(ctx(), c.hash);
    ASSERT_FALSE(r) << *c.hash;
    EXPECT_EQ(r.error(), c.error) << *c.hash;
  }
  // With no hash at all, fetch succeeds with nothing in it, so there is no picture and no error.
  EXPECT_FALSE(*looks().textures().fetch(ctx(), std::nullopt));

  // A look whose texture fails is not written and stays to be tried again.
  auto applied = looks().apply(look_with(missing_hash), ctx().generation());
  // When the texture fails, the look is not written. No profile folder is made, and last_look
  // stays "", so the same look is not taken for a repeat later.
  EXPECT_FALSE(applied);
  EXPECT_FALSE(fs::exists(dir()));
  EXPECT_EQ(last_look(), "");

  // A downloaded picture of the wrong size.
  const std::string hat = api.add_texture(png_bytes(64, 48));
  // The 64×48 picture downloads and verifies, but as a skin it is rejected with its own error
  // text.
  applied = looks().apply(look_with(hat), ctx().generation());
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error(), "Некорректный скин");
}

TEST_F(LookTest, ALookOfAnEndedSessionIsNotWritten) {
  const std::string hash = api.add_texture(png_bytes(64, 64, 'z'));
  auto gate = std::make_shared<Gate>();
  // The held reply keeps the download waiting until gate->open().
  api.service().route("GET", "/api/textures/" + hash, Reply::bytes(png_bytes(64, 64, 'z')).held(gate));
  const auto generation = ctx().generation();
  auto applying = std::async(std::launch::async, [&] { return looks().apply(look_with(hash), generation); });
  // Waiting for one waiter makes sure the download is in flight before the sign-out. Otherwise the
  // apply could finish first and write the look.
  ASSERT_TRUE(gate->wait_for_waiters(1));
  EXPECT_TRUE(account::clear_session(ctx()));
  gate->open();
  auto applied = applying.get();
  ASSERT_TRUE(applied) << applied.error();
  // The generation was taken before clear_session, so once the download ends the look belongs to
  // an ended session. The result is ok but false, and no folder is made.
  EXPECT_FALSE(*applied);
  EXPECT_FALSE(fs::exists(dir()));
}

// The reply to a change and the stream's echo of the same look arrive together: the picture
// is fetched once, both succeed, and the cache holds the whole picture.
TEST_F(LookTest, TheSameLookAppliedTwiceAtOnce) {
  const std::string skin = png_bytes(64, 64, 'r', 20000);
  // The hash is computed here instead of with add_texture, because the texture's route is
  // registered by hand so it can be held.
  const std::string hash = util::sha256_hex(skin);
  auto gate = std::make_shared<Gate>();
  api.service().route("GET", "/api/textures/" + hash, Reply::bytes(skin).held(gate));
  const auto generation = ctx().generation();
  const Json look = look_with(hash);
  Json echo = look;
  // The extra field makes the JSON text differ while every look field stays the same.
  echo["extra"] = "from the stream";  // another text, the same look
  auto first = std::async(std::launch::async, [&] { return looks().apply(look, generation); });
  auto second = std::async(std::launch::async, [&] { return looks().apply(echo, generation); });
  ASSERT_TRUE(gate->wait_for_waiters(1));
  // The second one waits for the first one's download, not for a lock.
  for (int i = 0; i < 1000 && looks().textures().joined(hash) < 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(looks().textures().joined(hash), 1);
  gate->open();
  auto a = first.get(), b = second.get();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  // One of the two must report a write. The other may be seen as a repeat of the first and return
  // false.
  EXPECT_TRUE(*a || *b);
  EXPECT_EQ(sent("/textures/" + hash).size(), 1u);
  EXPECT_EQ(file(tmp.path() / "textures" / (hash + ".png")), skin);
  EXPECT_EQ(file(account::profile_skin_path(dir())), skin);
  // No leftover ".png.partial" file means the download's working file did not stay behind.
  EXPECT_FALSE(fs::exists(tmp.path() / "textures" / (hash + ".png.partial")));
}

// Lookups of one picture arriving while its download ends, one just before and one just
// after: each finds the running download or the cached file, so the picture is fetched once.
TEST_F(LookTest, LookupsAroundTheEndOfADownloadFetchOnce) {
  for (int round = 0; round < 10; ++round) {
    // Each round uses another fill letter, so the picture and its hash are new and no earlier
    // cache file can serve it.
    const std::string skin = png_bytes(64, 64, static_cast<char>('A' + round));
    const std::string hash = api.add_texture(skin);
    std::atomic<int> started = 0;
    std::vector<std::future<util::Result<std::optional<std::string>>>> lookups;
    constexpr int kLookups = 16;
    for (int i = 0; i < kLookups; ++i) {
      lookups.push_back(std::async(std::launch::async, [&, i] {
        ++started;
        while (started < kLookups) std::this_thread::yield();
        std::this_thread::sleep_for(i * 500us);  // arrivals spread across the download and after it
        return looks().textures().fetch(ctx(), hash);
      }));
    }
    for (auto& lookup : lookups) {
      auto r = lookup.get();
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(**r, skin);
    }
    // Sixteen lookups of one hash must produce exactly one request, whether each one joined the
    // running download or read the finished file.
    ASSERT_EQ(sent("/textures/" + hash).size(), 1u) << "round " << round;
  }
}

// A download held up by the texture host ends as soon as its look's session does.
TEST_F(LookTest, AStalledPictureStopsWithItsSession) {
  const std::string hash = api.add_texture(png_bytes(64, 64, 's'));
  auto never = std::make_shared<Gate>();
  api.service().route("GET", "/api/textures/" + hash, Reply::bytes(png_bytes(64, 64, 's')).held(never));
  const auto generation = ctx().generation();
  // The texture route's gate is never opened before the check, so only clear_session can end this
  // apply.
  auto applying = std::async(std::launch::async, [&] { return looks().apply(look_with(hash), generation); });
  ASSERT_TRUE(never->wait_for_waiters(1));
  EXPECT_TRUE(account::clear_session(ctx()));
  // The apply must end within 10 s of the sign-out, although the held reply never came.
  ASSERT_EQ(applying.wait_for(10s), std::future_status::ready);
  auto applied = applying.get();
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_FALSE(*applied);
  // The gate is opened only after the result was checked.
  never->open();
}

// A cached file's size is looked at before it is read: a huge one is fetched again, not read.
TEST_F(LookTest, AHugeCachedFileIsNotRead) {
  const std::string skin = png_bytes(64, 64, 'h');
  const std::string hash = api.add_texture(skin);
  const fs::path cached = tmp.path() / "textures" / (hash + ".png");
  testkit::write_file(cached, "");
  // 64 << 30 bytes is 64 GiB. The fetch must replace this file with the real skin, so its size
  // shrinks to skin.size().
  fs::resize_file(cached, std::uintmax_t{64} << 30);  // sparse: no disk is used
  auto fetched = looks().textures().fetch(ctx(), hash);
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_EQ(**fetched, skin);
  EXPECT_EQ(fs::file_size(cached), skin.size());
}

// A picture verified in memory is used even when the cache cannot keep it.
TEST_F(LookTest, ACacheThatCannotBeWrittenDoesNotFailTheLook) {
  // A regular file at the cache folder's path stops the cache from being created. The look must
  // still apply from the verified bytes in memory.
  testkit::write_file(tmp.path() / "textures", "a file where the cache folder goes");
  const std::string skin = png_bytes(64, 64, 'w');
  auto applied = looks().apply(look_with(api.add_texture(skin)), ctx().generation());
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_TRUE(*applied);
  EXPECT_EQ(file(account::profile_skin_path(dir())), skin);
}

TEST(ProfileEventParser, Lines) {
  struct Case {
    std::string stream;
    std::vector<std::string> events;
    bool goes_on;
  } cases[] = {
      {"event: ping\ndata: {}\n\n", {}, true},
      {"data: {\"a\":\ndata: 1}\n\n", {"{\"a\":1}"}, true},
      {"data:{}\r\n\r\n", {"{}"}, true},
      {"data:     {}\n\n", {"{}"}, true},
      {"id: 5\n: comment\ndat\nevent: other\ndata: x\n\n", {"x"}, true},
      {"data: a\n\n\ndata: b\n\n", {"a", "b"}, true},
      {"data: a\n", {}, true},  // no empty line yet: nothing dispatched
      {"data: \xff\n\n", {}, false},
      {"data: " + std::string(127990, 'x') + "\n\n", {std::string(127990, 'x')}, true},
      {"data: " + std::string(127994, 'x') + "\n\n", {}, false},  // a line of 128,001 bytes
      {std::string(200000, 'x'), {}, false},
      {"data:" + std::string(100000, 'a') + "\ndata:" + std::string(30000, 'b') + "\n\n", {}, false},
  };
  for (const auto& c : cases) {
    account::ProfileEventParser parser;
    std::vector<std::string> events;
    bool on = true;
    // Fed in small pieces, as a network would.
    for (std::size_t at = 0; at < c.stream.size() && on; at += 7000) {
      // The callback may get nullopt, which adds no event. Returning true asks the parser to go
      // on.
      on = parser.feed(std::string_view(c.stream).substr(at, 7000), [&](const std::optional<std::string>& e) {
        if (e) events.push_back(*e);
        return true;
      });
    }
    EXPECT_EQ(on, c.goes_on) << c.stream.substr(0, 40);
    EXPECT_EQ(events, c.events) << c.stream.substr(0, 40);
  }
}

TEST(StreamBackoff, DoublesToThirtyAndResetsAfterDelivery) {
  account::StreamBackoff b;
  std::vector<int> waits;
  for (bool delivered : {false, false, false, false, false, false, true, false, false})
    waits.push_back(b.next(delivered));
  // Each failure doubles the wait from 2 up to a cap of 30. A delivery gives a wait of 1, and the
  // next failure starts again at 2.
  EXPECT_EQ(waits, (std::vector<int>{2, 4, 8, 16, 30, 30, 1, 2, 4}));
}

// The watcher runs on its own jthread. pacing.on_wait records each wait in seconds under `mutex`,
// `emitted` counts the callbacks of the stream, and `ended` is set once watch_profile_stream
// returns.
class StreamTest : public LookTest {
 protected:
  void start() {
    pacing.step = 1ms;  // a "second" of waiting lasts 10 ms here
    pacing.on_wait = [this](int s) {
      std::lock_guard lock(mutex);
      waits.push_back(s);
    };
    // The generation is taken before the thread starts, so the watcher follows the session that is
    // current at start().
    const auto generation = ctx().generation();
    thread = std::jthread([this, generation](std::stop_token stop) {
      account::watch_profile_stream(looks(), generation, [this] { ++emitted; }, stop, pacing);
      ended = true;
    });
  }
  // Stopping and joining here ends the watcher while looks_, the context and the fake API still
  // exist for it to use.
  void TearDown() override {
    thread.request_stop();
    if (thread.joinable()) thread.join();
  }
  bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (pred()) return true;
      std::this_thread::sleep_for(5ms);
    }
    // Testing the predicate once more after the limit catches a state that was reached during the
    // last sleep.
    return pred();
  }
  std::vector<int> recorded() {
    std::lock_guard lock(mutex);
    return waits;
  }

  account::StreamPacing pacing;
  std::mutex mutex;
  std::vector<int> waits;
  std::atomic<int> emitted{0};
  std::atomic<bool> ended{false};
  std::jthread thread;
};

TEST_F(StreamTest, AChangeMadeElsewhereReachesTheProfileAndThePage) {
  start();
  ASSERT_TRUE(api.profile_stream().wait_for_clients(1));
  const auto stream_request = sent("/profile/stream").back();
  // The stream request is checked to carry no Accept header and a Bearer token of the form the
  // fake API issues.
  EXPECT_FALSE(stream_request.has_header("accept"));
  EXPECT_TRUE(stream_request.header("authorization")->starts_with("Bearer at-"));

  const std::string skin = png_bytes(64, 64, 'e');
  const std::string hash = api.add_texture(skin);
  api.change_look(id, [&](Json& look) { look["skin"] = hash; look["model"] = "slim"; });
  ASSERT_TRUE(wait_until([&] { return emitted == 1; }));
  EXPECT_EQ(file(account::profile_skin_path(dir())), skin);
  EXPECT_EQ(account::load_local_profile(dir())["model"], "slim");

  // A keep-alive and a repeat of the same look tell the page nothing.
  api.profile_stream().push("ping", "{}");
  // A ping and a repeat of the current look must not raise `emitted`. The wait below needs exactly
  // 2 after one real change, so an extra callback would show.
  api.profile_stream().push("", api.look(id).dump());
  api.change_look(id, [&](Json& look) { look["model"] = "classic"; });
  ASSERT_TRUE(wait_until([&] { return emitted == 2; }));
  EXPECT_EQ(account::load_local_profile(dir())["model"], "classic");
}

TEST_F(StreamTest, ADroppedConnectionReconnects) {
  start();
  ASSERT_TRUE(api.profile_stream().wait_for_clients(1));
  api.profile_stream().push("", api.look(id).dump());
  ASSERT_TRUE(wait_until([&] { return emitted == 1; }));
  api.profile_stream().drop_clients();
  ASSERT_TRUE(wait_until([&] { return sent("/profile/stream").size() == 2; }));
  // The dropped connection had delivered a look, so the reconnect waits 1 s, as in StreamBackoff.
  EXPECT_EQ(recorded(), std::vector<int>{1});  // a connection that delivered: 1 s
  ASSERT_TRUE(api.profile_stream().wait_for_clients(1));
  api.change_look(id, [&](Json& look) { look["model"] = "slim"; });
  ASSERT_TRUE(wait_until([&] { return emitted == 2; }));
}

TEST_F(StreamTest, FailuresBackOffAndAnExpiredTokenIsRefreshed) {
  api.script_next("GET", "/profile/stream",
                  {Reply::json(Json{{"message", "down"}}, 500), Reply::json(Json{{"message", "down"}}, 503),
                   Reply::text("gone", 404)});
  // The scripted 500, 503 and 404 give waits of 2, 4 and 8. The refused expired token leads to a
  // single refresh and no further recorded wait.
  api.expire_access_tokens();  // the connection after the failures is refused once, then renewed
  start();
  ASSERT_TRUE(wait_until([&] { return api.profile_stream().clients() == 1; }, 20s));
  EXPECT_EQ(recorded(), (std::vector<int>{2, 4, 8}));
  EXPECT_EQ(sent("/auth/refresh").size(), 1u);
}

TEST_F(StreamTest, ASignOutEndsTheThread) {
  start();
  ASSERT_TRUE(api.profile_stream().wait_for_clients(1));
  EXPECT_TRUE(account::clear_session(ctx()));
  // The sign-out must both end the watcher and close its connection to the stream.
  ASSERT_TRUE(wait_until([&] { return ended.load(); }));
  EXPECT_TRUE(wait_until([&] { return api.profile_stream().clients() == 0; }));
}

TEST_F(StreamTest, AThreadOfAnOldGenerationEndsAtOnce) {
  const auto old = ctx().generation();
  ASSERT_TRUE(account::sign_in(ctx(), "login", "Steve", "secret1"));
  // The sign-in moved the generation past `old`. The watcher returns without requesting the
  // stream, so join() does not block.
  std::jthread stale([&](std::stop_token stop) { account::watch_profile_stream(looks(), old, {}, stop, pacing); });
  stale.join();
  EXPECT_EQ(sent("/profile/stream").size(), 0u);
}

// A sign-in and a restore that finish together claim one stream between them.
TEST_F(LookTest, OneStreamPerGeneration) {
  const auto first = ctx().generation();
  std::uint64_t entered = 0;
  // The extra out-parameter receives the generation the sign-in entered, which is one more than
  // before it.
  ASSERT_TRUE(account::sign_in(ctx(), "login", "Steve", "secret1", {}, &entered));
  EXPECT_EQ(entered, first + 1);
  EXPECT_FALSE(ctx().claim_stream(first));  // no longer current
  EXPECT_TRUE(ctx().claim_stream(entered));
  // Each generation grants one stream claim: a second claim, a claim for an older generation or a
  // claim after sign-out is refused.
  EXPECT_FALSE(ctx().claim_stream(entered));
  EXPECT_TRUE(account::clear_session(ctx()));
  EXPECT_FALSE(ctx().claim_stream(ctx().generation()));  // signed out
}

}  // namespace
