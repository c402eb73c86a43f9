// The launch of a Horizon catalogue server: the launch task installs the mirror's stub build,
// prepares it and starts its "horizon-client" (the stub game) through the real launch path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "account/auth.h"
#include "account/fixture.h"
#include "lib/play.h"
#include "support/fake_mirror.h"
#include "support/fake_mojang.h"
#include "support/recording_shell.h"
#include "support/stub_build.h"
#include "support/stub_game.h"
#include "support/temp_dir.h"
#include "support/test_env.h"
#include "versions/paths.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using util::Json;

namespace {

// The "horizon" client is what makes the launch install the mirror's stub build and start its
// horizon-client rather than a Java game; the server is enabled, and it is the only server in the
// catalogue.
brand::BrandServer rust_server() {
  brand::BrandServer s;
  s.id = "rust";
  s.client = "horizon";
  s.version = "26.3";  // the Minecraft version the stub build's research lock pins
  s.enabled = true;
  s.name = "Rust";
  s.address = "rust.cubrel.example:25565";
  return s;
}

// Members are built in declaration order, so app_ is made from shell and data before app and store
// bind to it; store refers into app.env(), so moving it above app_ would bind a reference to an
// object not yet built.
struct HorizonPlay : testkit::AccountTest {
  testkit::FakeMojang mojang{testkit::MojangShape{.version = "26.3"}};
  testkit::FakeMirror mirror;
  testkit::TempDir data;
  testkit::RecordingShell shell;
  std::unique_ptr<lib::App> app_ = testkit::make_app(shell, data.path());
  lib::App& app = *app_;
  const lib::SettingsStore& store = app.env().settings();
  brand::Brand catalogue;

  // The lock is written once to a temporary directory only to be packed into the stub build
  // archive; the checksum line is taken after the archive is set, and publish comes after both, so
  // the mirror serves an archive and a sum that agree.
  HorizonPlay() {
    testkit::TempDir tmp;
    mojang.write_lock(tmp / "lock.json");
    mirror.archive = testkit::stub_build_zip(testkit::slurp(tmp / "lock.json"));
    mirror.sums = mirror.sums_line();
    mirror.publish();
    catalogue.servers = {rust_server()};
    lib::Settings s = store.load();
    s.source_mode = lib::SourceMode::Github;
    // This path is never created, so nothing from an existing game directory takes part in the
    // launch.
    s.minecraft_dir = (data / "none").string();
    s.download_jobs = 4;
    s.selected_server_id = "rust";
    // The settings go through the real store, so the launch reads them back through inputs() and
    // its own writes, such as the selected version, are visible at 651.
    EXPECT_TRUE(store.write(s).ok());
  }

