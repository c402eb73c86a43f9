/*
 * Tests of the setup task, driven through start_setup_with using SetupInputs wired to a FakeMojang
 * service, a fixed server chooser and a manifest the test controls. They also cover reinstall_in,
 * cancel_task, disk_usage_in and the Java client's source report. A setup runs in the background
 * and reports its end as a "task-done" event on the RecordingShell. wait_done counts these events,
 * so several setups within one test each read their own result. A client-jar reply stalled on a
 * testkit::Gate keeps a download in progress while a test cancels, quits or checks admission.
 */
#include "lib/setup.h"

#include <gtest/gtest.h>

#include <thread>

#include "game/game_process.h"
#include "java/runtime.h"
#include "lib/game_client.h"
#include "lib/snapshot.h"
#include "support/fake_mojang.h"
#include "support/recording_shell.h"
#include "support/temp_dir.h"
#include "support/test_env.h"
#include "versions/paths.h"
#include "versions/readiness.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using util::Json;

namespace {

brand::BrandServer server(std::string id, std::string client, std::string address) {
  brand::BrandServer s;
  s.id = std::move(id);
  s.client = std::move(client);
  // The version follows the client: "java" gives 1.21.1, and any other client gives 26.3.
  s.version = s.client == "java" ? "1.21.1" : "26.3";
  s.enabled = true;
  s.address = std::move(address);
  return s;
}

struct Setup : ::testing::Test {
  testkit::FakeMojang mojang;
  testkit::TempDir data;
  testkit::RecordingShell shell;
  std::unique_ptr<lib::App> app_ = testkit::make_app(shell, data.path());
  lib::App& app = *app_;
  std::optional<remote::Manifest> manifest;
  std::string chosen_client = "java";

