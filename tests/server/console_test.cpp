#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "server/console.h"
#include "server/control.h"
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

TEST(ServerConsole, ApplyChangesThePhaseAndPlayersOnlyForRealChangesOfTheRecordedRun) {
  server::ServerRuntime runtime;
  runtime.process.set(server::ServerProcess{nullptr, {}, {}, 25565, 7});
  const auto apply = [&](std::string_view line) { return server::apply_console_line(runtime, 7, line); };
  EXPECT_TRUE(apply("x]: Steve joined the game"));
  EXPECT_FALSE(apply("x]: Steve joined the game"));
  EXPECT_TRUE(apply("x]: Alex joined the game"));
  EXPECT_EQ(runtime.players.get(), (std::set<std::string>{"Alex", "Steve"}));
  EXPECT_TRUE(apply("x]: Steve left the game"));
  EXPECT_FALSE(apply("x]: Steve left the game"));
  EXPECT_FALSE(apply("x]: chat"));
  // An earlier run's line changes nothing.
  EXPECT_FALSE(server::apply_console_line(runtime, 6, "x]: Bob joined the game"));
  EXPECT_FALSE(server::apply_console_line(runtime, 6, "x]: Stopping the server"));
  EXPECT_EQ(runtime.players.get(), (std::set<std::string>{"Alex"}));
  EXPECT_EQ(runtime.phase_cell.get(), std::nullopt);
  EXPECT_TRUE(apply("x]: Done (1s)! For help"));
  EXPECT_EQ(runtime.phase_cell.get(), server::ServerPhase::Running);
  EXPECT_TRUE(apply("x]: Stopping the server"));
  EXPECT_EQ(runtime.phase_cell.get(), server::ServerPhase::Stopping);
  // Once stopping, a finished-loading line changes nothing.
  EXPECT_FALSE(apply("x]: Done (1s)! For help"));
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
  // The newest lines stay: the end of a flood is where a crash trace stands.
  EXPECT_EQ(seen, (std::vector<std::string>{server::skipped_lines_note(3), "line 3", "line 4", "server-state", "after"}));
  // The byte bound holds as well.
  server::ConsoleFeed small({100, 10});
  small.line("12345678");
  small.line("12345678");
  EXPECT_EQ(small.dropped(), 1u);
}

namespace {

// The input pipe of a server that reads nothing until the test drains it.
struct SilentServer {
  server::ServerRuntime runtime;
  util::UniqueFd read_end;
  SilentServer() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read_end = util::UniqueFd(fds[0]);
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    server::ServerProcess p;
    p.stdin_pipe = util::UniqueFd(fds[1]);
    runtime.process.with([&](auto& slot) { slot = std::move(p); });
  }
  int write_fd() {
    return runtime.process.with([](auto& slot) { return slot->stdin_pipe.get(); });
  }
  // Fills the pipe so that only `room` bytes fit.
  void fill_leaving(std::size_t room) {
    const int fd = write_fd();
    const int size = ::fcntl(fd, F_GETPIPE_SZ);
    ASSERT_GT(size, static_cast<int>(room));
    const std::string filler(static_cast<std::size_t>(size) - room, 'f');
    ASSERT_EQ(::write(fd, filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));
  }
  // Everything in the pipe now, without the filler.
  std::string drain() {
    ::fcntl(read_end.get(), F_SETFL, O_NONBLOCK);
    std::string out;
    char buf[65536];
    for (ssize_t n; (n = ::read(read_end.get(), buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    out.erase(0, out.find_first_not_of('f'));
    return out;
  }
};

}  // namespace

// A server slow to read never gets part of one command run into the next.
TEST(ServerConsole, ACommandLineIsWrittenWholeOrNotAtAll) {
  {
    SilentServer s;
    s.fill_leaving(4);
    EXPECT_TRUE(server::send_server_line(s.runtime, "op Steve").error().starts_with("Консоль сервера: "));
    EXPECT_EQ(s.drain(), "");
    ASSERT_TRUE(server::send_server_line(s.runtime, "kick Alex").ok());
    EXPECT_EQ(s.drain(), "kick Alex\n");
  }
  {
    // A line longer than one atomic pipe write: its rest goes before the next line.
    SilentServer s;
    s.fill_leaving(4096);  // one free page of the pipe
    const std::string long_line = "say " + std::string(20000, 'x');
    EXPECT_FALSE(server::send_server_line(s.runtime, long_line).ok());
    std::string seen = s.drain();
    ASSERT_TRUE(server::send_server_line(s.runtime, "list").ok());
    seen += s.drain();
    EXPECT_EQ(seen, long_line + "\nlist\n");
  }
}

// A flood of player lines while the backlog is full: every state is kept in order with the
// lines, but a state followed by nothing but dropped lines gives way to the next one.
TEST(ServerConsole, StatesAreNeverDroppedAndNeverPileUp) {
  server::ConsoleFeed feed({2, 1 << 20});
  feed.line("a");
  feed.state(util::Json{{"n", -1}});
  feed.line("b");
  for (int i = 0; i < 1000; ++i) {
    feed.line("flood");
    feed.state(util::Json{{"n", i}});
  }
  feed.close();
  testkit::RecordingShell shell;
  std::stop_source stop;
  feed.run(shell, stop.get_token());
  std::vector<std::string> seen;
  for (const auto& e : shell.events())
    seen.push_back(e.name == "server-log" ? e.payload["line"].get<std::string>() : e.payload["n"].dump());
  EXPECT_EQ(seen,
            (std::vector<std::string>{server::skipped_lines_note(1000), "997", "flood", "998", "flood", "999"}));
}
