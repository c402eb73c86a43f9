#include "game/game_watch.h"

#include <signal.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "game/game_process.h"
#include "lib/task_runner.h"
#include "support/recording_shell.h"
#include "support/stub_game.h"
#include "support/temp_dir.h"
#include "support/test_threads.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using util::Json;

namespace {

// One started stub game with its lines and its end as the watch delivered them.
struct Watched {
  std::shared_ptr<game::GameProcess> game;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;
  bool ended = false;
  std::optional<int> code;
  std::optional<std::string> crash;
  bool release_on_end = false;  // the end report drops the only reference to the game

  bool wait_end(std::chrono::seconds timeout = 20s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return ended; });
  }
  bool has_line(const std::string& line) {
    std::lock_guard lock(mutex);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

// How a stub game is watched.
struct StubWatch {
  util::ThreadStarter threads = testkit::test_threads();
  bool release_on_end = false;
  std::chrono::milliseconds grace = game::kEndGrace;
  std::function<void()> in_report;  // runs inside the end report, before the end is recorded
};

// Polls `done` every 10 ms for up to 30 s; its last answer.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 3000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// Threads of the test runner, counted while they run.
struct CountedThreads {
  std::shared_ptr<std::atomic<int>> live = std::make_shared<std::atomic<int>>(0);
  util::ThreadStarter starter() const {
    return [live = live](std::function<void(std::stop_token)> body) {
      ++*live;
      const bool started = testkit::test_threads()([live, body = std::move(body)](std::stop_token stop) {
        body(stop);
        --*live;
      });
      if (!started) --*live;
      return started;
    };
  }
};

// A process the stub left holding its pipes is in the stub's group; the test ends it.
void kill_group(pid_t group) { ::kill(-group, SIGKILL); }

util::Result<std::shared_ptr<util::Child>> spawn_stub(const testkit::TempDir& dir, const std::vector<std::string>& steps) {
  static int started = 0;
  const fs::path control = dir / ("control-" + std::to_string(++started) + ".txt");
  testkit::write_stub_control(control, steps);
  util::SpawnOptions options;
  options.argv = {testkit::stub_game_path().string()};
  options.out = util::Stdio::Pipe;
  options.err = util::Stdio::Pipe;
  auto env = util::current_environment();
  env["STUB_GAME_CONTROL"] = control.string();
  options.env = env;
  return util::Child::spawn(options);
}

std::shared_ptr<Watched> start_stub(const testkit::TempDir& dir, const std::vector<std::string>& steps,
                                    StubWatch how = {}) {
  auto child = spawn_stub(dir, steps);
  EXPECT_TRUE(child.ok());
  auto watched = std::make_shared<Watched>();
  watched->release_on_end = how.release_on_end;
  auto started = game::spawn_game_output_readers(
      *child,
      [watched](std::string_view line) {
        std::lock_guard lock(watched->mutex);
        watched->lines.emplace_back(line);
      },
      [watched, in_report = how.in_report](std::optional<int> code, std::optional<std::string> crash) {
        if (in_report) in_report();
        std::lock_guard lock(watched->mutex);
        watched->ended = true;
        watched->code = code;
        watched->crash = std::move(crash);
        if (watched->release_on_end) watched->game.reset();
        watched->changed.notify_all();
      },
      how.threads, how.grace);
  EXPECT_TRUE(started.ok());
  watched->game = std::move(started).value();
  watched->game->mark_started();
  return watched;
}

std::vector<std::string> lines_of(const std::string& bytes) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::thread writer([&] {
    for (size_t at = 0; at < bytes.size();) {
      const ssize_t n = ::write(fds[1], bytes.data() + at, bytes.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    ::close(fds[1]);
  });
  std::vector<std::string> lines;
  game::read_lines(util::UniqueFd(fds[0]), [&](std::string_view line) { lines.emplace_back(line); });
  writer.join();
  return lines;
}

}  // namespace

TEST(GameWatch, SplitsLinesAndDropsInvalidUtf8) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(lines_of("a\r\nb\n\nlast"), (Lines{"a", "b", "", "last"}));
  EXPECT_EQ(lines_of("one cr only\r\r\n"), (Lines{"one cr only\r"}));
  EXPECT_EQ(lines_of("ok\n\xff\xfe broken\nстрока\n"), (Lines{"ok", "строка"}));
  EXPECT_EQ(lines_of(""), Lines{});

  // A line over the limit arrives cut before a character the cut would split; the next line is whole.
  std::string huge(game::kMaxLineBytes - 1, 'x');
  huge += "жжж";
  huge += std::string(200000, 'y');
  const Lines cut = lines_of(huge + "\nnext\n");
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[0], std::string(game::kMaxLineBytes - 1, 'x'));
  EXPECT_EQ(cut[1], "next");
}

