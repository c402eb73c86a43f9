#include "game/game_watch.h"

#include <signal.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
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
};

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
                                    const util::ThreadStarter& threads = testkit::test_threads(),
                                    bool release_on_end = false) {
  auto child = spawn_stub(dir, steps);
  EXPECT_TRUE(child.ok());
  auto watched = std::make_shared<Watched>();
  watched->release_on_end = release_on_end;
  auto started = game::spawn_game_output_readers(
      *child,
      [watched](std::string_view line) {
        std::lock_guard lock(watched->mutex);
        watched->lines.emplace_back(line);
      },
      [watched](std::optional<int> code, std::optional<std::string> crash) {
        std::lock_guard lock(watched->mutex);
        watched->ended = true;
        watched->code = code;
        watched->crash = std::move(crash);
        if (watched->release_on_end) watched->game.reset();
        watched->changed.notify_all();
      },
      threads);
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
  auto running = start_stub(dir, {"hang=1"}, threads);
  auto released = start_stub(dir, {"exit=4"}, threads, true);
  ASSERT_TRUE(released->wait_end());
  EXPECT_EQ(released->code, 4);
  runner.close();  // returns once every watch thread has ended
  EXPECT_FALSE(running->game->child().try_wait());
  EXPECT_FALSE(running->ended);
  running->game->child().kill();
  running->game->child().wait();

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

// A game that ended while a process it started still holds its pipes has not been reported;
// the next game taking the slot has its end reported first.
TEST(GameWatch, ANewGameInTheSlotReportsTheEndedOneFirst) {
  testkit::TempDir dir;
  game::GameSlot slot;
  auto old = start_stub(dir, {"child_holds_pipes=60", "out=old", "exit=7"});
  const pid_t old_group = old->game->child().pid();
  slot.set(old->game);
  for (int i = 0; i < 3000 && slot.running(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(slot.running());  // ended, while its child holds the pipes for a minute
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
  ::kill(-old_group, SIGKILL);  // the child left holding the old pipes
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
