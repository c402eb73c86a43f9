// The page's road through the router in a test build: start_setup installs from the fake
// Mojang service, "progress" and "task-done" reach the page, and snapshot then reports the
// Java client ready.
#include <gtest/gtest.h>

#include <future>

#include "lib/router.h"
#include "support/fake_mojang.h"
#include "support/recording_shell.h"
#include "support/router_call.h"
#include "support/temp_dir.h"
#include "support/test_env.h"

using namespace std::chrono_literals;
using testkit::call;
using util::Json;

namespace {

TEST(SetupThroughTheRouter, InstallsAndTheSnapshotReportsReady) {
  testkit::TempDir home;
  testkit::FakeMojang mojang;
  testkit::RecordingShell shell;
  auto app_ = testkit::make_java_app(shell, home.path(), mojang);
  lib::App& app = *app_;
  lib::Router router(app);
  // start_setup answers null at once. The install runs in the background and ends with one
  // "task-done" event.
  auto started = call(router, "start_setup", {{"forcePrepare", false}, {"client", nullptr}});
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(*started, nullptr);
  auto done = shell.wait_for("task-done", 60s);
  ASSERT_TRUE(done);
  // A successful setup still sends error and error_kind, as empty strings.
  EXPECT_EQ(done->payload, (Json{{"kind", "setup"}, {"ok", true}, {"error", ""}, {"error_kind", ""}})) << done->payload.dump();
  bool saw_assets = false;
  // At least one progress event comes from the assets stage.
  for (const auto& e : shell.events("progress")) saw_assets |= e.payload["stage"] == "assets";
  EXPECT_TRUE(saw_assets);

  auto snap = call(router, "snapshot", Json::object());
  ASSERT_TRUE(snap.ok()) << snap.error();
  EXPECT_EQ((*snap)["ready"], true);
  EXPECT_EQ((*snap)["current"]["tag"], "java-1.21.1");
  // By the time "task-done" was seen, the task no longer shows as busy in the snapshot.
  EXPECT_EQ((*snap)["busy"], false);
  auto source = call(router, "check_source", Json::object());
  ASSERT_TRUE(source.ok());
  // Straight after a fresh install, the source check finds nothing to update.
  EXPECT_EQ((*source)["update"], false);
  auto worlds = call(router, "list_worlds", Json::object());
  ASSERT_TRUE(worlds.ok());
  EXPECT_EQ(*worlds, Json::array());
  auto usage = call(router, "disk_usage", Json::object());
  ASSERT_TRUE(usage.ok());
  EXPECT_EQ((*usage)["game"], 75u);  // options.txt alone
}

}  // namespace