TEST(GameWatch, CrashReportPhrase) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      // Minecraft Java, on standard output: the path follows the closing marker.
      {"#@!@# Game crashed! Crash report saved to: #@!@# /home/p/game-java-1.21.1/crash-reports/crash-1.txt",
       "/home/p/game-java-1.21.1/crash-reports/crash-1.txt"},
      {"#@!@# Game crashed! Crash report saved to: #@!@#    /tmp/c c.txt  ", "/tmp/c c.txt"},
      {"#@?@# Game crashed! Crash report could not be saved. #@?@#", std::nullopt},
      {"#@!@# Game crashed! Crash report saved to: #@!@#   ", std::nullopt},
      // Horizon, on error output: the rest of the line, trimmed, a colon right after the phrase included.
      {"x crash report saved to   /tmp/c.txt  ", "/tmp/c.txt"},
      {"crash report saved to: /tmp/c.txt", ": /tmp/c.txt"},
      {"crash report saved to    ", std::nullopt},
      // Letters in any case; only ASCII letters fold (the first letter here is Cyrillic).
      {"Crash report saved to /tmp/c.txt", "/tmp/c.txt"},
      {"[main] CRASH Report SAVED to /tmp/c.txt", "/tmp/c.txt"},
      {"\xd0\xa1rash report saved to /tmp/c.txt", std::nullopt},
      // A marker only before the phrase is no Java line.
      {"#@!@# crash report saved to /tmp/c.txt", "/tmp/c.txt"},
  };
  for (const auto& [line, path] : cases) EXPECT_EQ(game::crash_report_in(line), path) << line;
}

TEST(GameWatch, ExitReasons) {
  const std::vector<std::pair<std::optional<int>, std::string>> cases = {
      {0, "Игра закрыта"},
      {1, "Игра завершилась с ошибкой"},
      {2, "Игра не приняла параметры запуска (проверьте доп. аргументы)"},
      {101, "Игра аварийно завершилась"},
      {3, "Игра завершилась с неожиданным кодом"},
      {std::nullopt, "Игра остановлена"},
  };
  testkit::TempDir dir;
  std::vector<std::shared_ptr<Watched>> games;
  for (const auto& [code, reason] : cases) {
    EXPECT_EQ(game::exit_reason(code), reason);
    if (code) games.push_back(start_stub(dir, {"exit=" + std::to_string(*code)}));
  }
  for (size_t i = 0; i < games.size(); ++i) {
    ASSERT_TRUE(games[i]->wait_end());
    EXPECT_EQ(games[i]->code, cases[i].first);
  }
}

TEST(GameWatch, DeliversEveryValidLineAndTheLastCrashReportBeforeTheEnd) {
  testkit::TempDir dir;
  auto game = start_stub(dir, {"out=first", "out=\\xff\\xfebad", "out=after bad", "err=on error output",
                               "out=plain", "crash=" + (dir / "one.txt").string(),
                               "crash=" + (dir / "two.txt").string(),
                               "err=Crash Report Saved To " + (dir / "three.txt").string(), "exit=101"});
  ASSERT_TRUE(game->wait_end());
  EXPECT_EQ(game->code, 101);
  EXPECT_EQ(game->crash, (dir / "three.txt").string());
  std::vector<std::string> lines = game->lines;
  std::sort(lines.begin(), lines.end());  // two pipes: only each pipe's own order is fixed
  EXPECT_EQ(lines.size(), 7u);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "after bad"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "first"), 1);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](auto& l) { return l.find("bad") != l.npos; }), 1);
}

TEST(GameWatch, FindsTheCrashReportNamedOnStandardOutput) {
  testkit::TempDir dir;
  // Minecraft Java names its crash report on standard output.
  auto game = start_stub(dir, {"err=on error output", "out=Crash report saved to " + (dir / "c.txt").string(),
                               "exit=255"});
  ASSERT_TRUE(game->wait_end());
  EXPECT_EQ(game->code, 255);
  EXPECT_EQ(game->crash, (dir / "c.txt").string());
}

