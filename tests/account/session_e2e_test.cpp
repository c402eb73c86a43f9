// End to end through the command router: each step runs in a fresh process of this test
// program (a restart of the launcher) with the catalogue pointing at the fake API, the
// real Secret Service store and its own data directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>

#include "lib/router.h"
#include "platform/secret_store.h"
#include "support/child_step.h"
#include "support/fake_account_api.h"
#include "support/recording_shell.h"
#include "support/temp_dir.h"
#include "lib/env.h"
#include "util/read_file.h"
#include "util/record_json.h"

namespace {

using util::Json;

// The answer of one command: the value, or {"error": text}.
Json call(lib::Router& router, const std::string& name, Json args) {
  // invoke hands its result to a callback. The promise turns that into a return value, and get()
  // blocks until the callback has run, on whatever thread it runs. Failures become {"error":
  // text}, so the parent reads them in the same JSON as successful answers.
  std::promise<Json> answer;
  router.invoke(name, std::move(args), [&](lib::CommandResult r) {
    answer.set_value(r ? *r : Json{{"error", r.error()}});
  });
  return answer.get_future().get();
}

// ---- the child side: runs only when the parent starts it ----

const char* step() { return std::getenv("CUBREL_E2E_STEP"); }

// This runs only in a child process started with CUBREL_E2E_STEP. It performs the named step's
// commands and writes their answers to CUBREL_E2E_OUT, which the parent reads back after the child
// exits.
TEST(SessionChild, Step) {
  if (!step()) GTEST_SKIP() << "started by SessionEndToEnd only";
  testkit::RecordingShell shell;
  Json out;
  {
    auto env = lib::Env::from_process();
    ASSERT_TRUE(env.ok()) << env.error();
    lib::App app(shell, std::move(env).value());
    lib::Router router(app);
    const std::string which = step();
    if (which == "register") {
      out["auth"] = call(router, "account_auth",
                         {{"action", "register"}, {"nickname", "Steve"}, {"password", "secret1"}});
      // The parent expects this settings change to be refused, because a nickname bound to an
      // account cannot be changed through settings.
      out["settings"] = call(router, "save_settings", {{"settings", {{"nickname", "Alex"}}}});
    } else if (which == "restore") {
      out["restore"] = call(router, "account_restore", Json::object());
      out["status"] = call(router, "account_status", Json::object());
      out["rename"] = call(router, "account_change_nickname", {{"nickname", "Steve_2"}, {"password", "secret1"}});
      out["logout"] = call(router, "account_auth", {{"action", "logout"}, {"nickname", ""}, {"password", ""}});
      // This counts the profile-updated events the recording shell received in this process. The
      // parent expects exactly one.
      out["events"] = shell.events("profile-updated").size();
    } else if (which == "restore-again") {
      out["restore"] = call(router, "account_restore", Json::object());
    }
  }
  std::ofstream(std::getenv("CUBREL_E2E_OUT")) << out.dump();
}

// ---- the parent side ----

class SessionEndToEnd : public ::testing::Test {
 protected:
  // In the child, or where no Secret Service accepts a probe item, the whole test is skipped. The
  // probe item is removed again. The brand file points the update manifest and the API, with a
  // trailing slash, at the fake API, and the data directory is created before any step runs.
  void SetUp() override {
    if (step()) GTEST_SKIP();
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no D-Bus session for the Secret Service";
    auto probe = platform::system_secret_store(platform::secret_account(dir / "probe"));
    if (auto saved = probe->save("probe", {}); !saved) GTEST_SKIP() << "no Secret Service: " << saved.error();
    (void)probe->remove({});
    Json brand = {{"name", "Cubrel"},
                  {"servers", Json::array({{{"id", "north-1"}, {"client", "java"}, {"version", "1.21.1"},
                                            {"enabled", true}, {"name", "North"}, {"address", "play.cubrel.ru"}}})},
                  {"update_url", api.manifest_url()},
                  {"api_url", api.api_url() + "/"}};
    std::ofstream(dir / "brand.json") << brand.dump();
    std::filesystem::create_directories(home);  // as the launcher's start-up does
  }

  // This starts the test program again running only SessionChild.Step, passing the step name,
  // output path, brand file and data directory in the environment, then waits for it and parses
  // the JSON it wrote. A missing output file yields {"missing": reason}, so the later expectations
  // fail showing that reason.
  Json run(const std::string& which) {
    const auto out = dir / ("out-" + which + ".json");
    const auto child = testkit::start_child_step("SessionChild.Step", {{"CUBREL_E2E_STEP", which},
                                                                       {"CUBREL_E2E_OUT", out.string()},
                                                                       {"CUBREL_TEST_BRAND", (dir / "brand.json").string()},
                                                                       {"CUBREL_HOME", home.string()}});
    EXPECT_TRUE(child && child->wait().success()) << which;
    auto text = util::read_file(out);
    if (!text) return Json{{"missing", text.error()}};
    return util::parse_strict(*text).value();
  }

  // Whether `needle` appears in any file under the data directory.
  bool found_under_home(const std::string& needle) {
    // Every regular file under the data directory is read whole, so a token written into any of
    // them is found.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
      if (!entry.is_regular_file()) continue;
      auto text = util::read_file(entry.path());
      if (text && text->find(needle) != std::string::npos) return true;
    }
    return false;
  }

  testkit::FakeAccountApi api;
  testkit::TempDir dir;
  std::filesystem::path home = dir / "home";
};

// Three child processes run in turn, each standing for a launcher start. After registering,
// exactly one refresh token is live at the fake API, and no file under the data directory contains
// it.
TEST_F(SessionEndToEnd, RegisterRestartRestoreRenameSignOut) {
  const Json first = run("register");
  ASSERT_EQ(first["auth"]["nickname"], "Steve") << first.dump();
  EXPECT_EQ(first["settings"]["error"], "Ник привязан к аккаунту Cubrel и не меняется в настройках.");
  const auto live = api.live_refresh_tokens();
  ASSERT_EQ(live.size(), 1u);
  EXPECT_FALSE(found_under_home(*live.begin()));  // the cookie is in the Secret Service only

  const Json second = run("restore");
  EXPECT_EQ(second["restore"]["nickname"], "Steve") << second.dump();
  // account_status right after a restore must give the same answer as the restore.
  EXPECT_EQ(second["status"], second["restore"]);
  EXPECT_EQ(second["rename"]["nickname"], "Steve_2");
  EXPECT_TRUE(second["logout"].is_null());
  EXPECT_EQ(second["events"], 1);
  // The request log is cleared only further down, so these counts cover the register and restore
  // processes together: one refresh and one session request in all.
  EXPECT_EQ(api.requests("/auth/refresh").size(), 1u);
  EXPECT_EQ(api.requests("/auth/session").size(), 1u);

  // Signed out: the next start finds no saved session and asks nothing.
  api.service().clear_log();
  // With the log cleared, the start after signing out must send no refresh request, and no token
  // still live at the fake API may be found on disk.
  const Json third = run("restore-again");
  EXPECT_TRUE(third["restore"].is_null()) << third.dump();
  EXPECT_TRUE(api.requests("/auth/refresh").empty());
  for (const auto& token : api.live_refresh_tokens()) EXPECT_FALSE(found_under_home(token));
}

}  // namespace
