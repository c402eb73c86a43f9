// `app_update_install` end to end below the exec: real packages signed by a key pair made at
// run time, served by a loopback update service, installed over a program file of the test.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <future>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "lib/app_update_commands.h"
#include "lib/server_commands.h"
#include "lib/startup.h"
#include "support/memory_store.h"
#include "support/recording_shell.h"
#include "support/stub_server.h"
#include "support/test_env.h"
#include "support/update_kit.h"
#include "support/zip_maker.h"
#include "util/encoding.h"

using namespace std::chrono_literals;
using testkit::Reply;
using testkit::TempDir;
namespace fs = std::filesystem;

namespace {

constexpr const char* kOld = "old program";

// Every entry of a folder: its name, then its bytes (or "<folder>") and its mode.
using Listing = std::map<std::string, std::pair<std::string, unsigned>>;
Listing listing(const fs::path& folder) {
  Listing out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    struct stat st{};
    ::lstat(entry.path().c_str(), &st);
    const bool is_folder = S_ISDIR(st.st_mode);
    out[entry.path().filename().string()] = {is_folder ? "<folder>" : testkit::slurp(entry.path()), st.st_mode & 07777};
  }
  return out;
}

class Install : public ::testing::Test {
 protected:
  Install() {
    testkit::write_file(program(), kOld);
    ::chmod(program().c_str(), 0755);
    testkit::write_file(dir_ / "app" / "notes.txt", "the player's notes");
  }

  fs::path folder() const { return dir_ / "app"; }
  fs::path program() const { return folder() / "cubrel"; }

  app_update::UpdaterOptions options(std::chrono::milliseconds timeout = 5s, std::optional<fs::path> running = {}) {
    app_update::UpdaterOptions o;
    o.endpoints = {service_.endpoint()};
    o.public_key = keys_.configured_key();
    o.timeout = timeout;
    o.program = running.value_or(program());
    o.current_version = "0.6.10";
    o.placeholders = {"linux", "x86_64", {}};
    o.log = dir_ / "launcher.log";
    return o;
  }

  // Publishes `zip` signed with `comment` (the release's own by default) and offers it as
  // `version`.
  void offer_zip(const std::string& version, const fs::path& zip, std::optional<std::string> comment = {}) {
    signature_ = keys_.sign(zip, comment.value_or(testkit::release_comment(version)));
    url_ = service_.publish(zip.filename().string(), zip);
    service_.offer(testkit::release_json(version, url_, signature_));
  }

  // A package holding only "cubrel" = `bytes`, offered as `version`; the package's path.
  fs::path offer(const std::string& version, const std::string& bytes) {
    const fs::path zip = dir_ / ("cubrel-" + version + ".zip");
    testkit::write_package(zip, bytes);
    offer_zip(version, zip);
    return zip;
  }

  // The package's download held at the service until the gate opens.
  std::shared_ptr<testkit::Gate> hold_download(const fs::path& zip) {
    auto gate = std::make_shared<testkit::Gate>();
    service_.http().route("GET", "/pkg/" + zip.filename().string(), Reply::bytes(testkit::slurp(zip)).held(gate));
    return gate;
  }

  // The install with a restart that notes what it would have started.
  lib::CommandResult install(app_update::Updater& updater, const lib::InstallStops& stops = {}) {
    return lib::install_update(updater, state_, [this](const fs::path& started) {
      restarted_ = started;
      busy_at_restart_ = state_.task.busy();
      at_restart_ = listing(folder());
      return util::Status();
    }, stops);
  }

  void expect_old_program() {
    EXPECT_EQ(testkit::slurp(program()), kOld);
    EXPECT_EQ(testkit::slurp(folder() / "notes.txt"), "the player's notes");
    EXPECT_EQ(listing(folder()).size(), 2u);  // nothing of the update's own is left
    EXPECT_FALSE(restarted_);
  }