TEST(GameWatch, StopGameKillsAGameThatIgnoresTermAndItsChildren) {
  testkit::TempDir dir;
  game::GameSlot slot;
  // The stub leaves a child holding both pipes for a minute: only a kill of the whole group
  // lets the readers drain before it.
  auto game = start_stub(dir, {"hang=1", "child_holds_pipes=60", "out=running"});
  slot.set(game->game);
  const auto printed = [&] {
    std::lock_guard lock(game->mutex);
    return !game->lines.empty();
  };
  for (int i = 0; i < 3000 && !printed(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(printed());  // the line comes once TERM is ignored
  EXPECT_TRUE(slot.running());
  ::kill(game->game->child().pid(), SIGTERM);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(slot.running());

  slot.stop();
  ASSERT_TRUE(game->wait_end(30s));
  EXPECT_EQ(game->code, std::nullopt);
  // The waiter marks the end reported only after the handler returns.
  for (int i = 0; i < 3000 && !game->game->end_reported(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(game->game->end_reported());
  EXPECT_TRUE(slot.get());  // the slot stays until asked
  EXPECT_FALSE(slot.running());
  EXPECT_FALSE(slot.get());
  EXPECT_FALSE(game->game->child().kill());  // collected: nothing is sent again
  slot.stop();                // no game: nothing happens
}

// The watch's threads run on their runner: its close ends them while the game runs on, a
// game let go from its own end report leaves nothing behind, and a closed runner refuses
// the watch without leaving the game running.
TEST(GameWatch, TheWatchBelongsToItsRunner) {
  testkit::TempDir dir;
  lib::TaskRunner runner;
  const util::ThreadStarter threads = [&runner](auto body) { return runner.start(std::move(body)); };
  auto running = start_stub(dir, {"hang=1"}, {.threads = threads});
  auto released = start_stub(dir, {"exit=4"}, {.threads = threads, .release_on_end = true});
  // Ended, its readers on pipes a process it left holds for a minute, its grace not yet over.
  auto held = start_stub(dir, {"child_holds_pipes=60", "exit=0"}, {.threads = threads, .grace = 1h});
  const pid_t held_group = held->game->child().pid();
  ASSERT_TRUE(released->wait_end());
  EXPECT_EQ(released->code, 4);
  ASSERT_TRUE(eventually([&] { return held->game->child().try_wait().has_value(); }));
  runner.close();  // returns once every watch thread has ended
  EXPECT_FALSE(running->game->child().try_wait());
  EXPECT_FALSE(running->ended);
  EXPECT_FALSE(held->ended);  // a quit reports nothing
  running->game->child().kill();
  running->game->child().wait();
  kill_group(held_group);

  auto child = spawn_stub(dir, {"hang=1"});
  ASSERT_TRUE(child.ok());
  auto refused = game::spawn_game_output_readers(*child, {}, {}, threads);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Лаунчер закрывается");
  EXPECT_EQ((*child)->wait().signal, SIGKILL);
}

TEST(GameWatch, AQuickEndSeenByTheSlotFirstIsStillReported) {
  testkit::TempDir dir;
  game::GameSlot slot;
  auto game = start_stub(dir, {"exit=3"});
  slot.set(std::move(game->game));  // the slot is the game's only owner, as in the launcher
  // Asking the slot as fast as possible collects the exit before the waiter can report it.
  for (int i = 0; i < 20000 && slot.get(); ++i) {
    slot.running();
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(game->wait_end());
  EXPECT_EQ(game->code, 3);
  EXPECT_FALSE(slot.running());
  EXPECT_FALSE(slot.get());  // reported, so the next question empties the slot
}

// A game whose own process has ended is reported once the grace for its pipes is over,
// whatever still holds them: with the lines read so far, and no thread of its watch left.
TEST(GameWatch, AnEndedGameWhosePipesStayOpenIsReportedAfterTheGrace) {
  testkit::TempDir dir;
  game::GameSlot slot;
  CountedThreads threads;
  auto game = start_stub(dir, {"out=before the end", "err=a warning", "child_holds_pipes=60", "exit=7"},
                         {.threads = threads.starter()});
  const pid_t group = game->game->child().pid();
  slot.set(game->game);
  ASSERT_TRUE(game->wait_end());
  EXPECT_EQ(game->code, 7);
  EXPECT_TRUE(game->has_line("before the end"));
  EXPECT_TRUE(game->has_line("a warning"));
  EXPECT_TRUE(eventually([&] { return *threads.live == 0; }));  // readers and waiter are gone
  EXPECT_EQ(::kill(group, 0), -1);  // the game itself is collected; what it left is not ours
  EXPECT_EQ(::kill(-group, 0), 0);
  EXPECT_TRUE(eventually([&] { return !slot.running() && !slot.get(); }));
  kill_group(group);
}

// Closing a game that has ended but is not yet reported (within its grace) reports it at
// once; nothing is sent to the group, whose id is no longer the launcher's to use.
TEST(GameWatch, StopGameReportsAnEndedGameAtOnce) {
  testkit::TempDir dir;
  game::GameSlot slot;
  auto game = start_stub(dir, {"out=last words", "child_holds_pipes=60", "exit=5"}, {.grace = 1h});
  const pid_t group = game->game->child().pid();
  slot.set(game->game);
  ASSERT_TRUE(eventually([&] { return !slot.running(); }));  // its exit collected here
  EXPECT_FALSE(game->ended);
  EXPECT_TRUE(slot.get());  // kept until its end has gone out

  slot.stop();
  ASSERT_TRUE(game->wait_end());
  EXPECT_EQ(game->code, 5);
  EXPECT_TRUE(game->has_line("last words"));
  EXPECT_EQ(::kill(-group, 0), 0);  // the process it left lives on
  EXPECT_TRUE(eventually([&] { return !slot.running() && !slot.get(); }));
  kill_group(group);
}

// The slot lets an ended game go only once its end report is over, and the next game taking
// the slot has the old one's end sent first, so a new start never reaches the page before
// the old game's end.
TEST(GameWatch, TheSlotKeepsAnEndedGameUntilItsEndHasGoneOut) {
  testkit::TempDir dir;
  game::GameSlot slot;
  std::mutex order_mutex;
  std::vector<std::string> order;
  const auto note = [&](std::string what) {
    std::lock_guard lock(order_mutex);
    order.push_back(std::move(what));
  };
  std::promise<void> entered, go_on;
  std::shared_future<void> gate = go_on.get_future().share();
  auto old = start_stub(dir, {"exit=3"}, {.in_report = [&] {
                                            entered.set_value();
                                            gate.wait();
                                            note("old end");
                                          }});
  slot.set(old->game);
  entered.get_future().wait();  // the waiter is inside the end report
  EXPECT_FALSE(slot.running());
  EXPECT_TRUE(slot.get());  // not let go while its report is under way

  auto next = start_stub(dir, {"hang=1"});
  std::thread launch([&] {
    slot.set(next->game);
    note("new start");
  });
  go_on.set_value();
  launch.join();
  EXPECT_EQ(order, (std::vector<std::string>{"old end", "new start"}));
  EXPECT_TRUE(slot.running());
  slot.stop();
  ASSERT_TRUE(next->wait_end());
}

// A game that ended while a process it started still holds its pipes has not been reported
// while its grace runs; the next game taking the slot has its end reported first.
TEST(GameWatch, ANewGameInTheSlotReportsTheEndedOneFirst) {
  testkit::TempDir dir;
  game::GameSlot slot;
  auto old = start_stub(dir, {"child_holds_pipes=60", "out=old", "exit=7"}, {.grace = 1h});
  const pid_t old_group = old->game->child().pid();
  slot.set(old->game);
  ASSERT_TRUE(eventually([&] { return !slot.running(); }));  // ended, its pipes held for a minute
  EXPECT_FALSE(old->ended);

  auto next = start_stub(dir, {"hang=1"});
  slot.set(next->game);
  {
    std::lock_guard lock(old->mutex);
    EXPECT_TRUE(old->ended);
    EXPECT_EQ(old->code, 7);
  }
  EXPECT_TRUE(slot.running());
  slot.stop();
  ASSERT_TRUE(next->wait_end());
  kill_group(old_group);
}

TEST(GameWatch, ReportRestoresTheWindowThenEmitsTheEnd) {
  testkit::RecordingShell shell;
  game::report_game_exit(shell, 2, std::string("/c.txt"));
  EXPECT_EQ(shell.window_ops(),
            (std::vector<util::WindowOp>{util::WindowOp::Unminimize, util::WindowOp::Show, util::WindowOp::SetFocus}));
  auto states = shell.events("game-state");
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].payload.dump(),
            R"x({"running":false,"code":2,"reason":"Игра не приняла параметры запуска (проверьте доп. аргументы)","crash_report":"/c.txt"})x");
  shell.set_window(false, false);
  game::report_game_exit(shell, std::nullopt, std::nullopt);
  EXPECT_EQ(shell.events("game-state").back().payload.dump(),
            R"({"running":false,"code":null,"reason":"Игра остановлена","crash_report":null})");
}
