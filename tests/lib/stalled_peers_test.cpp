// Every outside peer stalled, in two ways: it accepts and never answers, or it answers a
// head and then trickles a byte now and then, each byte well within every "no byte for"
// wait. Each command that reaches the peer answers by its limit (shortened here through
// the environment's options), `snapshot` keeps answering meanwhile, `cancel_task` ends a
// stalled setup, and the application's end comes quickly whatever still waits, leaving no
// child process behind.
#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "brand/brand.h"
#include "lib/router.h"
#include "net/installer_client.h"
#include "support/fake_account_api.h"
#include "support/fake_game_server.h"
#include "support/fake_mojang.h"
#include "support/fake_service.h"
#include "support/memory_store.h"
#include "support/png_maker.h"
#include "support/recording_shell.h"
#include "support/stalled_peer.h"
#include "support/temp_dir.h"
#include "support/update_kit.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testkit::StalledPeer;
using util::Json;

namespace {

// The limits of this test's environment, each the same kind as the launcher's own.
constexpr auto kLimit = 1500ms;   // the whole of one request-and-answer call
constexpr auto kIdle = 1000ms;    // a "no byte for so long" wait
constexpr auto kDrip = 300ms;     // a trickling peer's pause: always within kIdle
constexpr auto kMargin = 1500ms;  // for a busy machine
constexpr std::chrono::milliseconds kSnapshot = 1s;
constexpr std::chrono::milliseconds kCancel = 1s;
constexpr std::chrono::milliseconds kQuit = 3s;
constexpr std::chrono::milliseconds kAtOnce = 1s;

enum class Stall { Silent, Trickle };

const char* stall_name(Stall stall) { return stall == Stall::Silent ? "never answers" : "trickles"; }

// A command sent through the router whose answer is still to come.
class Pending {
 public:
  Pending(lib::Router& router, std::string command, Json args = Json::object())
      : command_(std::move(command)), sent_(Clock::now()) {
    auto answer = std::make_shared<std::promise<Answer>>();
    future_ = answer->get_future().share();
    EXPECT_TRUE(router.invoke(command_, std::move(args),
                              [answer](lib::CommandResult r) { answer->set_value({std::move(r), Clock::now()}); }));
  }
  // True when the answer came within `limit` of sending, however late this is asked.
  bool answered_within(std::chrono::milliseconds limit) const {
    return future_.wait_until(sent_ + limit) == std::future_status::ready && future_.get().at - sent_ <= limit;
  }
  const std::string& command() const { return command_; }
  lib::CommandResult result() const { return future_.get().result; }

 private:
  struct Answer {
    lib::CommandResult result;
    Clock::time_point at;  // when it came
  };
  std::string command_;
  Clock::time_point sent_;
  std::shared_future<Answer> future_;
};

// Child processes of this test program.
int children() {
  int count = 0;
  DIR* dir = ::opendir("/proc");
  if (!dir) return 0;
  while (dirent* entry = ::readdir(dir)) {
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string pid, name, state;
    long parent = 0;
    if (stat >> pid >> name >> state >> parent && parent == ::getpid()) ++count;
  }
  ::closedir(dir);
  return count;
}

struct Call {
  const char* command;
  Json args;
  std::chrono::milliseconds limit;
  // False for a download, which goes on while bytes keep coming: against a trickling peer
  // only the quit ends it.
  bool limited_when_trickled = true;
};

// The peers of one row, all stalling the same way.
struct Peers {
  explicit Peers(Stall s)
      : stall(s),
        http(s == Stall::Silent ? StalledPeer::Mode::Silent : StalledPeer::Mode::Trickle, kDrip),
        game(s == Stall::Silent ? testkit::GameServerReply::stalled()
                                : testkit::GameServerReply::trickled(testkit::game::varint(0x1fffff) + std::string(512, 'x'), kDrip)) {}

  // An account whose look names a skin picture, served by a working API whose picture
  // route or profile stream stalls.
  void stall_account_route(const std::string& route) {
    user_hash = account.add_texture(testkit::png_bytes(64, 64));
    account.add_user("Steve", "secret123");
    account.change_look(1, [&](Json& look) { look["skin"] = user_hash; });
    if (route == "texture") {
      std::vector<testkit::Reply> stalled;
      for (int i = 0; i < 4; ++i) stalled.push_back(stalled_reply(std::string(24000, 'x')));
      account.script_next("GET", "/textures/" + user_hash, std::move(stalled));
    } else if (stall == Stall::Silent) {
      account.script_next("GET", "/profile/stream", {testkit::Reply::text("", 503).held(never)});
    } else {
      dripping = std::thread([this] {
        while (!stop_drip.load()) {
          account.profile_stream().push_raw(":");
          std::this_thread::sleep_for(kDrip);
        }
      });
    }
  }
  testkit::Reply stalled_reply(std::string body) {
    testkit::Reply r = testkit::Reply::bytes(std::move(body));
    return stall == Stall::Silent ? r.held(never) : r.trickled(kDrip);
  }
  ~Peers() {
    stop_drip = true;
    if (dripping.joinable()) dripping.join();
  }