  // Every callback reads live state when it is called: settings come from the store each time, and
  // the server is always the single catalogue entry. The update check answers that there is no
  // update, so the launch goes on past it to install, prepare and start.
  lib::PlayInputs inputs() {
    lib::PlayInputs in;
    in.data = data.path();
    in.account = &ctx();
    in.settings = [this] { return store.load(); };
    in.default_server = [this]() -> util::Result<brand::BrandServer> { return catalogue.servers.front(); };
    in.current_brand = [this] { return catalogue; };
    in.local_server_port = [] { return std::optional<std::uint16_t>(); };
    in.check_update = [](const app_update::Cancelled&) {
      return util::Result<std::optional<app_update::UpdateInfo>>(std::optional<app_update::UpdateInfo>());
    };
    in.offline_look = [this](std::uint64_t id) { return lib::local_offline_look(data.path(), id); };
    in.setup.data = data.path();
    in.setup.choose_server = [this](const std::optional<std::string>&) -> util::Result<brand::BrandServer> {
      return catalogue.servers.front();
    };
    in.setup.manifest = []() -> remote::ManifestResult { return std::optional<remote::Manifest>(); };
    in.setup.settings = [this] { return store.load(); };
    in.setup.java_lock = [this]() -> util::Result<versions::MinecraftLock> { return mojang.lock(); };
    in.setup.store = &store;
    in.setup.admin = true;
    in.setup.services = {mojang.endpoints(), mirror.base_url()};
    return in;
  }
};

// HORIZON_LAUNCHER_EXE is set before play and removed only after task-done, so it is present in
// the launcher's environment for the whole task; the record at 671 shows the game never receives
// it.
TEST_F(HorizonPlay, PlayInstallsPreparesAndStartsTheBuildsClient) {
  api.add_user("Steve_1", "secret-pass");
  ASSERT_TRUE(account::sign_in(ctx(), "login", "Steve_1", "secret-pass").ok());
  ::setenv("HORIZON_LAUNCHER_EXE", "/elsewhere/launcher", 1);
  const fs::path game = versions::horizon_game_dir(data.path());
  // The control file makes the stub write its arguments and environment to record.txt and print
  // one line, which shows up as a game log event.
  testkit::write_stub_control(game / "stub-game-control.txt",
                              {"record=" + (data / "record.txt").string(), "out=hello from horizon"});

  const std::string address = rust_server().address;
  ASSERT_TRUE(lib::play_with(app, Json{{"kind", "server"}, {"value", address}}, inputs()).ok());
  auto done = shell.wait_for("task-done", 60s);
  ::unsetenv("HORIZON_LAUNCHER_EXE");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->payload, (Json{{"kind", "play"}, {"ok", true}, {"error", ""}, {"error_kind", ""}}));
  // The game's end comes as a later game-state event with running false; exit code 0 means the
  // stub ran as the control file asked.
  auto end = shell.wait_for("game-state", 20s, [](const Json& p) { return p["running"] == false; });
  ASSERT_TRUE(end);
  EXPECT_EQ(end->payload["code"], 0);

  // The launch installed and prepared the build before it started it.
  const std::string tag = "nightly-" + mirror.archive_sha256().substr(0, 10);
  // The installed build's name is "nightly-" followed by the first ten characters of the archive's
  // SHA-256, and the launch stores it as the selected version.
  EXPECT_EQ(store.load().selected_version, tag);
  bool prepared = false;
  // Any progress event whose stage is "prepare" shows the build was prepared before it was
  // started.
  for (const auto& e : shell.events("progress")) prepared = prepared || e.payload["stage"] == "prepare";
  EXPECT_TRUE(prepared);

  // The resources path lies under the installed build's directory; the game directory doubles as
  // the home, and the window is 1280 by 720. The nickname comes from the signed-in account, and
  // the quick-play target is the server's address.
  const std::vector<std::string> args = {
      "--resources", (versions::version_dir(data.path(), tag) / ".local/horizon-client/26.3").string(),
      "--game-dir", game.string(), "--home", game.string(), "--width", "1280", "--height", "720",
      "--name", "Steve_1", "--quickPlayMultiplayer", address};
  std::vector<std::string> game_lines;
  for (const auto& e : shell.events("log")) {
    if (e.payload["source"] == "game") game_lines.push_back(e.payload["line"]);
  }
  // The first game line is "Запуск: horizon-client" followed by each argument, separated by
  // spaces.
  std::string start_line = "Запуск: horizon-client";
  for (const std::string& a : args) start_line += " " + a;
  EXPECT_EQ(game_lines, (std::vector<std::string>{start_line, "hello from horizon"}));

  // The stub's record shows what the process really received: the same arguments, HORIZON_HOME set
  // to the game directory, and neither HORIZON_LAUNCHER_EXE nor HORIZON_OFFLINE_SKIN. It also
  // shows that servers.dat was written into the game directory.
  const auto record = testkit::read_stub_record(data / "record.txt");
  EXPECT_EQ(record.args, args);
  EXPECT_EQ(record.env.at("HORIZON_HOME"), game.string());
  EXPECT_EQ(record.env.count("HORIZON_LAUNCHER_EXE"), 0u);
  EXPECT_EQ(record.env.count("HORIZON_OFFLINE_SKIN"), 0u);
  EXPECT_TRUE(fs::exists(game / "servers.dat"));
}

}  // namespace
