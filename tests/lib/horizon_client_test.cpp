/*
 * Tests the setup task for a server whose client is "horizon". A fake release mirror serves a stub
 * build archive whose lock pins the files a fake version service serves. The fixture's inputs()
 * hands start_setup_with the server to choose, the manifest, the task's settings, the lock and
 * both service addresses. Each test starts a setup and waits for the next "task-done" event
 * recorded by the shell, then checks the installed list, the stored settings, the log lines, the
 * progress events and the snapshot. The cases cover cancelling, falling back to an installed
 * build, paused downloads, reinstalling from the download cache, pruning and refusals while a
 * local server runs from a build.
 */
#include "lib/clients/horizon_client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "lib/router.h"
#include "lib/server_commands.h"
#include "lib/setup.h"
#include "lib/snapshot.h"
#include "lib/startup.h"
#include "platform/horizon_names.h"
#include "server/start.h"
#include "support/fake_mirror.h"
#include "support/fake_mojang.h"
#include "support/recording_shell.h"
#include "support/stub_build.h"
#include "support/stub_prepare.h"
#include "support/temp_dir.h"
#include "support/test_env.h"
#include "versions/paths.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using util::Json;

namespace {

// This is the one catalogue entry every setup chooses; its id "h" matches the selected_server_id
// that the fixture stores.
brand::BrandServer horizon_server() {
  brand::BrandServer s;
  s.id = "h";
  s.client = "horizon";
  s.version = "26.3";
  s.enabled = true;
  s.name = "Rust";
  s.address = "rust.example";
  return s;
}

// The release mirror serving a stub build whose research lock pins what the fake Mojang
// serves, and an application whose stored settings ask for the mirror.
struct HorizonSetup : ::testing::Test {
  // Its version matches horizon_server()'s "26.3", which is also the version the stub build's lock
  // names.
  testkit::FakeMojang mojang{testkit::MojangShape{.version = "26.3"}};
  testkit::FakeMirror mirror;
  testkit::TempDir data;
  testkit::RecordingShell shell;
  // Members are initialised in declaration order, so data and shell already exist when make_app
  // runs, and the app and store references below depend on app_ being built first.
  std::unique_ptr<lib::App> app_ = testkit::make_app(shell, data.path());
  lib::App& app = *app_;
  const lib::SettingsStore& store = app.env().settings();
  // This stays empty unless a test sets it, and inputs() returns it as the setup's manifest
  // result; the paused-downloads test uses it.
  std::optional<remote::Manifest> manifest;
  // What the task holds in memory as its settings; the stored file may differ.
  std::function<lib::Settings()> task_settings = [this] { return store.load(); };
  // This counts the setups waited for, so each wait_done picks the next "task-done" event rather
  // than an old one.
  size_t tasks_done = 0;

  // The constructor publishes a build with the default preparation steps. It then stores settings
  // that select server "h", use SourceMode::Github and point minecraft_dir at a folder that does
  // not exist.
  HorizonSetup() {
    serve(testkit::default_prepare_steps());
    lib::Settings s = store.load();
    s.nickname = "Stored_1";
    s.source_mode = lib::SourceMode::Github;
    s.minecraft_dir = (data / "none").string();
    s.download_jobs = 4;
    s.selected_server_id = "h";
    EXPECT_TRUE(store.write(s).ok());
  }

  // This writes the fake service's lock, packs it with the given preparation steps into a new stub
  // archive, fills in the checksum line and republishes. Different steps give a different archive
  // and so a different tag.
  void serve(const std::vector<std::string>& prepare_steps) {
    testkit::TempDir tmp;
    mojang.write_lock(tmp / "lock.json");
    mirror.archive = testkit::stub_build_zip(testkit::slurp(tmp / "lock.json"), prepare_steps);
    mirror.sums = mirror.sums_line();
    mirror.publish();
  }
  // The tag is the first 10 hex digits of the archive's SHA-256. For example, a hash beginning
  // "0123456789ab" gives "nightly-0123456789".
  std::string tag() const { return "nightly-" + mirror.archive_sha256().substr(0, 10); }
  lib::Services mirror_services() const { return {mojang.endpoints(), mirror.base_url()}; }