  // An administrator build's application whose stub local server will follow `steps`; the stub
  // notes each start of its own in started_record().
  std::unique_ptr<lib::App> admin_app(testkit::RecordingShell& shell, std::vector<std::string> steps) {
    brand::Brand admin;
    admin.admin = true;
    auto app = testkit::make_app(shell, dir_ / "data", admin);
    testkit::install_stub_server(dir_ / "data");
    EXPECT_TRUE(testkit::accept_server_eula(dir_ / "data", testkit::free_port()));
    steps.push_back("record=" + started_record().string());
    testkit::write_stub_server_control(dir_ / "data", steps);
    return app;
  }
  fs::path started_record() const { return dir_ / "data/started.txt"; }

  void start_game() {
    util::SpawnOptions sleeper;
    sleeper.argv = {"/bin/sleep", "30"};
    auto child = util::Child::spawn(sleeper);
    ASSERT_TRUE(child.ok());
    game_ = *child;
    state_.game.set(std::make_shared<game::GameProcess>(*child));
  }

  ~Install() override {
    if (game_) game_->kill();
  }

  TempDir dir_;
  testkit::UpdateKeys keys_;
  testkit::UpdateService service_;
  lib::AppState state_;
  std::string signature_;
  std::string url_;
  std::optional<fs::path> restarted_;
  bool busy_at_restart_ = false;
  Listing at_restart_;  // the folder as the exec would leave it
  std::shared_ptr<util::Child> game_;
};

}  // namespace

TEST_F(Install, ASignedPackageReplacesTheProgramAndRestartsIntoIt) {
  ::chmod(program().c_str(), 0750);
  // What an interrupted install left, and a name that only looks like it.
  testkit::write_file(folder() / ".cubrel-update-Ab3dEf6hIj9L", "half a download");
  testkit::write_file(folder() / ".cubrel-update-notes", "not ours");
  Listing expected = listing(folder());
  expected.erase(".cubrel-update-Ab3dEf6hIj9L");
  expected["cubrel"] = {"new program", 0750};
  app_update::Updater updater(options());
  offer("0.7.0", "new program");
  ASSERT_TRUE(*updater.check_for_update());
  auto done = install(updater);
  ASSERT_TRUE(done.ok()) << done.error();
  // Already at the exec, which no cleanup would follow.
  EXPECT_EQ(at_restart_, expected);
  EXPECT_EQ(listing(folder()), expected);
  EXPECT_EQ(restarted_, program());
  // The task slot was held up to the restart, so no setup or launch could start meanwhile.
  EXPECT_TRUE(busy_at_restart_);
}

// The player may have named the program file as they like; the release names its one file
// as it likes. The new program takes the running program's place and name.
TEST_F(Install, TheNewProgramTakesTheRunningProgramsName) {
  const struct {
    const char* running;
    const char* entry;
  } cases[] = {{"Cubrel", "cubrel"}, {"cubrel-0.6", "cubrel"}, {"cubrel", "cubrel-launcher"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.running) + " from " + c.entry);
    const fs::path folder = dir_ / ("renamed-" + std::to_string(++n));
    const fs::path running = folder / c.running;
    testkit::write_file(running, kOld);
    ::chmod(running.c_str(), 0755);
    const fs::path zip = dir_ / ("named-" + std::to_string(n) + ".zip");
    {
      testkit::ZipWriter writer(zip);
      writer.add_file(c.entry, "new program", 0100755);
    }
    app_update::Updater updater(options(5s, running));
    offer_zip("0.7.0", zip);
    ASSERT_TRUE(*updater.check_for_update());
    restarted_.reset();
    auto done = install(updater);
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_EQ(restarted_, running);
    EXPECT_EQ(listing(folder), (Listing{{c.running, {"new program", 0755}}}));
  }
}