  lib::Settings settings() const {
    lib::Settings s;
    // Points minecraft_dir at a folder that is never created under the test data.
    s.minecraft_dir = (data / "none").string();
    s.download_jobs = 4;
    s.selected_server_id = "j";
    return s;
  }
  lib::SetupInputs inputs() {
    lib::SetupInputs in;
    in.data = data.path();
    // Ignores any catalogue and builds server "x" for the requested client, or for chosen_client
    // when none is requested.
    in.choose_server = [this](const std::optional<std::string>& client) -> util::Result<brand::BrandServer> {
      return server("x", client.value_or(chosen_client), "x");
    };
    // The manifest starts empty and setups fetch normally. Tests set one with downloads_enabled
    // false to pause downloads.
    in.manifest = [this]() -> remote::ManifestResult { return manifest; };
    in.settings = [this] { return settings(); };
    in.java_lock = [this]() -> util::Result<versions::MinecraftLock> { return mojang.lock(); };
    in.store = &app.env().settings();
    in.services.mojang = mojang.endpoints();
    return in;
  }
  lib::CommandResult start(std::optional<std::string> client = std::nullopt) {
    return lib::start_setup_with(app, false, std::move(client), inputs());
  }
  // The next "task-done" after the ones already seen.
  Json wait_done() {
    // Polls for up to 6000 × 5 ms = 30 s for the want-th event. It then waits up to 1 s for the
    // task slot to clear, so the next start is not refused as busy. It returns null Json when the
    // event never came.
    const size_t want = ++tasks_done;
    for (int i = 0; i < 6000 && shell.events("task-done").size() < want; ++i) std::this_thread::sleep_for(5ms);
    auto events = shell.events("task-done");
    EXPECT_GE(events.size(), want);
    for (int i = 0; i < 200 && app.state.task.busy(); ++i) std::this_thread::sleep_for(5ms);
    return events.size() >= want ? events[want - 1].payload : Json();
  }
  size_t tasks_done = 0;
  brand::Brand catalogue() const {
    brand::Brand b;
    // Two servers, one Java and one Horizon, as the brand passed to build_snapshot.
    b.servers = {server("j", "java", "java.example:25565"), server("h", "horizon", "rust.example")};
    return b;
  }
};

TEST_F(Setup, InstallsTheJavaClientAndTheSnapshotReportsItReady) {
  ASSERT_TRUE(start().ok());
  Json done = wait_done();
  EXPECT_EQ(done, (Json{{"kind", "setup"}, {"ok", true}, {"error", ""}, {"error_kind", ""}})) << done.dump();
  EXPECT_FALSE(shell.events("progress").empty());
  // A first setup writes the default options.txt, which is 75 bytes.
  EXPECT_EQ(testkit::slurp(versions::java_game_dir(data.path()) / "options.txt"), std::string(lib::kDefaultOptions));
  EXPECT_EQ(lib::kDefaultOptions.size(), 75u);
  const fs::path home = java::runtime_dir(versions::own_minecraft_dir(data.path()), "java-runtime-delta");
  // The ready marker records the Java home inside the launcher's own Minecraft directory.
  EXPECT_EQ(testkit::slurp(versions::java_ready_marker_path(data.path())), "{\"java_home\":\"" + home.string() + "\"}");
  EXPECT_NE(testkit::slurp(data / "launcher.log").find("Minecraft 1.21.1: игра и"), std::string::npos);

  Json snap = lib::build_snapshot(app.state, data.path(), settings(), catalogue());
  EXPECT_EQ(snap["ready"], true);
  EXPECT_EQ(snap["busy"], false);
  EXPECT_EQ(snap["running"], false);
  EXPECT_EQ(snap["current"]["tag"], "java-1.21.1");
  EXPECT_EQ(snap["versions"].size(), 1u);
  EXPECT_EQ(snap["game_dir"], versions::java_game_dir(data.path()).string());
  std::vector<std::string> keys;
  for (auto& [k, v] : snap.items()) keys.push_back(k);
  // The snapshot's keys come in this fixed order.
  EXPECT_EQ(keys, (std::vector<std::string>{"settings", "versions", "current", "ready", "busy", "running", "data_dir",
                                            "game_dir", "brand", "app_version", "os"}));

  // The player's own options survive the next setup.
  testkit::write_file(versions::java_game_dir(data.path()) / "options.txt", "lang:en_us\n");
  ASSERT_TRUE(start().ok());
  EXPECT_EQ(wait_done()["ok"], true);
  EXPECT_EQ(testkit::slurp(versions::java_game_dir(data.path()) / "options.txt"), "lang:en_us\n");
}

TEST_F(Setup, AdmissionRules) {
  ASSERT_TRUE(start().ok());
  // A second start while the first still runs is refused as busy.
  auto second = start();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "Лаунчер уже занят — дождитесь окончания");
  wait_done();

  util::SpawnOptions sleeper;
  sleeper.argv = {"/bin/sleep", "30"};
  auto child = util::Child::spawn(sleeper);
  ASSERT_TRUE(child.ok());
  // A live /bin/sleep is registered as the game, so the game counts as running.
  app.state.game.set(std::make_shared<game::GameProcess>(*child));
  auto refused = start();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Сначала закройте игру");
  // A start refused because the game is running leaves the task slot free.
  EXPECT_FALSE(app.state.task.busy());
  EXPECT_EQ(lib::reinstall_in(app.state, data.path(), "java", [](std::string_view) {
              return util::Result<brand::BrandServer>(brand::BrandServer{});
            }).error(),
            "Сначала закройте игру и дождитесь окончания задач");
  (*child)->kill();
  (*child)->wait();
  EXPECT_FALSE(app.state.game.running());
  // Once the child is killed and reaped, the game is no longer running and its record is cleared.
  EXPECT_FALSE(app.state.game.get());
}