  lib::SetupInputs inputs() {
    lib::SetupInputs in;
    in.data = data.path();
    // The requested id is ignored: every setup gets the same server.
    in.choose_server = [](const std::optional<std::string>&) -> util::Result<brand::BrandServer> {
      return horizon_server();
    };
    in.manifest = [this]() -> remote::ManifestResult { return manifest; };
    in.settings = [this] { return task_settings(); };
    in.java_lock = [this]() -> util::Result<versions::MinecraftLock> { return mojang.lock(); };
    in.store = &store;
    in.admin = true;
    in.services = mirror_services();
    return in;
  }
  Json setup(bool force = false) {
    EXPECT_TRUE(lib::start_setup_with(app, force, std::nullopt, inputs()).ok());
    return wait_done();
  }
  // It increments tasks_done first, so the third call waits for the third event. It polls up to
  // 6000 × 5 ms, that is 30 s, and then up to 1 s more for the task to stop being busy before the
  // next start. It returns null Json if the event never came.
  Json wait_done() {
    const size_t want = ++tasks_done;
    for (int i = 0; i < 6000 && shell.events("task-done").size() < want; ++i) std::this_thread::sleep_for(5ms);
    auto events = shell.events("task-done");
    EXPECT_GE(events.size(), want);
    for (int i = 0; i < 200 && app.state.task.busy(); ++i) std::this_thread::sleep_for(5ms);
    return events.size() >= want ? events[want - 1].payload : Json();
  }
  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    for (const auto& e : shell.events("log")) lines.push_back(e.payload["line"]);
    return lines;
  }
  // Matches are exact, which lets tests assert that a line was logged once and not repeated.
  size_t count_lines(const std::string& line) const {
    const auto lines = log_lines();
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
  }
  // A process recorded as the local server running from the build `tag`; it ends with the
  // returned handle's kill.
  std::shared_ptr<util::Child> server_from(const std::string& tag) {
    // A 60-second sleep is recorded in the shared server state with the given build tag; callers
    // kill and wait on the returned handle.
    util::SpawnOptions sleeper;
    sleeper.argv = {"/bin/sleep", "60"};
    auto server = util::Child::spawn(sleeper);
    EXPECT_TRUE(server.ok());
    app.state.server->process.with([&](std::optional<server::ServerProcess>& p) {
      p.emplace();
      p->child = *server;
      p->build = tag;
    });
    return *server;
  }
  // The snapshot is built against a catalogue holding only the one server.
  Json snapshot() {
    brand::Brand catalogue;
    catalogue.servers = {horizon_server()};
    return lib::build_snapshot(app.state, data.path(), store.load(), catalogue);
  }
};

// The readiness check runs as the task's child: cancel_task ends a check that never
// answers, and so does quitting, soon.
TEST_F(HorizonSetup, AHangingReadinessCheckEndsWithTheTaskAndWithTheLauncher) {
  ASSERT_EQ(setup()["ok"], true);
  const fs::path pid_file = data / "check.pid";
  // The stub's control file makes the readiness check hang after writing its pid to pid_file.
  testkit::write_file(versions::version_dir(data.path(), tag()) / "stub-prepare-control.txt",
                      "check_hang=" + pid_file.string() + "\n");
  // It polls until both the pid file exists and the task has a child, so cancelling hits a check
  // that is running.
  auto check_started = [&] {
    for (int i = 0; i < 6000 && !fs::exists(pid_file); ++i) std::this_thread::sleep_for(5ms);
    for (int i = 0; i < 6000 && !app_->state.task.child().get(); ++i) std::this_thread::sleep_for(5ms);
    return testkit::read_pid(pid_file);
  };

  ASSERT_TRUE(lib::start_setup_with(app, false, std::nullopt, inputs()).ok());
  pid_t check = check_started();
  app.state.task.cancel();
  const Json cancelled = wait_done();
  EXPECT_EQ(cancelled["error"], "Отменено");
  EXPECT_TRUE(testkit::process_ends(check, 5));
  // A check stopped midway leaves no readiness entry behind.
  EXPECT_FALSE(app.state.ready.entry().has_value());  // a stopped check is no answer

  // The old pid file is removed so check_started waits for the new check's pid instead of reading
  // the previous one.
  fs::remove(pid_file);
  ASSERT_TRUE(lib::start_setup_with(app, false, std::nullopt, inputs()).ok());
  check = check_started();
  const auto begun = std::chrono::steady_clock::now();
  // Quitting must end the hanging check within 3 s and not wait on it.
  lib::on_exit(app);
  app_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 3s);
  EXPECT_TRUE(testkit::process_ends(check, 5));
}