// A kill in the middle of an install leaves its download and the unfinished program beside
// the program; the next start removes them (and nothing else) before anything can run.
TEST_F(Install, TheStartRemovesWhatAnInterruptedInstallLeft) {
  testkit::write_file(folder() / ".cubrel-update-notes", "not ours");
  fs::create_directory(folder() / ".cubrel-update-AAAAAAAAAAAA");  // a folder is not ours either
  const Listing expected = listing(folder());
  testkit::write_file(folder() / ".cubrel-update-Ab3dEf6hIj9L", "half a download");
  testkit::write_file(folder() / ".cubrel-update-0123456789ab", "half a program");

  lib::EnvOptions o;
  o.data = dir_ / "data";
  o.secret_store = std::make_shared<testkit::MemoryStore>();
  o.opener = [](const std::string&) { return util::Status(util::error(util::ErrorKind::Refused, "no opener")); };
  o.update = options();
  testkit::RecordingShell shell;
  lib::App app(shell, std::make_unique<lib::Env>(std::move(o)));
  ASSERT_TRUE(lib::setup_app(app, 1h).ok());
  EXPECT_EQ(listing(folder()), expected);
}

TEST_F(Install, APackageWithAnythingButTheProgramIsRefusedBeforeAnythingIsWritten) {
  using Fill = std::function<void(testkit::ZipWriter&)>;
  // The right program, and something more.
  const auto program_and = [](Fill more) {
    return [more](testkit::ZipWriter& zip) {
      zip.add_file("cubrel", "new program", 0100755);
      more(zip);
    };
  };
  struct Case {
    const char* name;
    Fill fill;
    const char* error;  // the start of the install's error
  } cases[] = {
      {"a second entry", program_and([](auto& zip) { zip.add_file("notes.txt", "their notes"); }),
       "Установка обновления: в пакете лишнее: «notes.txt»"},
      {"portable.txt", program_and([](auto& zip) { zip.add_file("portable.txt", ""); }),
       "Установка обновления: в пакете лишнее: «portable.txt»"},
      {"a data folder",
       program_and([](auto& zip) {
         zip.add_directory("data/");
         zip.add_file("data/settings.json", "{}");
       }),
       "Установка обновления: в пакете лишнее: «data/»"},
      {"a link", program_and([](auto& zip) { zip.add_link("lib", "/etc"); }),
       "Установка обновления: Символические ссылки в ZIP запрещены"},
      {"the program as a link", [](auto& zip) { zip.add_link("cubrel", "/bin/sh"); },
       "Установка обновления: Символические ссылки в ZIP запрещены"},
      {"the program in a top folder",
       [](auto& zip) {
         zip.add_directory("cubrel-0.7.0-linux-x86_64/");
         zip.add_file("cubrel-0.7.0-linux-x86_64/cubrel", "new program", 0100755);
       },
       "Установка обновления: в пакете лишнее: «cubrel-0.7.0-linux-x86_64/»"},
      {"a folder named as the program", [](auto& zip) { zip.add_directory("cubrel/"); },
       "Установка обновления: в пакете лишнее: «cubrel/»"},
  };
  const Listing before = listing(folder());
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path zip = dir_ / ("case-" + std::to_string(++n) + ".zip");
    {
      testkit::ZipWriter writer(zip);
      c.fill(writer);
    }
    app_update::Updater updater(options());
    offer_zip("0.7.0", zip);
    ASSERT_TRUE(*updater.check_for_update());
    auto refused = install(updater);
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().starts_with(c.error)) << refused.error();
    EXPECT_EQ(listing(folder()), before);
    EXPECT_FALSE(restarted_);
    EXPECT_FALSE(state_.task.busy());
    // Every install would refuse it: the release is no update for the rest of the run, so
    // game starts go on, and the log says why.
    auto pending = updater.pending();
    ASSERT_FALSE(pending.ok());
    EXPECT_EQ(pending.error(), app_update::kCheckFirstText);
    auto again = updater.check_for_update();
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_FALSE(*again);
    const std::string why = refused.error().substr(std::string_view("Установка обновления: ").size());
    EXPECT_NE(testkit::slurp(dir_ / "launcher.log")
                  .find("Обновление лаунчера 0.7.0 больше не предлагается до перезапуска: пакет не устанавливается: " +
                        why + "\n"),
              std::string::npos);
  }
}

