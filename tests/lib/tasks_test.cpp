// The one-task rule and the task runner: the lease gives the busy flag back and sends
// "task-done" exactly once on every path; the runner joins what it started.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "lib/app.h"
#include "lib/setup.h"
#include "support/recording_shell.h"
#include "support/temp_dir.h"
#include "support/test_env.h"

using namespace std::chrono_literals;
using util::Json;

namespace {

// Records whether the busy flag was already given back when each "task-done" went out.
class BusyAtDone : public testkit::RecordingShell {
 public:
  explicit BusyAtDone(const lib::TaskSlot*& slot) : slot_(slot) {}
  bool emit(std::string_view event, const Json& payload) override {
    if (event == "task-done" && slot_) busy_at_done.push_back(slot_->busy());
    return RecordingShell::emit(event, payload);
  }
  std::vector<bool> busy_at_done;

 private:
  const lib::TaskSlot*& slot_;
};

struct Tasks : ::testing::Test {
  testkit::TempDir data;
  const lib::TaskSlot* slot = nullptr;
  BusyAtDone shell{slot};
  std::unique_ptr<lib::App> app = testkit::make_app(shell, data.path());
  Tasks() { slot = &app->state.task; }

  Json run(lib::TaskBody body) {
    auto lease = app->state.task.try_begin();
    EXPECT_TRUE(lease.ok());
    const size_t before = shell.events("task-done").size();
    EXPECT_TRUE(lib::start_task(*app, std::move(lease).value(), "setup", std::move(body)).ok());
    for (int i = 0; i < 400 && shell.events("task-done").size() == before; ++i) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(20ms);  // a second "task-done" would show up here
    auto done = shell.events("task-done");
    EXPECT_EQ(done.size(), before + 1);
    return done.empty() ? Json() : done.back().payload;
  }
};

TEST_F(Tasks, EveryPathEndsWithOneTaskDoneAfterTheFlagIsBack) {
  EXPECT_EQ(run([](lib::TaskLease&, std::stop_token) { return util::Status(); }),
            (Json{{"kind", "setup"}, {"ok", true}, {"error", ""}, {"error_kind", ""}}));
  EXPECT_EQ(run([](lib::TaskLease&, std::stop_token) { return util::Status(util::error(util::ErrorKind::Failed, "сломалось")); })["error"],
            "сломалось");
  EXPECT_EQ(run([](lib::TaskLease&, std::stop_token) -> util::Status { throw std::runtime_error("исключение"); })["error"],
            "исключение");
  // A body that ends its lease itself is not reported twice.
  EXPECT_EQ(run([](lib::TaskLease& lease, std::stop_token) {
              lease.finish({});
              return util::Status(util::error(util::ErrorKind::Failed, "после конца"));
            })["ok"],
            true);
  EXPECT_EQ(shell.busy_at_done, (std::vector<bool>{false, false, false, false}));
  EXPECT_FALSE(app->state.task.busy());
  // The failures reach the task log; the one after the end does not.
  const std::string log = testkit::slurp(data / "launcher.log");
  EXPECT_NE(log.find("Ошибка: сломалось\n"), std::string::npos);
  EXPECT_NE(log.find("Ошибка: исключение\n"), std::string::npos);
  EXPECT_EQ(log.find("после конца"), std::string::npos);
}

TEST_F(Tasks, OneLeaseAtATime) {
  auto first = app->state.task.try_begin();
  ASSERT_TRUE(first.ok());
  auto second = app->state.task.try_begin();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.kind(), util::ErrorKind::Busy);
  EXPECT_EQ(second.error(), "Лаунчер уже занят — дождитесь окончания");
  { auto gone = std::move(first).value(); }  // a lease dropped unfinished gives the flag back
  EXPECT_FALSE(app->state.task.busy());
  EXPECT_TRUE(shell.events("task-done").empty());  // the page was never told a task began
}

TEST_F(Tasks, ClosingCancelsAndJoinsTheRunningTaskAndRefusesNewOnes) {
  std::atomic<bool> saw_cancel = false;
  auto lease = app->state.task.try_begin();
  ASSERT_TRUE(lease.ok());
  const lib::CancelFlag cancel = app->state.task.cancel_flag();
  ASSERT_TRUE(lib::start_task(*app, std::move(lease).value(), "setup", [&](lib::TaskLease&, std::stop_token) {
                while (!cancel->load()) std::this_thread::sleep_for(5ms);
                saw_cancel = true;
                return util::Status(util::cancelled());
              }).ok());
  app.reset();  // cancels, waits for the task, and only then lets the state go
  EXPECT_TRUE(saw_cancel);
  auto done = shell.events("task-done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].payload["error"], "Отменено");
  slot = nullptr;

  lib::TaskRunner runner;
  runner.close();
  EXPECT_FALSE(runner.start([](std::stop_token) { FAIL(); }));
}

}  // namespace