TEST_F(HorizonSetup, InstallsAndPreparesTheMirrorBuildAndTheSnapshotReportsItReady) {
  // The task's copy of the settings carries the account's nickname and a stale width; the
  // stored file keeps its own values.
  task_settings = [this] {
    lib::Settings s = store.load();
    s.nickname = "Account_1";
    s.width = 1920;
    return s;
  };
  // The payload of a successful setup has empty error and error_kind.
  EXPECT_EQ(setup(), (Json{{"kind", "setup"}, {"ok", true}, {"error", ""}, {"error_kind", ""}}));

  const lib::Settings stored = store.load();
  EXPECT_EQ(stored.selected_version, tag());
  // Only selected_version is written back to the file; the task's nickname and width never reach
  // it.
  EXPECT_EQ(stored.nickname, "Stored_1");
  EXPECT_EQ(stored.width, 1280u);

  const auto list = versions::read_installed_list(versions::versions_json_path(data.path()));
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].tag, tag());
  EXPECT_EQ((*list)[0].label, "Nightly · 15.03.2026");
  EXPECT_EQ((*list)[0].source_sha256, mirror.archive_sha256());
  EXPECT_EQ((*list)[0].minecraft, "26.3");
  struct stat st{};
  ASSERT_EQ(::stat(versions::horizon_client_path(data.path(), tag()).c_str(), &st), 0);
  // The installed client must carry all of the 0755 permission bits.
  EXPECT_EQ(st.st_mode & 0755, 0755u);
  // The server jar the preparation works from came with the Minecraft files.
  EXPECT_TRUE(fs::exists(data / "server-jars" / "26.3.jar"));

  std::vector<std::string> stages;  // each stage and title once, in the order first seen
  std::vector<std::string> prepare_details;
  for (const auto& e : shell.events("progress")) {
    const std::string step = e.payload["stage"].get<std::string>() + " " + e.payload["title"].get<std::string>();
    if (std::find(stages.begin(), stages.end(), step) == stages.end()) stages.push_back(step);
    if (e.payload["stage"] != "prepare") continue;
    prepare_details.push_back(e.payload["detail"]);
    // Every progress event before "Готово" stays at or below 0.999, so the bar fills only at the
    // end.
    if (e.payload["detail"] != "Готово") {
      EXPECT_LE(e.payload["fraction"].get<double>(), 0.999);
    }
  }
  EXPECT_EQ(stages.front(), "install Скачивание Horizon");
  EXPECT_NE(std::find(stages.begin(), stages.end(), "install Установка Horizon"), stages.end());
  EXPECT_EQ(stages.back(), "prepare Подготовка мира");
  ASSERT_FALSE(prepare_details.empty());
  EXPECT_EQ(prepare_details.front(), "Запуск…");
  EXPECT_NE(std::find(prepare_details.begin(), prepare_details.end(), "Сборка мира"), prepare_details.end());
  EXPECT_EQ(prepare_details.back(), "Готово");

  const std::vector<std::string> expected_lines = {
      "Сборка канала: Nightly · 15.03.2026", "Скачиваю " + mirror.archive_url(),
      "Установлена сборка Nightly · 15.03.2026 (" + tag() + ")", "Подготовка ресурсов Horizon (horizon-prepare)…",
      "[prepare] Распаковка ресурсов", "[prepare] Сборка мира", "Ресурсы готовы"};
  // Each line is logged exactly once in a single setup.
  for (const std::string& line : expected_lines) EXPECT_EQ(count_lines(line), 1u) << line;

  Json snap = snapshot();
  EXPECT_EQ(snap["current"]["tag"], tag());
  EXPECT_EQ(snap["ready"], true);
  EXPECT_EQ(snap["versions"].size(), 1u);
  EXPECT_EQ(snap["game_dir"], versions::horizon_game_dir(data.path()).string());
}

TEST_F(HorizonSetup, TheSameReleaseAgainIsSelectedAndOnlyAForcedSetupPreparesAgain) {
  ASSERT_EQ(setup()["ok"], true);
  // Pointing the selection elsewhere shows that the next setup selects the same release again.
  lib::Settings s = store.load();
  s.selected_version = "elsewhere";
  ASSERT_TRUE(store.write(s).ok());
  mirror.service().clear_log();

  ASSERT_EQ(setup()["ok"], true);
  EXPECT_EQ(store.load().selected_version, tag());
  // The second run downloads nothing and does not prepare again: the preparation line is still
  // counted once.
  EXPECT_EQ(mirror.service().request_count(testkit::FakeMirror::archive_path()), 0u);
  EXPECT_EQ(count_lines("Подготовка ресурсов Horizon (horizon-prepare)…"), 1u);

  ASSERT_EQ(setup(true)["ok"], true);
  EXPECT_EQ(count_lines("Подготовка ресурсов Horizon (horizon-prepare)…"), 2u);
  // The forced run prepares again, but the channel line stays at one across all three runs.
  EXPECT_EQ(count_lines("Сборка канала: Nightly · 15.03.2026"), 1u);
}