// Only a package that no install could take withdraws its release: a file error leaves the
// offer for another try, and the release packaged anew is offered again.
TEST_F(Install, AMalformedPackageWithdrawsItsReleaseAndNothingElseDoes) {
  app_update::Updater updater(options());
  offer("0.7.0", "new program");
  ASSERT_TRUE(*updater.check_for_update());
  {
    const app_update::Release release = *updater.pending();
    auto package = updater.download(release);
    ASSERT_TRUE(package.ok()) << package.error();
    fs::rename(program(), folder() / "elsewhere");  // the program gone meanwhile: stat fails
    auto failed = updater.stage(release, *package);
    fs::rename(folder() / "elsewhere", program());
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.kind(), util::ErrorKind::Io) << failed.error();
  }
  EXPECT_TRUE(updater.pending().ok());
  ASSERT_TRUE(*updater.check_for_update());

  // The same version with the program in a folder: withdrawn, also when the endpoint then
  // writes its signature as the signature file's text instead of its Base64.
  const fs::path folded = dir_ / "folded.zip";
  {
    testkit::ZipWriter writer(folded);
    writer.add_directory("cubrel-0.7.0/");
    writer.add_file("cubrel-0.7.0/cubrel", "new program", 0100755);
  }
  offer_zip("0.7.0", folded);
  ASSERT_TRUE(*updater.check_for_update());
  ASSERT_FALSE(install(updater).ok());
  util::Json as_text = testkit::release_json("0.7.0", url_, signature_);
  as_text["signature"] = signature_;
  service_.offer(as_text);
  auto none = updater.check_for_update();
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_FALSE(*none);

  // The maker mends the package: another package, another signature, an update again.
  offer("0.7.0", "new program");
  ASSERT_TRUE(*updater.check_for_update());
  auto done = install(updater);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(testkit::slurp(program()), "new program");
}

// Checked when the update is offered, so no install is offered that every install would
// refuse (and an offer blocks every game start).
TEST_F(Install, ASignatureForAnotherReleaseIsNoUpdate) {
  const char* expected = "«cubrel 0.7.0 linux x86_64»";
  for (const char* comment : {"cubrel 0.6.11 linux x86_64", "cubrel 0.7.0 darwin x86_64", "cubrel 0.7.0 linux aarch64",
                              "cubrel 0.7.0 linux", "cubrel  0.7.0 linux x86_64", "timestamp:1796117400"}) {
    SCOPED_TRACE(comment);
    const fs::path zip = dir_ / "replayed.zip";
    testkit::write_package(zip, "some other release");
    app_update::Updater updater(options());
    offer_zip("0.7.0", zip, comment);
    service_.http().clear_log();
    auto none = updater.check_for_update();
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_FALSE(*none);
    EXPECT_EQ(install(updater).error(), "Сначала проверьте обновления");
    EXPECT_EQ(service_.http().request_count("/pkg/replayed.zip"), 0u);
    const std::string log = testkit::slurp(dir_ / "launcher.log");
    EXPECT_NE(log.find(std::string("Обновление лаунчера 0.7.0 не предложено: подпись относится к другому выпуску: «") +
                       comment + "» вместо " + expected + "\n"),
              std::string::npos)
        << log;
    expect_old_program();
  }
}

