/*
 * Tests of the command router: the fixed command table, exact name lookup, argument checks that
 * run before a body, the JSON form of every answer, and how Sync, Async and AsyncRemote commands
 * are scheduled. Each test builds an App over a RecordingShell and a temporary data directory.
 * Most tests hand the Router their own small command table, so a body can block on a testkit::Gate
 * while the test watches which answers arrive and which are still pending. Answer turns the
 * router's reply callback into a future. error_of reduces one call to its error text.
 */
#include "lib/router.h"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <stdexcept>
#include <thread>

#include "support/fake_service.h"
#include "support/recording_shell.h"
#include "support/temp_dir.h"
#include "support/test_env.h"

using namespace std::chrono_literals;
using util::Json;

namespace {

// Collects one reply.
struct Answer {
  std::promise<lib::CommandResult> promise;
  // Taken once, at construction, because get_future may only be called once; tests then use either
  // get() or the future directly, as with slow.future below.
  std::future<lib::CommandResult> future = promise.get_future();
  // The callback captures this, so the Answer must stay at one address until it is answered. That
  // is why the hundred stalled answers further down are held through unique_ptr rather than in the
  // vector itself.
  lib::Reply reply() {
    return [this](lib::CommandResult r) { promise.set_value(std::move(r)); };
  }
  lib::CommandResult get() {
    // A late answer records a failure after five seconds, but future.get() still blocks until the
    // reply comes.
    EXPECT_EQ(future.wait_for(5s), std::future_status::ready);
    return future.get();
  }
};

// Returns the error text, or "ok: " plus the dumped value when the call succeeds. A call that
// wrongly succeeds then shows its value in the failed comparison.
std::string error_of(lib::Router& router, std::string_view name, Json args) {
  Answer a;
  // invoke answers true when the name is in the table; the result itself arrives later through the
  // reply.
  EXPECT_TRUE(router.invoke(name, std::move(args), a.reply()));
  auto r = a.get();
  return r.ok() ? "ok: " + r->dump() : r.error();
}

}  // namespace

TEST(CommandTable, HasTheThirtySevenCommandsOnce) {
  const auto& table = lib::command_table();
  // Checking both the table size and the count of distinct names proves there are 37 entries and
  // no duplicate name.
  EXPECT_EQ(table.size(), 37u);
  std::set<std::string_view> names;
  for (const auto& c : table) names.insert(c.name);
  EXPECT_EQ(names.size(), 37u);
  EXPECT_TRUE(names.contains("account_status"));  // served although the page never sends it
}

TEST(Router, NamesMatchExactly) {
  testkit::RecordingShell shell;
  testkit::TempDir data;
  lib::App app(shell, testkit::make_env(data.path()));
  lib::Router router(app);
  // Case, a trailing space, a plural and the empty name are all unknown, so lookup is exact.
  // invoke returns false and the reply, which would fail the test, is never called.
  for (const char* name : {"Snapshot", "snapshot ", "snapshots", "SNAPSHOT", ""}) {
    EXPECT_FALSE(router.invoke(name, Json::object(), [](lib::CommandResult) { FAIL(); })) << name;
  }
  EXPECT_EQ(lib::command_not_found("Snapshot"), "Command Snapshot not found");
}

