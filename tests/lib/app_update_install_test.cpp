// `app_update_install` end to end below the exec: real packages signed by a key pair made at
// run time, served by a loopback update service, installed over a program file of the test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <random>
#include <thread>

#include "lib/app_update_commands.h"
#include "support/update_kit.h"
#include "support/zip_maker.h"
#include "util/encoding.h"

using namespace std::chrono_literals;
using testkit::Reply;
using testkit::TempDir;
namespace fs = std::filesystem;

namespace {

constexpr const char* kOld = "old program";

class Install : public ::testing::Test {
 protected:
  Install() {
    testkit::write_file(program(), kOld);
    ::chmod(program().c_str(), 0755);
    testkit::write_file(dir_ / "app" / "notes.txt", "old notes");
  }

  fs::path program() const { return dir_ / "app" / "cubrel"; }

  app_update::UpdaterOptions options(std::chrono::milliseconds timeout = 5s) {
    app_update::UpdaterOptions o;
    o.endpoints = {service_.endpoint()};
    o.public_key = keys_.configured_key();
    o.timeout = timeout;
    o.program = program();
    o.current_version = "0.6.10";
    o.placeholders = {"linux", "x86_64", {}};
    return o;
  }

  // A package "cubrel" = `bytes`, signed and offered as `version`; the package's path.
  fs::path offer(const std::string& version, const std::string& bytes, bool legacy = false,
                 const std::string& top = "") {
    const fs::path zip = dir_ / ("cubrel-" + version + ".zip");
    testkit::write_package(zip, bytes, top, "notes.txt", "new notes");
    signature_ = keys_.sign(zip, legacy);
    url_ = service_.publish(zip.filename().string(), zip);
    service_.offer(testkit::release_json(version, url_, signature_));
    return zip;
  }

  // The install with a restart that notes what it would have started.
  lib::CommandResult install(app_update::Updater& updater) {
    return lib::install_update(updater, state_, [this](const fs::path& started) {
      restarted_ = started;
      busy_at_restart_ = state_.task.busy();
      return util::Status();
    });
  }

  void expect_old_program() {
    EXPECT_EQ(testkit::slurp(program()), kOld);
    EXPECT_EQ(testkit::slurp(dir_ / "app" / "notes.txt"), "old notes");
    EXPECT_FALSE(fs::exists(dir_ / "app" / app_update::kWorkFolder));
    EXPECT_FALSE(restarted_);
  }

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
  std::shared_ptr<util::Child> game_;
};

}  // namespace

TEST_F(Install, SignedPackagesReplaceTheProgramAndRestartIntoIt) {
  struct Case {
    const char* name;
    bool legacy;
    const char* top;
  } cases[] = {{"ED", false, ""}, {"legacy Ed", true, ""}, {"in a top folder", false, "cubrel-0.7.0-linux-x86_64"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::write_file(program(), kOld);
    restarted_.reset();
    app_update::Updater updater(options());
    const std::string next = std::string("new program, ") + c.name;
    offer("0.7.0", next, c.legacy, c.top);
    ASSERT_TRUE(*updater.check_for_update());
    auto done = install(updater);
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_EQ(testkit::slurp(program()), next);
    EXPECT_EQ(testkit::slurp(dir_ / "app" / "notes.txt"), "new notes");
    struct stat st{};
    ASSERT_EQ(::stat(program().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(restarted_, program());
    // The task slot was held up to the restart, so no setup or launch could start meanwhile.
    EXPECT_TRUE(busy_at_restart_);
    EXPECT_FALSE(fs::exists(dir_ / "app" / app_update::kWorkFolder));
  }
}

TEST_F(Install, EveryBadSignatureIsRefusedWithTheProgramUnchanged) {
  testkit::UpdateKeys stranger;
  struct Case {
    const char* name;
    std::function<void(const fs::path& zip)> spoil;
  } cases[] = {
      {"signed by another key (wrong key id)",
       [&](const fs::path& zip) { signature_ = stranger.sign(zip); }},
      {"trusted comment changed",
       [&](const fs::path&) {
         const size_t at = signature_.find("\ntrusted comment: ") + 18;
         signature_.replace(at, 6, "CUBREL");
       }},
      {"package changed after signing",
       [&](const fs::path& zip) {
         std::string bytes = testkit::slurp(zip);
         bytes[bytes.size() / 2] ^= 0x20;
         testkit::write_file(zip, bytes);
         service_.publish(zip.filename().string(), zip);
       }},
      {"legacy signature changed",
       [&](const fs::path& zip) {
         signature_ = keys_.sign(zip, true);
         const size_t line = signature_.find('\n') + 1;
         signature_[line + 20] = signature_[line + 20] == 'A' ? 'B' : 'A';
       }},
      {"no signature file at all", [&](const fs::path&) { signature_ = "not a signature"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app_update::Updater updater(options());
    const fs::path zip = offer("0.7.0", "evil program");
    c.spoil(zip);
    service_.offer(testkit::release_json("0.7.0", url_, signature_));
    ASSERT_TRUE(*updater.check_for_update());
    auto refused = install(updater);
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().starts_with("Загрузка обновления: ")) << refused.error();
    expect_old_program();
    EXPECT_TRUE(updater.pending().ok());  // the user may try again
    EXPECT_FALSE(state_.task.busy());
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
    auto gate = std::make_shared<testkit::Gate>();
    service_.http().route("GET", "/pkg/" + zip.filename().string(), Reply::bytes(testkit::slurp(zip)).held(gate));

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

TEST_F(Install, FailedDownloadsAndInstallsLeaveTheOldProgram) {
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

  // A package without the program, and one with a link, fail after the signature passed.
  testkit::write_file(program(), kOld);
  testkit::write_file(dir_ / "app" / "notes.txt", "old notes");
  restarted_.reset();
  for (bool link : {false, true}) {
    const fs::path bad = dir_ / "bad.zip";
    {
      testkit::ZipWriter writer(bad);
      writer.add_file("notes.txt", "new notes");
      if (link) {
        writer.add_file("cubrel", "new program", 0100755);
        writer.add_link("lib", "/etc");
      }
    }
    signature_ = keys_.sign(bad);
    url_ = service_.publish("bad.zip", bad);
    service_.offer(testkit::release_json("0.7.1", url_, signature_));
    ASSERT_TRUE(*updater.check_for_update());
    auto failed = install(updater);
    EXPECT_TRUE(failed.error().starts_with("Установка обновления: ")) << failed.error();
    expect_old_program();
    EXPECT_FALSE(state_.task.busy());
  }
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
  signature_ = keys_.sign(zip);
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
  service_.http().route("GET", "/pkg/big.zip", Reply::bytes(testkit::slurp(zip)).stalled(1000, stall));
  service_.offer(testkit::release_json("0.7.1", service_.http().url("/pkg/big.zip"), signature_));
  ASSERT_TRUE(*updater.check_for_update());
  auto stalled = install(updater);
  stall->open();
  EXPECT_TRUE(stalled.error().starts_with("Загрузка обновления: ")) << stalled.error();
}