// A package that cannot be had (its address answers that nothing is there) or never
// verifies fails every try: its release is withdrawn as a malformed one is, so game starts
// go on. A failure that may pass keeps the offer for another try.
TEST_F(Install, ADownloadThatNoTryCanMendWithdrawsItsReleaseAndOneThatMayPassKeepsIt) {
  // The package's address answers with `status` and no body.
  auto answers = [this](int status) {
    return [this, status](const fs::path&) { service_.http().route("GET", "/pkg/case.zip", Reply::text("", status)); };
  };
  struct Case {
    const char* name;
    std::function<void(const fs::path& zip)> serve;  // how the package's address answers
    const char* error;
    bool withdrawn;
  } cases[] = {
      {"404", answers(404), "Загрузка обновления: сервер ответил кодом 404", true},
      {"410", answers(410), "Загрузка обновления: сервер ответил кодом 410", true},
      {"403", answers(403), "Загрузка обновления: сервер ответил кодом 403", true},
      {"bytes other than those signed",
       [&](const fs::path& zip) {
         std::string bytes = testkit::slurp(zip);
         bytes[bytes.size() / 2] ^= 0x20;
         service_.http().route("GET", "/pkg/case.zip", Reply::bytes(bytes));
       },
       "Загрузка обновления: Подпись обновления не сходится", true},
      {"503", answers(503), "Загрузка обновления: сервер ответил кодом 503", false},
      {"500", answers(500), "Загрузка обновления: сервер ответил кодом 500", false},
      {"429", answers(429), "Загрузка обновления: сервер ответил кодом 429", false},
      {"408", answers(408), "Загрузка обновления: сервер ответил кодом 408", false},
      {"a body cut short",
       [&](const fs::path& zip) {
         const std::string bytes = testkit::slurp(zip);
         service_.http().route("GET", "/pkg/case.zip", Reply::bytes(bytes).truncated(bytes.size() / 2));
       },
       "Загрузка обновления: ", false},
      {"no connection",
       [&](const fs::path&) {
         const std::string nowhere = "http://127.0.0.1:" + std::to_string(testkit::free_port()) + "/pkg/case.zip";
         service_.offer(testkit::release_json("0.7.0", nowhere, signature_));
       },
       "Загрузка обновления: ", false},
  };
  const std::string withdrawn_line = "Обновление лаунчера 0.7.0 больше не предлагается до перезапуска: пакет не устанавливается: ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "launcher.log");
    app_update::Updater updater(options());
    const fs::path zip = dir_ / "case.zip";
    testkit::write_package(zip, "new program");
    offer_zip("0.7.0", zip);
    c.serve(zip);
    ASSERT_TRUE(*updater.check_for_update());
    auto failed = install(updater);
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.error().starts_with(c.error)) << failed.error();
    expect_old_program();
    EXPECT_FALSE(state_.task.busy());
    auto again = updater.check_for_update();
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again->has_value(), !c.withdrawn);
    EXPECT_EQ(updater.pending().ok(), !c.withdrawn);
    const std::string why = failed.error().substr(std::string_view("Загрузка обновления: ").size());
    const std::string log = fs::exists(dir_ / "launcher.log") ? testkit::slurp(dir_ / "launcher.log") : "";
    EXPECT_EQ(log.find(withdrawn_line + why + "\n") != std::string::npos, c.withdrawn) << log;
  }
}

TEST_F(Install, RefusalsBeforeAnyDownload) {
  app_update::Updater updater(options());
  EXPECT_EQ(install(updater).error(), "Сначала проверьте обновления");

  // An offered version equal to or older than the running one is no update.
  for (const char* version : {"0.6.10", "0.6.9"}) {
    offer(version, "same program");
    auto none = updater.check_for_update();
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_FALSE(*none);
    EXPECT_EQ(install(updater).error(), "Сначала проверьте обновления");
  }

  // A plain http download address to another host.
  offer("0.7.0", "new program");
  service_.offer(testkit::release_json("0.7.0", "http://updates.example.org/cubrel.zip", signature_));
  EXPECT_EQ(updater.check_for_update().error(), "Обновление предлагает небезопасный адрес загрузки");
  EXPECT_EQ(install(updater).error(), "Сначала проверьте обновления");

  offer("0.7.0", "new program");
  ASSERT_TRUE(*updater.check_for_update());
  start_game();
  service_.http().clear_log();
  EXPECT_EQ(install(updater).error(), "Сначала закройте игру");
  EXPECT_EQ(service_.http().request_count(), 0u);
  expect_old_program();
}

