// `ping_server`: which addresses it pings (the current catalogue's servers and the running
// local server of an administrator build) and that nothing else reaches the network.
#include "lib/ping_command.h"

#include <gtest/gtest.h>

#include <future>

#include "brand/brand.h"
#include "support/fake_game_server.h"
#include "support/fake_service.h"
#include "support/recording_shell.h"
#include "support/router_call.h"
#include "support/temp_dir.h"
#include "support/test_env.h"

using testkit::FakeGameServer;
using testkit::call;
using util::Json;

namespace {

// Only address matters to the gate in these tests; the other fields make the entry a valid
// catalogue record for read_brand.
Json server_record(const std::string& id, const std::string& address) {
  return {{"id", id}, {"client", "java"}, {"version", "1.21.1"}, {"enabled", true}, {"address", address}};
}

class PingServer : public ::testing::Test {
 protected:
  // The game server answers every status query with 4 of 10 players, the numbers the tests check.
  PingServer() { game.reply(testkit::GameServerReply::status({{"players", {{"online", 4}, {"max", 10}}}})); }

  // An application whose built-in catalogue lists `builtin_servers` and, when `published`
  // is given, whose update manifest publishes that server list instead.
  lib::App& app(Json builtin_servers, std::optional<Json> published = std::nullopt, bool admin = false) {
    Json catalogue = {{"name", "Cubrel"}, {"servers", std::move(builtin_servers)}, {"admin", admin}};
    if (published) {
      manifest.route("GET", "/manifest", testkit::Reply::json({{"servers", *published}}).header("Connection", "close"));
      // With update_url set, the app's current server list comes from the published manifest
      // rather than the built-in list.
      catalogue["update_url"] = manifest.url("/manifest");
    }
    auto brand = brand::read_brand(catalogue);
    EXPECT_TRUE(brand.ok()) << brand.error();
    // Each call replaces app_, so the returned reference stays valid only until the next call of
    // app().
    app_ = testkit::make_app(shell, data.path(), *brand);
    return *app_;
  }
  lib::CommandResult ping(lib::App& a, const std::string& address) {
    // A new Router over the given app for each ping.
    lib::Router router(a);
    return call(router, "ping_server", {{"address", address}});
  }

  FakeGameServer game;
  testkit::FakeService manifest;
  testkit::RecordingShell shell;
  testkit::TempDir data;
  std::unique_ptr<lib::App> app_;
};

TEST_F(PingServer, PingsAServerOfTheBuiltInCatalogue) {
  auto r = ping(app(Json::array({server_record("j", game.address())})), game.address());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["online"], true);
  EXPECT_EQ((*r)["players"], 4);
  EXPECT_EQ((*r)["max_players"], 10);
  // Exactly one connection proves one ping produces one network contact.
  EXPECT_EQ(game.connections(), 1);
}

TEST_F(PingServer, RefusesOtherAddressesBeforeAnyTraffic) {
  auto& a = app(Json::array({server_record("j", "mc.example")}));
  // All three are refused: the game server's real address (not listed), another port of a listed
  // host, and the empty address. Zero connections afterwards shows the check runs before any
  // traffic.
  for (const std::string& address : {game.address(), std::string("mc.example:25566"), std::string("")}) {
    auto r = ping(a, address);
    ASSERT_FALSE(r.ok()) << address;
    EXPECT_EQ(r.error(), "Это не наш сервер");
  }
  EXPECT_EQ(game.connections(), 0);
}

TEST_F(PingServer, FollowsTheServersTheManifestPublishes) {
  // The page pings the current catalogue: a published server passes, a built-in one the
  // manifest dropped does not.
  auto& a = app(Json::array({server_record("old", "old.example")}), Json::array({server_record("new", game.address())}));
  auto published = ping(a, game.address());
  ASSERT_TRUE(published.ok()) << published.error();
  EXPECT_EQ((*published)["online"], true);
  // old.example is still in the built-in list but absent from the published one, so it is refused.
  auto dropped = ping(a, "old.example");
  ASSERT_FALSE(dropped.ok());
  EXPECT_EQ(dropped.error(), "Это не наш сервер");
}

TEST_F(PingServer, AnyAddressWhenOtherServersAreAllowed) {
  // No server list at all, yet allow_other_servers lets any address through the gate.
  auto brand = brand::read_brand(Json{{"name", "Cubrel"}, {"allow_other_servers", true}});
  ASSERT_TRUE(brand.ok());
  app_ = testkit::make_app(shell, data.path(), *brand);
  auto r = ping(*app_, game.address());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["online"], true);
}

TEST_F(PingServer, TheRunningLocalServerOfAnAdministratorBuild) {
  const brand::Brand current{};  // no catalogue servers at all
  std::optional<std::uint16_t> running = game.port();
  // The callbacks read running and current by reference, so the gate sees changes made after it is
  // built; accepts asks them again on every call.
  lib::ServerGate gate{true, [&] { return running; }, [&] { return current; }};
  const std::string port = std::to_string(game.port());

  // ping_server_with takes the pinger as an argument; here it is the real remote::ping against the
  // local game server.
  auto r = lib::ping_server_with("127.0.0.1:" + port, gate, [](std::string_view a) { return remote::ping(a); });
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["players"], 4);
  EXPECT_TRUE(gate.accepts("localhost:" + port));
  EXPECT_FALSE(gate.accepts("127.0.0.1"));
  EXPECT_FALSE(gate.accepts("127.0.0.1:" + std::to_string(game.port() + 1)));

  running.reset();  // stopped
  EXPECT_FALSE(gate.accepts("127.0.0.1:" + port));
  running = game.port();
  gate.admin = false;  // a player build has no local server
  EXPECT_FALSE(gate.accepts("127.0.0.1:" + port));
  // Only the one ping connected; calls to accepts never reach the network.
  EXPECT_EQ(game.connections(), 1);
}

}  // namespace