TEST_F(Setup, CancelEndsTheTaskWithOtmeneno) {
  // No task: the flag stays set until the next admission clears it.
  ASSERT_TRUE(lib::cancel_task(app, lib::Args(Json::object())).ok());
  EXPECT_TRUE(app.state.task.cancel_flag()->load());
  auto gate = std::make_shared<testkit::Gate>();
  // The client jar's reply stalls on the gate, so the download is still in progress when the
  // cancel comes.
  mojang.fail_next(mojang.client_jar_path(), {testkit::Reply::bytes(mojang.body(mojang.client_jar_path())).stalled(100, gate)});
  ASSERT_TRUE(start().ok());
  // Admitting the new setup cleared the cancel flag left from before.
  EXPECT_FALSE(app.state.task.cancel_flag()->load());
  ASSERT_TRUE(gate->wait_for_waiters(1));
  ASSERT_TRUE(lib::cancel_task(app, lib::Args(Json::object())).ok());
  Json done = wait_done();
  // The gate opens only after "task-done", so the stalled reply cannot complete the jar first.
  gate->open();
  EXPECT_EQ(done["ok"], false);
  EXPECT_EQ(done["error"], "Отменено");
  EXPECT_EQ(done["error_kind"], "cancelled");
  EXPECT_NE(testkit::slurp(data / "launcher.log").find("Ошибка: Отменено"), std::string::npos);
  // A cancelled setup leaves no client jar behind.
  EXPECT_FALSE(fs::exists(versions::java_client_jar(data.path())));
}

TEST_F(Setup, PausedDownloadsAndTheHorizonSide) {
  remote::Manifest paused;
  paused.downloads_enabled = false;
  manifest = paused;
  ASSERT_TRUE(start().ok());
  // With downloads disabled and no message, the setup ends with a default sentence.
  EXPECT_EQ(wait_done()["error"], "Загрузки временно приостановлены");
  paused.maintenance_message = "Профилактика до 18:00";
  manifest = paused;
  ASSERT_TRUE(start().ok());
  // A maintenance message replaces that sentence, and nothing was requested from Mojang.
  EXPECT_EQ(wait_done()["error"], "Профилактика до 18:00");
  EXPECT_EQ(mojang.service().request_count(), 0u);

  manifest.reset();
  ASSERT_TRUE(start().ok());
  ASSERT_EQ(wait_done()["ok"], true);
  manifest = paused;
  mojang.service().clear_log();
  ASSERT_TRUE(start().ok());
  // An install that is already complete passes even while downloads are paused.
  EXPECT_EQ(wait_done()["ok"], true);  // complete: the record, nothing fetched
  EXPECT_EQ(mojang.service().request_count(), 0u);

  // The Horizon side with nothing installed is refused by the same switch.
  ASSERT_TRUE(start("horizon").ok());
  EXPECT_EQ(wait_done()["error"], "Профилактика до 18:00");
}

