// Quitting while a long job runs: the application's end stops the job, and the launcher is
// gone within a few seconds, whatever the job was waiting for.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "lib/app.h"
#include "lib/router.h"
#include "lib/startup.h"
#include "support/fake_mojang.h"
#include "support/recording_shell.h"
#include "support/router_call.h"
#include "support/stub_server.h"
#include "support/temp_dir.h"
#include "support/test_env.h"
#include "util/unique_fd.h"
#include "versions/paths.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr auto kQuitWithin = 3s;

struct Quit : ::testing::Test {
  testkit::TempDir data;
  testkit::RecordingShell shell;
  std::unique_ptr<lib::App> app;
  std::promise<lib::CommandResult> answer;

  explicit Quit(brand::Brand builtin = {}) : app(testkit::make_app(shell, data.path(), std::move(builtin))) {}

  void invoke(std::string_view name, util::Json args = util::Json::object()) {
    lib::Router router(*app);
    ASSERT_TRUE(router.invoke(name, std::move(args), [this](lib::CommandResult r) { answer.set_value(std::move(r)); }));
  }
  // The window's close as the shell does it: the exit hook, then the application's end.
  std::chrono::steady_clock::duration quit() {
    const auto begun = std::chrono::steady_clock::now();
    lib::on_exit(*app);
    app.reset();
    return std::chrono::steady_clock::now() - begun;
  }
  lib::CommandResult answered() {
    auto future = answer.get_future();
    EXPECT_EQ(future.wait_for(0s), std::future_status::ready);
    return future.get();
  }
};

template <class Check>
bool eventually(Check check, std::chrono::seconds limit = 60s) {
  for (const auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (check()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

brand::Brand admin() {
  brand::Brand b;
  b.admin = true;
  return b;
}

struct QuitDuringExport : Quit {
  QuitDuringExport() : Quit(admin()) {}
};

struct QuitDuringServerStart : Quit {
  QuitDuringServerStart() : Quit(admin()) {}
};

}  // namespace

TEST_F(QuitDuringExport, StopsTheExportAndEndsSoon) {
  // A sparse world file far larger than any export finishes in the test's time.
  fs::create_directories(data / "server");
  util::UniqueFd world(::open((data / "server/world.bin").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  ASSERT_TRUE(world);
  ASSERT_EQ(::ftruncate(world.get(), off_t(64) << 30), 0);
  world.reset();

  invoke("server_archive");
  ASSERT_TRUE(eventually([&] {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data / "server-exports", ec))
      if (e.path().extension() == ".partial") return true;
    return false;
  }));
  EXPECT_LT(quit(), kQuitWithin);
  const lib::CommandResult r = answered();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.kind(), util::ErrorKind::Cancelled);
  EXPECT_EQ(r.error(), "Отменено");
  for (const auto& e : fs::directory_iterator(data / "server-exports")) ADD_FAILURE() << "left behind: " << e.path();
}

// A local server start whose readiness check outlasts the exit hook's stop is refused: no
// server starts after the stop has looked, to be killed without "stop" when the
// application goes.
TEST_F(QuitDuringServerStart, TheStartIsRefusedAndNoServerIsLeft) {
  testkit::install_stub_server(data.path());
  ASSERT_TRUE(testkit::accept_server_eula(data.path(), testkit::free_port()));
  const fs::path record = data / "started.txt";
  testkit::write_stub_server_control(data.path(), {"record=" + record.string()});
  const testkit::HeldCheck check(data.path());
  invoke("server_start");
  ASSERT_TRUE(check.wait_started());
  lib::on_exit(*app);
  check.release();
  auto future = answer.get_future();
  ASSERT_EQ(future.wait_for(60s), std::future_status::ready);
  const lib::CommandResult r = future.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Лаунчер закрывается");
  EXPECT_EQ(r.kind(), util::ErrorKind::Refused);
  EXPECT_FALSE(fs::exists(record));
  EXPECT_EQ(app->state.server->phase(), server::ServerPhase::Stopped);
  app.reset();
}

// A quit while a setup checks the files already in place: the check ends at once and the
// setup with "Отменено". The client jar in place is a sparse file far larger than any check
// finishes in the test's time.
TEST(QuitDuringCheck, EndsTheCheckAndTheSetupIsCancelled) {
  testkit::TempDir home;
  testkit::FakeMojang mojang;
  testkit::RecordingShell shell;
  auto app = testkit::make_java_app(shell, home.path(), mojang);
  const fs::path data = home / "data";
  const fs::path jar = versions::java_client_jar(data);
  fs::create_directories(jar.parent_path());
  util::UniqueFd file(::open(jar.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  ASSERT_TRUE(file);
  ASSERT_EQ(::ftruncate(file.get(), off_t(4) << 40), 0);
  file.reset();

  {
    lib::Router router(*app);
    auto started = testkit::call(router, "start_setup", {{"forcePrepare", false}, {"client", nullptr}});
    ASSERT_TRUE(started.ok()) << started.error();
  }
  const auto checking = [&] {
    for (const auto& e : shell.events("progress"))
      if (e.payload["stage"] == "minecraft" && e.payload["detail"] == "Проверка файлов…") return true;
    return false;
  };
  ASSERT_TRUE(eventually([&] { return checking() || !shell.events("task-done").empty(); }));
  ASSERT_TRUE(checking()) << testkit::slurp(data / "launcher.log");
  lib::on_exit(*app);
  app.reset();
  const auto done = shell.events("task-done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].payload["error"], "Отменено");
  EXPECT_EQ(done[0].payload["error_kind"], "cancelled");
}