TEST_F(HorizonSetup, CancelDuringThePreparationEndsWithOtmeneno) {
  // The stub marks its output as prepared, logs one message and then hangs, so the test can cancel
  // during preparation.
  serve({"prepared=.prepared", R"(out={"message":"Долгая подготовка"})", "hang=1"});
  ASSERT_TRUE(lib::start_setup_with(app, false, std::nullopt, inputs()).ok());
  // Waiting for the logged message shows the preparation is in flight before cancel_task runs.
  ASSERT_TRUE(shell.wait_for("log", 60s, [](const Json& p) { return p["line"] == "[prepare] Долгая подготовка"; }));
  EXPECT_TRUE(app.state.task.child().get());
  ASSERT_TRUE(lib::cancel_task(app, lib::Args(Json::object())).ok());

  Json done = wait_done();
  EXPECT_EQ(done, (Json{{"kind", "setup"}, {"ok", false}, {"error", "Отменено"}, {"error_kind", "cancelled"}}));
  EXPECT_EQ(count_lines("Ошибка: Отменено"), 1u);
  EXPECT_FALSE(app.state.task.child().get());
  // The build stays installed and selected; it is not ready, so the next setup prepares it.
  EXPECT_EQ(store.load().selected_version, tag());
  // A cancelled preparation leaves the build installed and selected but not ready.
  EXPECT_EQ(snapshot()["ready"], false);
}

// The page saves its copy, read before a new build was selected, while the setup prepares
// that build: the new build stays selected, and the next run plays it.
TEST_F(HorizonSetup, ASaveDuringTheSetupKeepsTheBuildItSelected) {
  ASSERT_EQ(setup()["ok"], true);
  const std::string previous = tag();
  // The page's copy is taken while the previous build is still selected.
  Json page = lib::to_json(store.load());
  ASSERT_EQ(page["selected_version"], previous);
  serve({"prepared=.prepared", R"(out={"message":"Долгая подготовка"})", "hang=1"});
  // New preparation steps give a new archive, and so a tag different from the previous one.
  ASSERT_NE(tag(), previous);
  ASSERT_TRUE(lib::start_setup_with(app, false, std::nullopt, inputs()).ok());
  ASSERT_TRUE(shell.wait_for("log", 60s, [](const Json& p) { return p["line"] == "[prepare] Долгая подготовка"; }));
  page["fullscreen"] = true;
  auto saved = lib::save_settings(app, lib::Args(Json{{"settings", page}}));
  ASSERT_TRUE(saved.ok()) << saved.error();
  // Although the page sent the previous tag, the saved result keeps the build the running setup
  // selected.
  EXPECT_EQ((*saved)["selected_version"], tag());
  ASSERT_TRUE(lib::cancel_task(app, lib::Args(Json::object())).ok());
  EXPECT_EQ(wait_done()["error"], "Отменено");

  const lib::Settings stored = store.load();
  EXPECT_EQ(stored.selected_version, tag());
  EXPECT_TRUE(stored.fullscreen);
  EXPECT_EQ(snapshot()["current"]["tag"], tag());
}

TEST_F(HorizonSetup, AFailingMirrorFallsBackToTheInstalledBuild) {
  const Json release = mirror.release;
  // Removing asset 1 leaves the release without its checksum file.
  mirror.release["assets"].erase(1);  // no "SHA256SUMS"
  mirror.publish();
  // With nothing installed yet there is no build to fall back to, so the mirror's error ends the
  // setup.
  EXPECT_EQ(setup()["error"], "GitHub: нет SHA256SUMS");  // nothing installed to fall back to
  EXPECT_TRUE(versions::list_installed(data.path()).empty());

  mirror.release = release;
  mirror.publish();
  ASSERT_EQ(setup()["ok"], true);

  mirror.release["assets"].erase(1);
  mirror.publish();
  EXPECT_EQ(setup()["ok"], true);
  // Once a build is installed, the same fault is logged and the setup succeeds on the installed
  // build without preparing it again.
  EXPECT_EQ(count_lines("Источник сборки недоступен, играю на установленной: GitHub: нет SHA256SUMS"), 1u);
  EXPECT_EQ(count_lines("Подготовка ресурсов Horizon (horizon-prepare)…"), 1u);

  // The mirror not answering at all: the same road.
  mirror.service().stop();
  // A mirror that does not answer takes the same path: "Ресурсы готовы" is still logged only once,
  // so nothing is prepared.
  EXPECT_EQ(setup()["ok"], true);
  EXPECT_EQ(count_lines("Ресурсы готовы"), 1u);
}