TEST_F(Install, AGameOrTaskStartedDuringTheDownloadStopsTheInstall) {
  for (bool game : {true, false}) {
    SCOPED_TRACE(game ? "game" : "setup task");
    app_update::Updater updater(options());
    const fs::path zip = offer("0.7.0", "new program");
    ASSERT_TRUE(*updater.check_for_update());
    auto gate = hold_download(zip);

    auto running = std::async(std::launch::async, [&] { return install(updater); });
    ASSERT_TRUE(gate->wait_for_waiters(1));
    std::optional<lib::TaskLease> task;
    if (game) start_game();
    else task.emplace(state_.task.try_begin().value());
    gate->open();
    auto refused = running.get();
    EXPECT_EQ(refused.error(), "Сначала закройте игру и дождитесь окончания задач");
    expect_old_program();
    // The running task keeps its slot.
    EXPECT_EQ(state_.task.busy(), !game);
    if (game_) game_->kill();
    game_.reset();
    state_.game.set(nullptr);
  }
}

TEST_F(Install, AQuitEndsTheCheckOrTheDownloadAndNothingFollowsIt) {
  app_update::Updater updater(options(60s));
  const fs::path zip = offer("0.7.0", "new program");
  ASSERT_TRUE(*updater.check_for_update());
  auto gate = hold_download(zip);

  auto running = std::async(std::launch::async, [&] { return install(updater); });
  ASSERT_TRUE(gate->wait_for_waiters(1));
  updater.close();  // the window closed while the package downloads
  auto quit = running.get();
  gate->open();
  EXPECT_EQ(quit.error(), "Отменено");
  expect_old_program();
  EXPECT_FALSE(state_.task.busy());

  // After the quit nothing asks or downloads again.
  service_.http().clear_log();
  EXPECT_EQ(updater.check_for_update().error(), "Отменено");
  EXPECT_EQ(install(updater).error(), "Отменено");
  EXPECT_EQ(service_.http().request_count(), 0u);
  expect_old_program();

  // A quit during a check ends it too.
  app_update::Updater checking(options(60s));
  auto held = std::make_shared<testkit::Gate>();
  service_.offer_reply(Reply::text("", 204).held(held));
  auto check = std::async(std::launch::async, [&] { return checking.check_for_update(); });
  ASSERT_TRUE(held->wait_for_waiters(1));
  checking.close();
  EXPECT_EQ(check.get().error(), "Отменено");
  held->open();
}

TEST_F(Install, AQuitWhileTheLocalServerIsAskedToStopKillsItAndNothingFollows) {
  app_update::Updater updater(options());
  offer("0.7.0", "new program");
  ASSERT_TRUE(*updater.check_for_update());
  // A local server that never obeys "stop": it reads no console at all.
  util::SpawnOptions deaf;
  deaf.argv = {"/bin/sleep", "60"};
  auto server = util::Child::spawn(deaf);
  ASSERT_TRUE(server.ok());
  state_.server->process.with([&](std::optional<server::ServerProcess>& p) {
    p.emplace();
    p->child = *server;
  });

  std::stop_source quit;
  auto running = std::async(std::launch::async, [&] { return install(updater, {quit.get_token(), 1h}); });
  // The install takes the task slot just before it waits for the server.
  while (!state_.task.busy() && running.wait_for(5ms) != std::future_status::ready) {}
  quit.request_stop();
  ASSERT_EQ(running.wait_for(60s), std::future_status::ready) << "the wait for the server went on after the quit";
  const lib::CommandResult r = running.get();
  EXPECT_EQ(r.kind(), util::ErrorKind::Cancelled);
  EXPECT_EQ(r.error(), "Отменено");
  EXPECT_EQ((*server)->wait().signal, SIGKILL);
  expect_old_program();
  EXPECT_FALSE(state_.task.busy());
}