TEST(Router, ArgumentErrorsStopTheCallBeforeItsBody) {
  testkit::RecordingShell shell;
  testkit::TempDir data;
  lib::App app(shell, testkit::make_env(data.path()));
  lib::Router router(app);
  // The message names the key twice: once in the prefix and once in the missing-key detail.
  EXPECT_EQ(error_of(router, "start_setup", Json::object()),
            "invalid args `forcePrepare` for command `start_setup`: command start_setup missing "
            "required key forcePrepare");
  EXPECT_EQ(error_of(router, "start_setup", Json{{"forcePrepare", "yes"}}),
            "invalid args `forcePrepare` for command `start_setup`: invalid type: string \"yes\", "
            "expected a boolean");
  EXPECT_EQ(error_of(router, "start_setup", Json{{"forcePrepare", true}, {"client", 5}}),
            "invalid args `client` for command `start_setup`: invalid type: integer `5`, expected a "
            "string");
  // For the login action, password is required even though it was not sent.
  EXPECT_EQ(error_of(router, "account_auth", Json{{"action", "login"}, {"nickname", "a"}}),
            "invalid args `password` for command `account_auth`: command account_auth missing "
            "required key password");
  // Optional arguments may be null or missing.
  const lib::ArgSpec specs[] = {{"forcePrepare", lib::ArgType::Bool},
                                {"client", lib::ArgType::TextOrNull},
                                {"quick", lib::ArgType::ObjectOrNull}};
  // A TextOrNull argument accepts null, and a missing ObjectOrNull argument is also accepted.
  EXPECT_TRUE(lib::check_args("x", specs, Json{{"forcePrepare", false}, {"client", nullptr}}).ok());
  EXPECT_TRUE(lib::check_args("x", specs, Json{{"forcePrepare", true}, {"quick", Json::object()}}).ok());
  // ObjectOrNull refuses a string, so "OrNull" widens the type only to null.
  EXPECT_FALSE(lib::check_args("x", specs, Json{{"forcePrepare", true}, {"quick", "srv"}}).ok());
}

// The page decides on the kind beside the sentence: every failing answer carries it, whether
// the body, its escaped exception or the argument check made the failure.
TEST(Router, FailingAnswersCarryTheKindOfTheirError) {
  testkit::RecordingShell shell;
  testkit::TempDir data;
  lib::App app(shell, testkit::make_env(data.path()));
  // One body for each source of failure (a returned cancel, a returned network error, a thrown
  // exception, a failed argument check), plus one success for the shape of an ok answer.
  const std::vector<lib::Command> table = {
      {"cancelled", lib::Kind::Async, {}, [](lib::App&, const lib::Args&) -> lib::CommandResult {
         return util::cancelled();
       }},
      {"offline", lib::Kind::AsyncRemote, {}, [](lib::App&, const lib::Args&) -> lib::CommandResult {
         return util::error(util::ErrorKind::Network, "Нет связи");
       }},
      {"throws", lib::Kind::Sync, {}, [](lib::App&, const lib::Args&) -> lib::CommandResult {
         // The exception's message becomes the error text, and its kind becomes "failed".
         throw std::runtime_error("сбой");
       }},
      {"needs", lib::Kind::Sync, {{"line", lib::ArgType::Text}},
       [](lib::App&, const lib::Args&) -> lib::CommandResult { return Json("ran"); }},
      {"value", lib::Kind::Async, {}, [](lib::App&, const lib::Args&) -> lib::CommandResult {
         return Json{{"a", 1}};
       }},
  };
  lib::Router router(app, table);
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"cancelled", R"({"ok":false,"error":"Отменено","error_kind":"cancelled"})"},
      {"offline", R"({"ok":false,"error":"Нет связи","error_kind":"network"})"},
      {"throws", R"({"ok":false,"error":"сбой","error_kind":"failed"})"},
      {"needs", R"({"ok":false,"error":"invalid args `line` for command `needs`: command needs missing required key line","error_kind":"bad_input"})"},
      {"value", R"({"ok":true,"value":{"a":1}})"},
  };
  for (const auto& [name, want] : cases) {
    Answer answer;
    ASSERT_TRUE(router.invoke(name, Json::object(), answer.reply()));
    // A failing answer carries ok, error and error_kind in that order; a successful one carries
    // only ok and value.
    EXPECT_EQ(lib::answer_json(answer.get()).dump(), want) << name;
  }
}