TEST_F(HorizonSetup, PausedDownloadsPlayTheReadyBuildUnlessForced) {
  remote::Manifest paused;
  paused.downloads_enabled = false;
  paused.maintenance_message = "Профилактика до 18:00";
  // Paused downloads fail the first setup with the maintenance message, since no build is
  // installed.
  manifest = paused;
  EXPECT_EQ(setup()["error"], "Профилактика до 18:00");

  manifest.reset();
  ASSERT_EQ(setup()["ok"], true);
  manifest = paused;
  mirror.service().clear_log();
  // With a ready build installed, an unforced setup plays it and sends no request to the mirror; a
  // forced one fails with the message, still without contacting the mirror.
  EXPECT_EQ(setup()["ok"], true);
  EXPECT_EQ(mirror.service().request_count(), 0u);
  EXPECT_EQ(setup(true)["error"], "Профилактика до 18:00");
  EXPECT_EQ(mirror.service().request_count(), 0u);
}

TEST_F(HorizonSetup, ReinstallRemovesTheBuildsAndTheNextSetupBringsThemBackFromTheCache) {
  ASSERT_EQ(setup()["ok"], true);
  auto ok_client = [](std::string_view) { return util::Result<brand::BrandServer>(horizon_server()); };
  // Reinstall removes the build's folder and the installed list, so the snapshot reports no
  // current build and not ready.
  ASSERT_TRUE(lib::reinstall_in(app.state, data.path(), "horizon", ok_client).ok());
  EXPECT_FALSE(fs::exists(versions::version_dir(data.path(), tag())));
  EXPECT_FALSE(fs::exists(versions::versions_json_path(data.path())));
  Json snap = snapshot();
  EXPECT_EQ(snap["current"], nullptr);
  EXPECT_EQ(snap["ready"], false);

  mirror.service().clear_log();
  ASSERT_EQ(setup()["ok"], true);
  // The archive comes from the download cache, not the mirror, yet the build is prepared a second
  // time.
  EXPECT_EQ(mirror.service().request_count(testkit::FakeMirror::archive_path()), 0u);  // the download cache
  EXPECT_EQ(count_lines("Подготовка ресурсов Horizon (horizon-prepare)…"), 2u);
  EXPECT_EQ(snapshot()["ready"], true);
}

// The setup's pruning keeps the build the local server runs from, however old.
TEST_F(HorizonSetup, PruningKeepsTheBuildTheLocalServerRunsFrom) {
  // Four old builds are listed, each with an all-zero checksum and version 26.3, and a local
  // server runs from the first one.
  std::vector<versions::Installed> old;
  for (const char* tag : {"o1", "o2", "o3", "o4"}) {
    testkit::write_file(versions::horizon_client_path(data.path(), tag), "");
    old.push_back({tag, tag, std::string(64, '0'), "26.3", 1});
  }
  ASSERT_TRUE(versions::write_installed_list(data.path(), old));
  const auto server = server_from("o1");

  ASSERT_EQ(setup()["ok"], true);
  const auto list = versions::read_installed_list(versions::versions_json_path(data.path()));
  ASSERT_TRUE(list.ok());
  std::vector<std::string> listed;
  for (const auto& record : *list) listed.push_back(record.tag);
  // Only o2 is dropped; o1 stays although it is the oldest, because the server runs from it.
  EXPECT_EQ(listed, (std::vector<std::string>{"o1", "o3", "o4", tag()}));
  EXPECT_TRUE(fs::exists(versions::version_dir(data.path(), "o1")));
  EXPECT_FALSE(fs::exists(versions::version_dir(data.path(), "o2")));
  // The sleeping process is killed and reaped so it does not outlive the test.
  server->kill();
  server->wait();
}