// From the install's server stop to the restart no local server starts, since it would
// outlive the exec: a start whose readiness check is still running is refused. A server that
// is still loading when the stop comes is stopped with "stop", not killed.
TEST_F(Install, NoLocalServerStartsBetweenTheServerStopAndTheRestart) {
  testkit::RecordingShell shell;
  auto app = admin_app(shell, {"load_ms=500"});
  const fs::path record = started_record();
  auto start = [&] { return lib::server_start(*app, lib::Args(util::Json::object())); };
  ASSERT_TRUE(start().ok());
  for (int i = 0; i < 12000 && !fs::exists(record); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(fs::remove(record));  // the stub has begun: the next record is a new start's
  app->state.ready.clear();
  const testkit::HeldCheck check(dir_ / "data");
  auto second = std::async(std::launch::async, start);
  ASSERT_TRUE(check.wait_started());

  app_update::Updater updater(options());
  offer("0.7.0", "new program");
  ASSERT_TRUE(*updater.check_for_update());
  std::optional<lib::CommandResult> second_answer;
  const auto done = lib::install_update(updater, app->state, [&](const fs::path&) {
    EXPECT_EQ(app->state.server->phase(), server::ServerPhase::Stopped);
    EXPECT_EQ(app->state.server->last_exit.get(), 0);  // it obeyed "stop"
    check.release();
    second_answer = second.get();
    EXPECT_FALSE(fs::exists(record));
    EXPECT_EQ(app->state.server->phase(), server::ServerPhase::Stopped);
    return util::Status();
  });
  ASSERT_TRUE(done.ok()) << done.error();
  ASSERT_TRUE(second_answer);
  EXPECT_EQ(second_answer->error(), "Лаунчер устанавливает обновление — запустите сервер после перезапуска");
  EXPECT_EQ(second_answer->kind(), util::ErrorKind::Refused);
}

// Everything that needs nothing stopped is checked first: a package the install refuses
// leaves the local server running.
TEST_F(Install, APackageTheInstallRefusesLeavesTheLocalServerRunning) {
  testkit::RecordingShell shell;
  auto app = admin_app(shell, {});
  const fs::path record = started_record();
  ASSERT_TRUE(lib::server_start(*app, lib::Args(util::Json::object())).ok());
  for (int i = 0; i < 12000 && !fs::exists(record); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(fs::exists(record)) << "the stub server did not start";

  const fs::path zip = dir_ / "with-readme.zip";
  {
    testkit::ZipWriter writer(zip);
    writer.add_file("cubrel", "new program", 0100755);
    writer.add_file("README", "read me");
  }
  app_update::Updater updater(options());
  offer_zip("0.7.0", zip);
  ASSERT_TRUE(*updater.check_for_update());
  const auto refused = lib::install_update(updater, app->state, [](const fs::path&) {
    ADD_FAILURE() << "restarted";
    return util::Status();
  });
  EXPECT_TRUE(refused.error().starts_with("Установка обновления: в пакете лишнее: «README»")) << refused.error();
  EXPECT_NE(app->state.server->phase(), server::ServerPhase::Stopped);
  EXPECT_NE(app->state.server->phase(), server::ServerPhase::Stopping);
  EXPECT_FALSE(app->state.server->last_exit.get());
  EXPECT_FALSE(app->state.task.busy());
  EXPECT_TRUE(server::stop_server_and_wait(*app->state.server, 30s, {}));
}

TEST_F(Install, FailedDownloadsLeaveTheOldProgram) {
  app_update::Updater updater(options());
  const fs::path zip = offer("0.7.0", "new program");
  ASSERT_TRUE(*updater.check_for_update());
  const std::string route = "/pkg/" + zip.filename().string();
  const std::string bytes = testkit::slurp(zip);

  service_.http().script("GET", route, {Reply::text("", 503), Reply::bytes(bytes).truncated(bytes.size() / 2), Reply::bytes(bytes)});
  EXPECT_EQ(install(updater).error(), "Загрузка обновления: сервер ответил кодом 503");
  expect_old_program();
  EXPECT_TRUE(install(updater).error().starts_with("Загрузка обновления: ")) ;
  expect_old_program();
  ASSERT_TRUE(install(updater).ok());  // the slot kept the update: a second try downloads again
  EXPECT_EQ(testkit::slurp(program()), "new program");
}

TEST_F(Install, ASlowDownloadIsNoFailureWhileBytesKeepComing) {
  // 1 s without a byte fails; a package that takes about 2.5 s in all, a piece every 100 ms, passes.
  app_update::Updater updater(options(1s));
  std::string big(1600 * 1024, '\0');
  std::mt19937 random(7);
  for (char& c : big) c = static_cast<char>(random());
  const fs::path zip = dir_ / "big.zip";
  {
    testkit::ZipWriter writer(zip);
    writer.add_file("cubrel", big, 0100755, 1);
  }
  signature_ = keys_.sign(zip, testkit::release_comment("0.7.0"));
  Reply slow = Reply::bytes(testkit::slurp(zip));
  slow.piece_delay = 100ms;
  service_.http().route("GET", "/pkg/big.zip", slow);
  service_.offer(testkit::release_json("0.7.0", service_.http().url("/pkg/big.zip"), signature_));
  ASSERT_TRUE(*updater.check_for_update());
  const auto started = std::chrono::steady_clock::now();
  auto done = install(updater);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_GT(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_EQ(testkit::slurp(program()), big);

  // A peer that stops sending fails after the time-out.
  auto stall = std::make_shared<testkit::Gate>();
  signature_ = keys_.sign(zip, testkit::release_comment("0.7.1"));
  service_.http().route("GET", "/pkg/big.zip", Reply::bytes(testkit::slurp(zip)).stalled(1000, stall));
  service_.offer(testkit::release_json("0.7.1", service_.http().url("/pkg/big.zip"), signature_));
  ASSERT_TRUE(*updater.check_for_update());
  auto stalled = install(updater);
  stall->open();
  EXPECT_TRUE(stalled.error().starts_with("Загрузка обновления: ")) << stalled.error();
}

namespace {

// A shell that counts the single-instance claim's release and return.
class ClaimShell : public testkit::RecordingShell {
 public:
  explicit ClaimShell(bool can_reclaim) : can_reclaim_(can_reclaim) {}
  void release_single_instance() override { ++released; }
  bool reclaim_single_instance() override {
    ++reclaimed;
    return can_reclaim_;
  }
  int released = 0;
  int reclaimed = 0;

 private:
  bool can_reclaim_;
};

bool sigpipe_ignored() {
  struct sigaction current{};
  ::sigaction(SIGPIPE, nullptr, &current);
  return current.sa_handler == SIG_IGN;
}

}  // namespace

TEST(Restart, AFailedExecLeavesTheProcessAsItWas) {
  TempDir dir;
  ::signal(SIGPIPE, SIG_IGN);
  ClaimShell shell(true);
  auto failed = lib::process_restart(shell, dir / "launcher.log")(dir / "no-such-program");
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(sigpipe_ignored());  // a write to a closed pipe still fails instead of ending us
  EXPECT_EQ(shell.released, 1);
  EXPECT_EQ(shell.reclaimed, 1);
  EXPECT_FALSE(fs::exists(dir / "launcher.log"));
}

TEST(RestartDeathTest, WithoutTheClaimBackTheProgramEndsAndSaysWhy) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The dying process runs this test again from its start, so the log has a fixed place.
  const fs::path log = fs::path(::testing::TempDir()) / "cubrel-restart-death-launcher.log";
  fs::remove(log);
  const fs::path dir = log.parent_path();
  EXPECT_EXIT(
      {
        ClaimShell shell(false);
        (void)lib::process_restart(shell, log)(dir / "no-such-program");
      },
      ::testing::ExitedWithCode(1), "");
  const std::string text = testkit::slurp(log);
  fs::remove(log);
  EXPECT_NE(text.find("Лаунчер завершается: перезапуск в новую версию не удался"), std::string::npos) << text;
}
