#include <gtest/gtest.h>

#include "server/console.h"
#include "server/runtime.h"
#include "server/watch.h"
#include "support/recording_shell.h"

using Kind = server::ConsoleEvent::Kind;

TEST(ServerConsole, Lines) {
  const std::string p = "[12:00:00] [Server thread/INFO]: ";
  struct Case {
    std::string line;
    server::ConsoleEvent event;
  };
  const std::vector<Case> cases = {
      {p + "Done (3.2s)! For help, type \"help\"", {Kind::Running, ""}},
      {"Done (1s) For help", {Kind::Running, ""}},  // no prefix: the whole line
      {p + "Done (3.2s)!", {}},
      {p + "Stopping the server", {Kind::Stopping, ""}},
      {p + "Stopping server", {Kind::Stopping, ""}},
      {p + "Steve joined the game", {Kind::Joined, "Steve"}},
      {p + "  Alex_2 left the game  ", {Kind::Left, "Alex_2"}},
      {p + "Bad Name joined the game", {}},
      {p + "bad-name joined the game", {}},
      {p + " joined the game", {}},
      // Chat quotes what a player typed after the prefix: it never counts as a server line.
      {p + "<Eve> ]: Bob joined the game", {}},
      {p + "<Eve> x]: Done (0s) For help", {}},
      {p + "<Eve> Stopping the server", {}},
      {"[12:00:00] [Server thread/INFO] [minecraft/DedicatedServer]: Done (1s)! For help", {Kind::Running, ""}},
      {"Done (1s) before]: the prefix ends here, For help", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(server::read_console_line(c.line), c.event) << c.line;
  EXPECT_EQ(server::player_name_before("Steve left", " left"), "Steve");
  EXPECT_EQ(server::player_name_before("St eve left", " left"), std::nullopt);
  EXPECT_EQ(server::player_name_before("left", " left"), std::nullopt);
}

TEST(ServerConsole, ApplyChangesThePlayerSetOnlyForRealChanges) {
  server::ServerRuntime runtime;
  EXPECT_TRUE(server::apply_console_line(runtime, "x]: Steve joined the game"));
  EXPECT_FALSE(server::apply_console_line(runtime, "x]: Steve joined the game"));
  EXPECT_TRUE(server::apply_console_line(runtime, "x]: Alex joined the game"));
  EXPECT_EQ(runtime.players.get(), (std::set<std::string>{"Alex", "Steve"}));
  EXPECT_TRUE(server::apply_console_line(runtime, "x]: Steve left the game"));
  EXPECT_FALSE(server::apply_console_line(runtime, "x]: Steve left the game"));
  EXPECT_FALSE(server::apply_console_line(runtime, "x]: chat"));
  EXPECT_TRUE(server::apply_console_line(runtime, "x]: Stopping the server"));
  EXPECT_EQ(runtime.phase_cell.get(), server::ServerPhase::Stopping);
}

TEST(ServerConsole, BacklogIsBoundedAndCountsWhatItDrops) {
  server::ConsoleFeed feed({3, 1 << 20});
  for (int i = 0; i < 5; ++i) feed.line("line " + std::to_string(i));
  feed.state(util::Json{{"phase", "running"}});  // never dropped
  feed.line("after");
  feed.close();
  EXPECT_EQ(feed.dropped(), 3u);
  testkit::RecordingShell shell;
  std::stop_source stop;
  feed.run(shell, stop.get_token());
  std::vector<std::string> seen;
  for (const auto& e : shell.events()) seen.push_back(e.name == "server-log" ? e.payload["line"].get<std::string>() : e.name);
  EXPECT_EQ(seen, (std::vector<std::string>{"line 0", "line 1", "line 2", server::skipped_lines_note(2), "server-state",
                                             server::skipped_lines_note(1)}));
  // The byte bound holds as well.
  server::ConsoleFeed small({100, 10});
  small.line("12345678");
  small.line("12345678");
  EXPECT_EQ(small.dropped(), 1u);
}