// "Проверить и восстановить" never prepares the build under the local server running from
// it, as reinstall never removes it; once the server has gone it prepares again.
TEST_F(HorizonSetup, ARepairLeavesTheBuildTheLocalServerRunsFrom) {
  ASSERT_EQ(setup()["ok"], true);
  const std::string preparing = "Подготовка ресурсов Horizon (horizon-prepare)…";
  // A forced setup of the build the server runs from is refused with error_kind "refused" and does
  // not prepare.
  const auto server = server_from(tag());
  EXPECT_EQ(setup(true), (Json{{"kind", "setup"},
                               {"ok", false},
                               {"error", "Сначала остановите локальный сервер: он запущен из этой сборки игры"},
                               {"error_kind", "refused"}}));
  EXPECT_EQ(count_lines(preparing), 1u);
  server->kill();
  server->wait();
  // Once the server has ended, the forced setup prepares again.
  ASSERT_EQ(setup(true)["ok"], true);
  EXPECT_EQ(count_lines(preparing), 2u);
}

// While a build is prepared no local server starts: one in flight would run from files
// being rewritten.
TEST_F(HorizonSetup, NoLocalServerStartsWhileABuildIsPrepared) {
  serve({"prepared=.prepared", R"(out={"message":"Долгая подготовка"})", "hang=1"});
  ASSERT_TRUE(lib::start_setup_with(app, false, std::nullopt, inputs()).ok());
  ASSERT_TRUE(shell.wait_for("log", 60s, [](const Json& p) { return p["line"] == "[prepare] Долгая подготовка"; }));
  const auto build = versions::find_installed(data.path(), tag());
  ASSERT_TRUE(build);
  // Starting a server during the preparation is refused, and after the cancel no server process is
  // recorded.
  EXPECT_EQ(server::start_server(lib::server_host(app), *build).error(),
            "Лаунчер готовит сборку игры — запустите сервер чуть позже");
  ASSERT_TRUE(lib::cancel_task(app, lib::Args(Json::object())).ok());
  EXPECT_EQ(wait_done()["error"], "Отменено");
  EXPECT_FALSE(app.state.server->process.with([](const auto& p) { return p.has_value(); }));
}

TEST_F(HorizonSetup, TheSourceReportNamesTheMirrorBuildAndWhetherItIsNew) {
  // The report reads the stored settings and the mirror's services on each call.
  auto report = [this] { return lib::horizon_source_report(lib::source_inputs(data.path(), store.load(), true, mirror_services())); };
  const Json fresh = {{"found", true}, {"label", "Nightly · 15.03.2026"}, {"path", mirror.archive_url()},
                      {"error", ""}, {"update", true}};
  // Before any install, the mirror build is found and counts as an update.
  EXPECT_EQ(report(), fresh);
  ASSERT_EQ(setup()["ok"], true);
  EXPECT_EQ(report()["update"], false);
  mirror.release["assets"].erase(1);
  mirror.publish();
  // Without the checksum file the report finds nothing and carries the mirror's error.
  EXPECT_EQ(report(), (Json{{"found", false}, {"label", ""}, {"path", ""}, {"error", "GitHub: нет SHA256SUMS"},
                            {"update", false}}));
}

TEST(CheckSource, ReportsTheClientOfTheChosenServer) {
  testkit::TempDir data;
  testkit::RecordingShell shell;
  brand::Brand catalogue;
  brand::BrandServer java = horizon_server();
  java.id = "j";
  java.client = "java";
  java.version = "1.21.1";
  java.address = "java.example";
  // The java entry comes first in the catalogue; with the settings as make_app leaves them, the
  // report names it.
  catalogue.servers = {java, horizon_server()};
  auto app = testkit::make_app(shell, data.path(), catalogue);
  const Json none = Json::object();
  const lib::Args args(none);
  auto java_report = lib::check_source(*app, args);
  ASSERT_TRUE(java_report.ok());
  EXPECT_EQ((*java_report)["label"], "Minecraft Java 1.21.1");

  lib::Settings s = app->env().settings().load();
  s.selected_server_id = "h";
  // Selecting "h" with a local source path that does not exist makes the report say no build was
  // found, with no update.
  s.local_source = (data / "no-build-here").string();
  ASSERT_TRUE(app->env().settings().write(s).ok());
  auto horizon_report = lib::check_source(*app, args);
  ASSERT_TRUE(horizon_report.ok());
  EXPECT_EQ((*horizon_report)["found"], false);
  EXPECT_EQ((*horizon_report)["update"], false);
  EXPECT_TRUE((*horizon_report)["error"].get<std::string>().starts_with("Локальная сборка Horizon не найдена"))
      << horizon_report->dump();
}

}  // namespace
