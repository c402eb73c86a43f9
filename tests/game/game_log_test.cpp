#include "game/game_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "game/game_watch.h"
#include "support/recording_shell.h"
#include "support/stub_game.h"
#include "support/temp_dir.h"
#include "support/test_threads.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A game flooding its output while the page takes nothing: the game is never held up (it
// runs to its end on a full pipe's worth of output many times over), and once the page takes
// again it gets the newest lines with the dropped ones counted in their place, many lines a
// call, and then the end.
TEST(GameLog, AFloodNeverHoldsTheGameAndItsEndComesAfterItsLines) {
  constexpr int kLines = 200000;
  testkit::TempDir dir;
  testkit::write_stub_control(dir / "control.txt", {"flood=" + std::to_string(kLines) + " 0 99", "exit=3"});
  util::SpawnOptions options;
  options.argv = {testkit::stub_game_path().string()};
  options.out = options.err = util::Stdio::Pipe;
  auto env = util::current_environment();
  env["STUB_GAME_CONTROL"] = (dir / "control.txt").string();
  options.env = env;
  auto child = util::Child::spawn(options);
  ASSERT_TRUE(child.ok()) << child.error();

  testkit::RecordingShell shell;
  shell.hold_batches(true);
  auto log = game::GameLog::start(shell, testkit::test_threads(), {1000, 1 << 20, 100, 1 << 20});
  ASSERT_TRUE(log);
  auto game = game::spawn_game_output_readers(
      *child, [log](std::string_view line) { log->line(line); },
      [log](std::optional<int> code, std::optional<std::string> crash) { log->report_exit(code, std::move(crash)); },
      testkit::test_threads());
  ASSERT_TRUE(game.ok());
  (*game)->mark_started();

  // 20 MB of output through a 64 KiB pipe: it ends only when the readers keep draining it.
  const auto until = std::chrono::steady_clock::now() + 120s;
  while (!(*child)->try_wait() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE((*child)->try_wait()) << "the game was held up by its output";
  EXPECT_TRUE(shell.events("game-state").empty());

  shell.hold_batches(false);
  auto end = shell.wait_for("game-state", 60s);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->payload["code"], 3);

  const auto events = shell.events();
  ASSERT_EQ(events.back().name, "game-state");
  std::uint64_t lines = 0, counted = 0, notes = 0;
  for (const auto& e : events) {
    if (e.name != "log") continue;
    EXPECT_EQ(e.payload["source"], "game");
    const std::string line = e.payload["line"];
    if (e.payload.contains("dropped")) {
      ++notes;
      counted += e.payload["dropped"].get<std::uint64_t>();
      EXPECT_EQ(line, game::skipped_game_lines_note(e.payload["dropped"]));
    } else {
      ASSERT_EQ(line.size(), 99u);
      ++lines;
    }
  }
  EXPECT_EQ(lines + counted, static_cast<std::uint64_t>(kLines));
  EXPECT_EQ(counted, log->dropped());
  EXPECT_GE(notes, 1u);
  EXPECT_LE(lines, 1100u);  // the backlog and the call the page held
  EXPECT_TRUE(events[events.size() - 2].payload["line"].get<std::string>().starts_with("flood " + std::to_string(kLines - 1) + " "));
  EXPECT_LT(shell.batches(), lines / 10);
}