  Stall stall;
  StalledPeer http;  // the account API, the manifest, the content stream, the mirror, Mojang
  testkit::FakeGameServer game;
  std::shared_ptr<testkit::Gate> never = std::make_shared<testkit::Gate>();  // opened at the end
  testkit::FakeAccountApi account;
  testkit::FakeService manifest;  // a working one, for the rows whose setup chooses a server
  std::string user_hash;
  std::atomic<bool> stop_drip{false};
  std::thread dripping;
  // The saved session; a row that keeps a cookie there makes account_restore ask the API.
  std::shared_ptr<testkit::MemoryStore> store = std::make_shared<testkit::MemoryStore>();
  std::optional<testkit::UpdateKeys> keys;        // the launcher's update channel, when a row has one
  std::optional<testkit::UpdateService> updates;  // a working update endpoint
};

struct Row {
  const char* peer;
  // The catalogue's fields beyond its name and server, the settings, the overrides.
  std::function<void(Peers&, Json& catalogue, lib::Settings& settings)> arrange;
  std::vector<Call> calls;           // reach the peer; each answers by its limit
  std::vector<const char*> waits;    // reach the peer too; only their quit is checked
  std::function<std::size_t(Peers&)> seen;  // how many of the calls the stalled peer has had
  bool setup = false;                // a setup stalls on the peer and is cancelled
  std::chrono::milliseconds snapshot = kSnapshot;
  // Points one of the clients' services at the HTTP peer.
  void (*point)(lib::Services& services, const std::string& peer) = nullptr;
  // The launcher's update endpoint, when the row has a channel.
  std::function<std::string(Peers&)> update_endpoint;
  std::vector<Call> first;  // answered before the peer is reached
};

// The launcher's update channel at `endpoint`, for a program in `home`.
app_update::UpdaterOptions update_channel(const std::string& endpoint, const testkit::UpdateKeys& keys,
                                          const std::filesystem::path& home) {
  app_update::UpdaterOptions o;
  o.endpoints = {endpoint};
  o.public_key = keys.configured_key();
  o.timeout = kLimit;
  o.program = home / "cubrel";
  std::ofstream(o.program) << "the running program";
  o.current_version = "0.6.10";
  o.placeholders = {"linux", "x86_64", {}};
  return o;
}

lib::EnvOptions options_for(const std::filesystem::path& data, brand::Brand builtin, const testkit::FakeMojang& mojang,
                            std::shared_ptr<testkit::MemoryStore> store) {
  lib::EnvOptions o;
  o.data = data;
  o.builtin = std::move(builtin);
  o.secret_store = std::move(store);
  o.opener = [](const std::string& uri) -> util::Status { return util::error(util::ErrorKind::Refused, "no opener in tests: " + uri); };
  o.java_lock = [&mojang]() -> util::Result<versions::MinecraftLock> { return mojang.lock(); };
  o.services.mojang = mojang.endpoints();
  o.api_clients.ordinary.connect_timeout = kIdle;
  o.api_clients.ordinary.idle_timeout = kIdle;
  o.api_clients.ordinary.total_timeout = kLimit;
  o.api_clients.stream.connect_timeout = kIdle;
  o.api_clients.stream.idle_timeout = kIdle;
  o.manifest.client.connect_timeout = kIdle;
  o.manifest.client.idle_timeout = kIdle;
  o.manifest.client.total_timeout = kLimit;
  o.manifest.error_ttl = 0ms;  // every call asks the peer again
  o.services.mirror_client.connect_timeout = kIdle;
  o.services.mirror_client.idle_timeout = kIdle;
  o.services.mirror_client.total_timeout = kLimit;
  o.ping.connect = kIdle;
  o.ping.io = kIdle;
  o.ping.total = kLimit;
  return o;
}

const Json kLogin = {{"action", "login"}, {"nickname", "Steve"}, {"password", "secret123"}};

std::vector<Row> rows() {
  auto api_at_peer = [](Peers& p, Json& c, lib::Settings&) { c["api_url"] = p.http.base_url(); };
  auto http_seen = [](Peers& p) { return static_cast<std::size_t>(p.http.connections()); };
  // The setup chooses its server from the published list.
  auto publish = [](Peers& p, Json& c) {
    p.manifest.route("GET", "/manifest",
                     testkit::Reply::json({{"servers", c["servers"]}, {"downloads_enabled", true}}).header("Connection", "close"));
    c["update_url"] = p.manifest.url("/manifest");
  };
  // A mirror document is tried three times, with a pause before each try again.
  const auto mirror_tries = 3 * kLimit + net::retry_pause(1) + net::retry_pause(2);
  auto api_at_account = [](const char* route) {
    return [route](Peers& p, Json& c, lib::Settings&) {
      p.stall_account_route(route);
      c["api_url"] = p.account.api_url();
    };
  };
  return {
      {"account API",
       [api_at_peer](Peers& p, Json& c, lib::Settings& s) {
         api_at_peer(p, c, s);
         p.store->set_item("refresh=saved");  // a session kept from an earlier start
       },
       {{"account_auth", kLogin, kLimit}, {"account_restore", Json::object(), kLimit}}, {"account_auth", "account_restore"},
       http_seen},
      {"update manifest",
       [](Peers& p, Json& c, lib::Settings&) { c["update_url"] = p.http.base_url() + "/manifest"; },
       {{"check_updates", Json::object(), kLimit}}, {"check_updates"},
       // The snapshot reads the current catalogue: it waits for the fetch that runs, then makes
       // its own (this environment keeps no failed answer).
       http_seen, false, 2 * kLimit},
      {"content stream", api_at_peer, {{"start_content_watch", Json::object(), kAtOnce}}, {}, http_seen},
      {"profile stream", api_at_account("stream"), {{"account_auth", kLogin, kLimit}}, {},
       [](Peers& p) {
         return p.stall == Stall::Silent ? p.account.requests("/profile/stream").size()
                                         : static_cast<std::size_t>(p.account.profile_stream().clients());
       }},
      {"textures", api_at_account("texture"), {{"account_auth", kLogin, kLimit}}, {"account_auth"},
       [](Peers& p) { return p.account.requests("/textures/" + p.user_hash).size(); }},
      {"game server ping", [](Peers&, Json&, lib::Settings&) {},
       {{"ping_server", Json(), kLimit}, {"ping_server", Json(), kLimit}}, {"ping_server"},
       [](Peers& p) { return static_cast<std::size_t>(p.game.connections()); }},
      {"Horizon mirror",
       [publish](Peers& p, Json& c, lib::Settings& s) {
         c["admin"] = true;
         c["servers"][0]["client"] = "horizon";
         c["servers"][0]["version"] = "26.3";
         s.source_mode = lib::SourceMode::Github;
         publish(p, c);
       },
       {{"check_source", Json::object(), mirror_tries}}, {"check_source"}, http_seen, true, kSnapshot,
       [](lib::Services& s, const std::string& peer) { s.mirror_api = peer; }},
      {"Mojang files", [publish](Peers& p, Json& c, lib::Settings&) { publish(p, c); }, {}, {}, http_seen, true, kSnapshot,
       [](lib::Services& s, const std::string& peer) { s.mojang = mojang::Endpoints::at(peer); }},
      {"launcher update check", [](Peers&, Json&, lib::Settings&) {}, {{"app_update_check", Json::object(), kLimit}},
       {"app_update_check"}, http_seen, false, kSnapshot, nullptr, [](Peers& p) { return p.http.base_url() + "/update"; }},
      // A working endpoint offers a package that the stalled peer serves.
      {"launcher update package", [](Peers&, Json&, lib::Settings&) {},
       {{"app_update_install", Json::object(), kLimit, false}}, {}, http_seen, false, kSnapshot, nullptr,
       [](Peers& p) {
         testkit::TempDir signed_file;
         std::ofstream(signed_file / "cubrel.zip") << "a package";
         p.keys.emplace();
         p.updates.emplace();
         p.updates->offer(testkit::release_json("0.7.0", p.http.base_url() + "/cubrel.zip",
                                                p.keys->sign(signed_file / "cubrel.zip", testkit::release_comment("0.7.0"))));
         return p.updates->endpoint();
       },
       {{"app_update_check", Json::object(), kLimit}}},
  };
}

// Waits for the stalled peer to have had more than `before` of the calls; false after 20 s.
bool wait_reached(const Row& row, Peers& peers, std::size_t before = 0) {
  const auto end = Clock::now() + 20s;
  while (row.seen(peers) <= before) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

Json args_for(const Call& call, Peers& peers) {
  return call.args.is_null() ? Json{{"address", peers.game.address()}} : call.args;
}

TEST(StalledPeers, EveryWaitEndsByItsLimit) {
  for (const Row& row : rows()) {
    for (Stall stall : {Stall::Silent, Stall::Trickle}) {
      SCOPED_TRACE(std::string(row.peer) + ", " + stall_name(stall));
      const int children_before = children();  // what earlier tests in this program left
      testkit::FakeMojang mojang;  // its pinned files; its address is replaced when the row says
      Peers peers(stall);
      testkit::TempDir home;
      Json catalogue = {{"name", "Cubrel"},
                        {"servers", Json::array({{{"id", "s"}, {"client", "java"}, {"version", "1.21.1"},
                                                  {"enabled", true}, {"address", peers.game.address()}}})}};
      lib::Settings settings;
      settings.minecraft_dir = (home / "none").string();
      settings.selected_server_id = "s";
      row.arrange(peers, catalogue, settings);
      auto builtin = brand::read_brand(catalogue);
      ASSERT_TRUE(builtin.ok()) << builtin.error();
      testkit::RecordingShell shell;
      lib::EnvOptions options = options_for(home / "data", *builtin, mojang, peers.store);
      if (row.point) row.point(options.services, peers.http.base_url());
      if (row.update_endpoint) {
        const std::string endpoint = row.update_endpoint(peers);
        if (!peers.keys) peers.keys.emplace();
        options.update = update_channel(endpoint, *peers.keys, home.path());
      }
      auto app = std::make_unique<lib::App>(shell, std::make_unique<lib::Env>(std::move(options)));
      {
        lib::Settings stored = app->env().settings().load();
        stored.minecraft_dir = settings.minecraft_dir;
        stored.selected_server_id = settings.selected_server_id;
        stored.source_mode = settings.source_mode;
        ASSERT_TRUE(app->env().settings().write(stored).ok());
      }
      auto router = std::make_unique<lib::Router>(*app);

      for (const Call& call : row.first) {
        Pending first(*router, call.command, args_for(call, peers));
        ASSERT_TRUE(first.answered_within(call.limit + kMargin)) << call.command;
        const lib::CommandResult r = first.result();
        ASSERT_TRUE(r.ok()) << call.command << ": " << r.error();
      }
      // The calls a trickling peer holds until the quit have no limit to meet.
      std::vector<std::pair<Pending, std::optional<std::chrono::milliseconds>>> calls;
      for (const Call& call : row.calls)
        calls.emplace_back(Pending(*router, call.command, args_for(call, peers)),
                           stall == Stall::Trickle && !call.limited_when_trickled ? std::nullopt : std::optional(call.limit));
      if (row.setup) {
        Pending setup(*router, "start_setup", {{"forcePrepare", false}, {"client", nullptr}});
        EXPECT_TRUE(setup.answered_within(kAtOnce + kMargin));
      }
      ASSERT_TRUE(wait_reached(row, peers)) << [&] {
        std::string seen;
        for (const auto& r : peers.account.requests()) seen += r.method + " " + r.path + "; ";
        for (const auto& e : shell.events()) seen += e.name + " " + e.payload.dump() + "; ";
        return seen;
      }();
      Pending snapshot(*router, "snapshot");
      EXPECT_TRUE(snapshot.answered_within(row.snapshot + kMargin));
      for (auto& [pending, limit] : calls)
        if (limit) EXPECT_TRUE(pending.answered_within(*limit + kMargin)) << pending.command();
      if (row.setup) {
        Pending cancel(*router, "cancel_task");
        const auto cancelled = Clock::now();
        EXPECT_TRUE(shell.wait_for("task-done", kCancel + kMargin)) << "the stalled setup did not end";
        EXPECT_LT(Clock::now() - cancelled, kCancel + kMargin);
      }

      // The application ends while the peer holds the same calls again (and a new setup).
      const std::size_t seen_before = row.seen(peers);
      std::vector<Pending> waiting;
      for (const char* command : row.waits) {
        const Call* call = nullptr;
        for (const Call& c : row.calls) call = std::string(c.command) == command ? &c : call;
        waiting.emplace_back(*router, command, call ? args_for(*call, peers) : Json::object());
      }
      if (row.setup) waiting.emplace_back(*router, "start_setup", Json{{"forcePrepare", false}, {"client", nullptr}});
      if (!waiting.empty()) EXPECT_TRUE(wait_reached(row, peers, seen_before));
      const auto quit = Clock::now();
      router.reset();
      app.reset();
      EXPECT_LT(Clock::now() - quit, kQuit);
      EXPECT_LE(children(), children_before);
      peers.never->open();
    }
  }
}

}  // namespace