TEST(Router, AsyncCallsSettleIndependentlyAndSyncOnesRunOffTheCallingThread) {
  testkit::RecordingShell shell;
  testkit::TempDir data;
  lib::App app(shell, testkit::make_env(data.path()));
  auto gate = std::make_shared<testkit::Gate>();
  const auto caller = std::this_thread::get_id();
  std::thread::id sync_thread;
  const std::vector<lib::Command> table = {
      {"slow", lib::Kind::Async, {}, [&](lib::App&, const lib::Args&) -> lib::CommandResult {
         // Holds "slow" on the gate for up to five seconds, so "fast" must be answered while it
         // waits.
         gate->wait(5s);
         return Json("slow");
       }},
      {"fast", lib::Kind::Async, {}, [](lib::App&, const lib::Args&) -> lib::CommandResult {
         return Json("fast");
       }},
      {"sync", lib::Kind::Sync, {}, [&](lib::App&, const lib::Args&) -> lib::CommandResult {
         sync_thread = std::this_thread::get_id();
         return util::error(util::ErrorKind::Refused, "отказ");
       }},
  };
  lib::Router router(app, table);
  Answer slow, fast, sync;
  ASSERT_TRUE(router.invoke("slow", Json::object(), slow.reply()));
  ASSERT_TRUE(router.invoke("fast", Json::object(), fast.reply()));
  EXPECT_EQ(fast.get().value(), "fast");  // answered while "slow" still waits
  // A zero wait that times out proves "slow" is still unanswered after "fast" was answered.
  EXPECT_EQ(slow.future.wait_for(0ms), std::future_status::timeout);
  gate->open();
  EXPECT_EQ(slow.get().value(), "slow");

  ASSERT_TRUE(router.invoke("sync", Json::object(), sync.reply()));
  EXPECT_EQ(sync.get().error(), "отказ");
  // The Sync body recorded its thread, which differs from the test's thread that called invoke.
  EXPECT_NE(sync_thread, caller);
}

TEST(Router, QueuedCommandsOutliveTheRouter) {
  testkit::RecordingShell shell;
  testkit::TempDir data;
  auto app = std::make_unique<lib::App>(shell, testkit::make_env(data.path()));
  auto gate = std::make_shared<testkit::Gate>();
  const std::vector<lib::Command> table = {
      {"slow", lib::Kind::Sync, {}, [gate](lib::App&, const lib::Args&) -> lib::CommandResult {
         gate->wait(5s);
         return Json("slow");
       }},
      {"queued", lib::Kind::Sync, {}, [](lib::App& a, const lib::Args&) -> lib::CommandResult {
         // Reports whether the task slot is held. Because it runs behind "slow", the expected
         // false shows that a queued Sync command does not hold that slot.
         return Json(a.state.task.busy());
       }},
  };
  auto router = std::make_unique<lib::Router>(*app, table);
  Answer slow, queued;
  ASSERT_TRUE(router->invoke("slow", Json::object(), slow.reply()));
  ASSERT_TRUE(router->invoke("queued", Json::object(), queued.reply()));
  router.reset();  // as at exit: the router goes while a command waits behind a slow one
  gate->open();
  app.reset();  // waits for both
  EXPECT_EQ(slow.get().value(), "slow");
  // "queued" ran after its Router was destroyed, and its answer still arrived.
  EXPECT_EQ(queued.get().value(), false);
}

namespace {

// However many commands wait on outside peers, the quick local ones keep their workers.
TEST(Router, OutsideWaitsNeverTakeTheLocalCommandsWorkers) {
  testkit::RecordingShell shell;
  testkit::TempDir data;
  lib::App app(shell, testkit::make_env(data.path()));
  auto gate = std::make_shared<testkit::Gate>();
  const std::vector<lib::Command> table = {
      {"stalled", lib::Kind::AsyncRemote, {}, [gate](lib::App&, const lib::Args&) -> lib::CommandResult {
         gate->wait(30s);
         return Json("late");
       }},
      {"local", lib::Kind::Async, {}, [](lib::App&, const lib::Args&) -> lib::CommandResult { return Json("now"); }},
  };
  lib::Router router(app, table);
  std::vector<std::unique_ptr<Answer>> stalled;
  // A hundred remote calls, all blocked on the gate, are meant to occupy every worker that serves
  // outside waits.
  for (int i = 0; i < 100; ++i) {
    stalled.push_back(std::make_unique<Answer>());
    ASSERT_TRUE(router.invoke("stalled", Json::object(), stalled.back()->reply()));
  }
  // Waits until at least eight stalled bodies are actually running and blocked, before the local
  // call is made.
  ASSERT_TRUE(gate->wait_for_waiters(8));
  Answer local;
  ASSERT_TRUE(router.invoke("local", Json::object(), local.reply()));
  // The local Async call is answered while every stalled remote call is still blocked.
  EXPECT_EQ(local.get().value(), "now");
  gate->open();
  // Once the gate opens, each of the hundred calls answers; none was dropped while it waited.
  for (auto& a : stalled) EXPECT_EQ(a->get().value(), "late");
}

}  // namespace