TEST_F(Setup, ReinstallDiskUsageAndCheckSource) {
  // Before any setup, all three usage figures are zero.
  EXPECT_EQ(lib::disk_usage_in(data.path(), versions::java_game_dir(data.path())).dump(),
            R"({"versions":0,"minecraft":0,"game":0})");
  ASSERT_TRUE(start().ok());
  ASSERT_EQ(wait_done()["ok"], true);
  EXPECT_EQ(lib::java_client().source_report(data.path(), {}, false, {}).dump(),
            R"({"found":true,"label":"Minecraft Java 1.21.1","path":"Официальные файлы Mojang","error":"","update":false})");
  auto usage = lib::disk_usage_in(data.path(), versions::java_game_dir(data.path()));
  EXPECT_GT(usage["minecraft"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(usage["game"], 75u);

  auto ok_client = [](std::string_view) { return util::Result<brand::BrandServer>(brand::BrandServer{}); };
  {
    // While this lease is held, reinstall is refused; the lease is released at the end of the
    // block.
    auto held = app.state.task.try_begin();
    ASSERT_TRUE(held.ok());
    EXPECT_EQ(lib::reinstall_in(app.state, data.path(), "java", ok_client).error(),
              "Сначала закройте игру и дождитесь окончания задач");
  }
  // The chooser's error for an unknown client is returned as it is.
  EXPECT_EQ(lib::reinstall_in(app.state, data.path(), "x", [](std::string_view) {
              return util::Result<brand::BrandServer>(util::error(util::ErrorKind::BadInput, "Неизвестный клиент игры"));
            }).error(),
            "Неизвестный клиент игры");
  EXPECT_FALSE(app.state.task.busy());
  ASSERT_TRUE(lib::reinstall_in(app.state, data.path(), "java", ok_client).ok());
  EXPECT_FALSE(app.state.task.busy());
  // Reinstalling Java removes the client jar but keeps the ready marker, and the source report
  // then asks for an update.
  EXPECT_FALSE(fs::exists(versions::java_client_jar(data.path())));
  EXPECT_TRUE(fs::exists(versions::java_ready_marker_path(data.path())));
  EXPECT_EQ(lib::java_client().source_report(data.path(), {}, false, {})["update"], true);

  // The next setup fetches only the client jar again.
  mojang.service().clear_log();
  ASSERT_TRUE(start().ok());
  ASSERT_EQ(wait_done()["ok"], true);
  // Only the client jar was missing, so the next setup makes exactly one request, for that jar.
  ASSERT_EQ(mojang.service().request_count(), 1u);
  EXPECT_EQ(mojang.service().requests()[0].path, mojang.client_jar_path());

  // Horizon: every present build and the list go.
  ASSERT_TRUE(versions::write_installed_list(data.path(), {{"b1", "B1", "", "26.3", 1}}).ok());
  testkit::write_file(versions::horizon_client_path(data.path(), "b1"), "");
  // Reinstalling Horizon removes every listed build's folder and the list itself.
  ASSERT_TRUE(lib::reinstall_in(app.state, data.path(), "horizon", ok_client).ok());
  EXPECT_FALSE(fs::exists(versions::version_dir(data.path(), "b1")));
  EXPECT_FALSE(fs::exists(versions::versions_json_path(data.path())));

  // A listed tag that climbs out of "versions" never names a folder to delete.
  testkit::write_file(versions::versions_json_path(data.path()),
                      R"([{"tag":"../outside","label":"X","source_sha256":"","minecraft":"26.3","installed_at":1}])");
  testkit::write_file(data / "outside" / "horizon-client", "keep");
  // The "../outside" tag would resolve to a folder outside "versions". Its file survives, and only
  // the list is removed.
  ASSERT_TRUE(lib::reinstall_in(app.state, data.path(), "horizon", ok_client).ok());
  EXPECT_TRUE(fs::exists(data / "outside" / "horizon-client"));
  EXPECT_FALSE(fs::exists(versions::versions_json_path(data.path())));
}

}  // namespace

namespace {

TEST_F(Setup, QuittingDuringASetupCancelsItAndEndsCleanly) {
  auto gate = std::make_shared<testkit::Gate>();
  mojang.fail_next(mojang.client_jar_path(), {testkit::Reply::bytes(mojang.body(mojang.client_jar_path())).stalled(100, gate)});
  ASSERT_TRUE(start().ok());
  // Waits until the download is blocked on the gate, so the quit lands mid-setup.
  ASSERT_TRUE(gate->wait_for_waiters(1));
  app_.reset();  // the task is cancelled and joined before the state and environment go
  gate->open();
  auto done = shell.events("task-done");
  // Destroying the App produced exactly one "task-done", which reports a cancel.
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].payload["error"], "Отменено");
  EXPECT_EQ(done[0].payload["error_kind"], "cancelled");
}

TEST_F(Setup, ReinstallChecksTheCatalogueBeforeItHoldsTheLauncher) {
  bool free_during_check = false;
  ASSERT_TRUE(lib::reinstall_in(app.state, data.path(), "java", [&](std::string_view) {
                // A setup may still begin while the (network) check runs.
                auto lease = app.state.task.try_begin();
                free_during_check = lease.ok();
                return util::Result<brand::BrandServer>(brand::BrandServer{});
              }).ok());
  EXPECT_TRUE(free_during_check);
  // After the reinstall, nothing holds the task slot.
  EXPECT_FALSE(app.state.task.busy());
}

}  // namespace
