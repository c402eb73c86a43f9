// The local server through the page's commands, against the stub dedicated server installed
// as the selected Horizon build.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include "lib/app.h"
#include "lib/router.h"
#include "lib/server_commands.h"
#include "lib/server_gate.h"
#include "lib/setup.h"
#include "lib/startup.h"
#include "server/config.h"
#include "server/control.h"
#include "server/runtime.h"
#include "server/start.h"
#include "support/recording_shell.h"
#include "support/stub_prepare.h"
#include "support/stub_server.h"
#include "support/temp_dir.h"
#include "support/test_env.h"
#include "util/line_reader.h"
#include "versions/installed.h"
#include "util/unique_fd.h"

using namespace std::chrono_literals;
using util::Json;

namespace {

brand::Brand admin_brand(bool admin = true) {
  brand::Brand b;
  b.admin = admin;
  return b;
}

class LocalServer : public ::testing::Test {
 protected:
  testkit::TempDir data;
  testkit::RecordingShell shell;
  std::unique_ptr<lib::App> app = testkit::make_app(shell, data.path(), admin_brand());
  std::uint16_t port = testkit::free_port();
  std::size_t states_seen = 0;
  int escapees = 0;

  LocalServer() {
    testkit::install_stub_server(data.path());
    app->state.ready.store(app->state.ready.generation(), "horizon-stub", true);
    EXPECT_TRUE(testkit::accept_server_eula(data.path(), port));
  }

  lib::CommandResult call(std::string_view name, const Json& args = Json::object()) {
    for (const lib::Command& c : lib::command_table())
      if (c.name == name) {
        const Json sent = Json::parse(args.dump());  // as the page's JSON arrives
        return c.body(*app, lib::Args(sent));
      }
    return util::error(util::ErrorKind::BadInput, "no such command");
  }
  std::string error_of(std::string_view name, const Json& args = Json::object()) {
    auto r = call(name, args);
    return r.ok() ? "" : r.error();
  }
  Json status() { return *call("server_status"); }

  // The next "server-state" (after those already looked at) whose phase is `phase`.
  Json next_state(const std::string& phase, std::chrono::milliseconds timeout = 15s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      auto events = shell.events("server-state");
      for (; states_seen < events.size(); ++states_seen)
        if (events[states_seen].payload["phase"] == phase) return events[states_seen++].payload;
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "no server-state " << phase;
    return nullptr;
  }
  // The run's last event, once the page has heard nothing more for a while.
  Json final_state() {
    std::size_t count = 0;
    for (int i = 0; i < 1000; ++i) {
      std::this_thread::sleep_for(50ms);
      const auto events = shell.events();
      if (events.size() == count && !events.empty() && events.back().name == "server-state" &&
          events.back().payload["phase"] == "stopped")
        return events.back().payload;
      count = events.size();
    }
    ADD_FAILURE() << "no final server-state";
    return nullptr;
  }
  std::vector<std::string> log_lines() {
    std::vector<std::string> lines;
    for (const auto& e : shell.events("server-log")) lines.push_back(e.payload["line"]);
    return lines;
  }
  bool logged(const std::string& line) {
    for (int i = 0; i < 500; ++i) {
      for (const std::string& l : log_lines())
        if (l == line) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  void start_running(const std::vector<std::string>& control = {}) {
    testkit::write_stub_server_control(data.path(), control);
    ASSERT_EQ(error_of("server_start"), "");
    next_state("starting");
    next_state("running");
  }
  void send(const std::string& line) { ASSERT_EQ(error_of("server_command", {{"line", line}}), ""); }
  // A helper that the next start's server leaves in a session of its own (the stub's
  // "escapee"): it holds the run's pipes and prints every line written into the pipe made
  // here, until that pipe's writer closes or its own output has gone.
  std::filesystem::path escapee_fifo() {
    const std::filesystem::path fifo = data / ("escapee-" + std::to_string(++escapees) + ".fifo");
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    return fifo;
  }
  // The helper's writer, once the helper has opened its end.
  static util::UniqueFd open_escapee(const std::filesystem::path& fifo) {
    return util::UniqueFd(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC));
  }
  static void tell(const util::UniqueFd& escapee, std::string_view lines) {
    ASSERT_EQ(::write(escapee.get(), lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  }
  // True once the helper has ended (nothing reads its pipe any more), waiting up to a minute.
  static bool escapee_ended(const util::UniqueFd& escapee) {
    pollfd gone{escapee.get(), 0, 0};
    return ::poll(&gone, 1, 60000) == 1 && (gone.revents & POLLERR) != 0;
  }
  // Polls the status until it reads stopped: the read collects the exit before the waiter.
  Json stopped_by_status_read() {
    Json seen;
    for (int i = 0; i < 5000; ++i) {
      seen = status();
      if (seen["phase"] == "stopped") break;
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(seen["phase"], "stopped");
    return seen;
  }
};

}  // namespace

TEST_F(LocalServer, StartsTheBuildAsADedicatedServerAndStopsIt) {
  start_running({"record=" + (data / "record.txt").string()});
  const Json running = status();
  EXPECT_EQ(running["phase"], "running");
  EXPECT_EQ(running["port"], port);
  EXPECT_EQ(running["addresses"][0], "127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(running["last_exit"], nullptr);
  EXPECT_EQ(std::vector<std::string>({"phase", "players", "uptime_secs", "port", "addresses", "last_exit", "last_killed"}),
            [&] {
              std::vector<std::string> keys;
              for (auto it = running.begin(); it != running.end(); ++it) keys.push_back(it.key());
              return keys;
            }());

  const auto record = testkit::read_server_record(data / "record.txt");
  EXPECT_EQ(record.cwd, (data / "server").string());
  EXPECT_EQ(record.args, (std::vector<std::string>{"--resources",
                                                   (data / "versions/horizon-stub/.local/horizon-client/1.21.1").string(),
                                                   "--dedicated", "--nogui"}));
  const std::string props = testkit::slurp(data / "server/server.properties");
  EXPECT_NE(props.find("server-port=" + std::to_string(port) + "\n"), std::string::npos);
  EXPECT_NE(props.find("online-mode=false\n"), std::string::npos);
  EXPECT_NE(testkit::slurp(data / "server/eula.txt").find("\neula=true\n"), std::string::npos);

  // The ping and play accept the running local server's address.
  auto ping = call("ping_server", {{"address", "127.0.0.1:" + std::to_string(port)}});
  ASSERT_TRUE(ping.ok()) << ping.error();
  EXPECT_EQ((*ping)["online"], true);
  EXPECT_EQ(lib::local_server_port(*app), port);

  EXPECT_EQ(error_of("server_start"), "Сервер уже запущен");
  EXPECT_EQ(error_of("server_archive"), "Сначала остановите локальный сервер: архив создаётся после сохранения мира");
  EXPECT_TRUE(call("server_inventory").ok());

  // A config change while running does not move the reported port.
  server::ServerConfig changed = server::load_server_config(data.path());
  changed.port = 30123;
  ASSERT_TRUE(server::save_server_config(data.path(), changed).ok());
  EXPECT_EQ(status()["port"], port);

  ASSERT_EQ(error_of("server_stop"), "");
  const Json stopped = final_state();
  EXPECT_EQ(stopped["last_exit"], 0);
  EXPECT_EQ(stopped["last_killed"], false);
  EXPECT_EQ(stopped["uptime_secs"], 0);
  EXPECT_EQ(stopped["port"], 30123);
  // Every console line reached the page before the final state.
  const auto lines = log_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[12:00:00] [Server thread/INFO]: Saving worlds"), lines.end());
  EXPECT_EQ(lib::local_server_port(*app), std::nullopt);
  EXPECT_EQ(error_of("server_stop"), "");  // nothing runs: nothing to do
}

TEST_F(LocalServer, PlayersFollowTheConsoleAndChatChangesNothing) {
  start_running();
  send("join Steve");
  EXPECT_EQ(next_state("running")["players"], Json::array({"Steve"}));
  send("chat Eve ]: Bob joined the game");
  send("chat Eve x]: Steve left the game");
  send("join Alex");
  EXPECT_EQ(next_state("running")["players"], Json::array({"Alex", "Steve"}));
  send("leave Steve");
  EXPECT_EQ(next_state("running")["players"], Json::array({"Alex"}));
  ASSERT_TRUE(logged("[12:00:00] [Server thread/INFO]: <Eve> x]: Steve left the game"));
  EXPECT_EQ(status()["players"], Json::array({"Alex"}));
}

TEST_F(LocalServer, ChatCannotFinishTheLoading) {
  testkit::write_stub_server_control(data.path(), {"no_done=1"});
  ASSERT_EQ(error_of("server_start"), "");
  next_state("starting");
  send("chat Eve x]: Done (0.1s)! For help, type \"help\"");
  ASSERT_TRUE(logged("[12:00:00] [Server thread/INFO]: <Eve> x]: Done (0.1s)! For help, type \"help\""));
  EXPECT_EQ(status()["phase"], "starting");
  EXPECT_EQ(lib::local_server_port(*app), std::nullopt);
  send("raw [1] [Server thread/INFO]: Done (2s)! For help, type \"help\"");
  next_state("running");
}

// How a run ended, as the final state tells it: its exit code, and whether the launcher
// killed it because its stop did not end it in time.
TEST_F(LocalServer, HowARunEnded) {
  struct Case {
    std::vector<std::string> control;
    std::function<void()> end;
    Json last_exit;
    bool last_killed;
  };
  const auto stop = [&] { ASSERT_EQ(error_of("server_stop"), ""); };
  const auto stop_briefly = [&] { server::stop_server(app->state.server, lib::server_host(*app).start_thread, 300ms); };
  const std::vector<Case> cases = {
      {{}, stop, 0, false},
      {{"stop_exit=2"}, stop, 2, false},
      {{}, [&] { send("exit 1"); }, 1, false},
      {{}, [&] { send("crash"); }, nullptr, false},  // a signal without any stop
      {{"ignore_stop=1"}, stop_briefly, nullptr, true},  // a signal after a stop that timed out
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    start_running(cases[i].control);
    cases[i].end();
    const Json end = next_state("stopped");
    EXPECT_EQ(end["last_exit"], cases[i].last_exit);
    EXPECT_EQ(end["last_killed"], cases[i].last_killed);
  }
  // The next run starts with a clean record.
  start_running();
  EXPECT_EQ(status()["last_killed"], false);
}

// A stop asked while the server still loads: its later "Done (" line does not make it
// running again.
TEST_F(LocalServer, AStopDuringTheLoadingStaysAStop) {
  testkit::write_stub_server_control(data.path(), {"no_done=1", "ignore_stop=1"});
  ASSERT_EQ(error_of("server_start"), "");
  next_state("starting");
  ASSERT_EQ(error_of("server_stop"), "");
  send("raw [1] [Server thread/INFO]: Done (2s)! For help, type \"help\"");
  ASSERT_TRUE(logged("[1] [Server thread/INFO]: Done (2s)! For help, type \"help\""));
  EXPECT_EQ(status()["phase"], "stopping");
  send("exit 0");
  EXPECT_EQ(final_state()["last_exit"], 0);
  for (const auto& e : shell.events("server-state")) EXPECT_NE(e.payload["phase"], "running");
}

TEST_F(LocalServer, AStatusReadThatSeesTheExitFirstKeepsTheCodeAndEndsTheGroup) {
  start_running({"grandchild=" + (data / "grandchild.pid").string()});
  const pid_t grandchild = testkit::read_pid(data / "grandchild.pid");
  send("exit 3");
  const Json seen = stopped_by_status_read();
  EXPECT_EQ(seen["last_exit"], 3);
  EXPECT_EQ(seen["uptime_secs"], 0);
  // A kill the read sees first is kept as well.
  start_running({"ignore_stop=1"});
  server::stop_server(app->state.server, lib::server_host(*app).start_thread, 300ms);
  const Json killed = stopped_by_status_read();
  EXPECT_EQ(killed["last_exit"], nullptr);
  EXPECT_EQ(killed["last_killed"], true);
  // The next run starts before the old run's waiter looks again: the group held the pipes,
  // and it still goes.
  start_running();
  EXPECT_TRUE(testkit::process_ends(grandchild, 5));
  EXPECT_EQ(status()["phase"], "running");
}

// What an old run left outside its group keeps printing while the run's readers still drain
// after its exit, and the next run has started meanwhile: the page gets the lines, but the
// new run's phase and players are touched neither in the status nor in what the page hears.
TEST_F(LocalServer, AnOldRunsReadersLeaveTheNextRunAlone) {
  const std::filesystem::path fifo = escapee_fifo();
  testkit::write_stub_server_control(data.path(), {"escapee=" + fifo.string()});
  server::ServerHost patient = lib::server_host(*app);
  patient.end_grace = 1h;  // the old readers are still there when the next run starts
  const auto build = versions::find_installed(data.path(), "");
  ASSERT_TRUE(build);
  ASSERT_TRUE(server::start_server(patient, *build).ok());
  next_state("running");
  util::UniqueFd escapee = open_escapee(fifo);
  ASSERT_TRUE(escapee);
  send("exit 0");
  stopped_by_status_read();
  start_running();
  tell(escapee, "Alex joined the game\nStopping the server\nafter\n");
  // One reader takes the lines in order: once the last one is out, the others were applied,
  // and any state they had caused was heard before it.
  EXPECT_TRUE(logged("[12:00:00] [Server thread/INFO]: after"));
  const Json now = status();
  EXPECT_EQ(now["phase"], "running");
  EXPECT_EQ(now["players"], Json::array());
  const auto states = shell.events("server-state");
  for (std::size_t i = states_seen; i < states.size(); ++i) ADD_FAILURE() << "heard " << states[i].payload.dump();
  escapee.reset();  // the escapee ends with its pipe
}

// A server whose helper, in a session of its own, keeps its pipes open still ends on the page,
// whether it exits by itself or by "Остановить": its end goes out a grace after its exit and
// after every line read until then; its readers let the pipes go, the next start works, and a
// quit with such a helper does not wait for it.
TEST_F(LocalServer, AnEndGoesOutWhateverHoldsThePipes) {
  struct Case {
    std::function<void()> end;
    std::string last_line;  // the server's own last line
  };
  const std::vector<Case> cases = {
      {[&] { send("exit 0"); }, "[12:00:00] [Server thread/INFO]: > exit 0"},
      {[&] { ASSERT_EQ(error_of("server_stop"), ""); }, "[12:00:00] [Server thread/INFO]: Saving worlds"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const std::filesystem::path fifo = escapee_fifo();
    start_running({"escapee=" + fifo.string()});
    const util::UniqueFd escapee = open_escapee(fifo);
    ASSERT_TRUE(escapee);
    tell(escapee, "from the helper\n");
    ASSERT_TRUE(logged("[12:00:00] [Server thread/INFO]: from the helper"));
    cases[i].end();
    const Json end = next_state("stopped");
    ASSERT_FALSE(end.is_null());
    EXPECT_EQ(end["last_exit"], 0);
    EXPECT_EQ(end["last_killed"], false);
    // What the page heard: the lines first, the end last.
    const auto events = shell.events();
    std::size_t last_state = events.size();
    while (last_state > 0 && events[last_state - 1].name != "server-state") --last_state;
    ASSERT_GT(last_state--, 0u);
    EXPECT_EQ(events[last_state].payload, end);
    const auto heard = [&](const std::string& line) {
      for (std::size_t at = 0; at < events.size(); ++at)
        if (events[at].name == "server-log" && events[at].payload["line"] == line) return at;
      return events.size();
    };
    EXPECT_LT(heard(cases[i].last_line), last_state);
    EXPECT_LT(heard("[12:00:00] [Server thread/INFO]: from the helper"), last_state);
    // The readers have let the pipes go: the helper's next line has nowhere to go, and it ends.
    tell(escapee, "after the end\n");
    EXPECT_TRUE(escapee_ended(escapee));
    for (const std::string& line : log_lines()) EXPECT_EQ(line.find("after the end"), std::string::npos);
  }
  const std::filesystem::path fifo = escapee_fifo();
  start_running({"escapee=" + fifo.string()});
  util::UniqueFd escapee = open_escapee(fifo);
  ASSERT_TRUE(escapee);
  auto quit = std::async(std::launch::async, [&] {
    lib::on_exit(*app);
    app.reset();
  });
  EXPECT_EQ(quit.wait_for(60s), std::future_status::ready);
  escapee.reset();
}

// A launcher that closes while a start begins: the server goes at once, and the start is no
// success, whichever of its threads could not start.
TEST_F(LocalServer, AStartWhoseThreadsCannotStartFails) {
  const auto build = versions::find_installed(data.path(), "");
  ASSERT_TRUE(build);
  for (int allowed : {0, 1, 3}) {
    server::ServerHost host = lib::server_host(*app);
    auto starts = std::make_shared<std::atomic<int>>(0);
    host.start_thread = [inner = host.start_thread, starts, allowed](std::function<void(std::stop_token)> body) {
      return ++*starts <= allowed && inner(std::move(body));
    };
    EXPECT_EQ(server::start_server(host, *build).error(), "Лаунчер закрывается") << allowed;
    for (int i = 0; i < 1000 && status()["phase"] != "stopped"; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(status()["phase"], "stopped") << allowed;
  }
  start_running();  // nothing of those starts is left in the way
}

TEST_F(LocalServer, AServerThatIgnoresStopIsKilledAtTheDeadline) {
  start_running({"ignore_stop=1"});
  const auto begun = std::chrono::steady_clock::now();
  server::stop_server(app->state.server, lib::server_host(*app).start_thread, 600ms);
  EXPECT_EQ(status()["phase"], "stopping");
  EXPECT_TRUE(logged("[12:00:00] [Server thread/INFO]: > stop"));
  const Json end = next_state("stopped");
  EXPECT_EQ(end["last_exit"], nullptr);
  EXPECT_EQ(end["last_killed"], true);
  EXPECT_GE(std::chrono::steady_clock::now() - begun, 600ms);
}

TEST_F(LocalServer, AnOldWatchdogNeverKillsTheNextRun) {
  start_running();
  // The first run's watchdog begins its watch only once the next run is up, so its deadline
  // falls inside that run; the test waits for the watchdog to end.
  std::promise<void> next_run_up, watchdog_ended;
  std::shared_future<void> go = next_run_up.get_future().share();
  std::future<void> ended = watchdog_ended.get_future();
  const server::ThreadStarter start_thread = lib::server_host(*app).start_thread;
  server::stop_server(app->state.server, [&](std::function<void(std::stop_token)> body) {
    return start_thread([body = std::move(body), go, &watchdog_ended](std::stop_token stop) {
      go.wait();
      body(stop);
      watchdog_ended.set_value();
    });
  }, 300ms);
  next_state("stopped");
  start_running({"ignore_stop=1"});
  next_run_up.set_value();
  ASSERT_EQ(ended.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(status()["phase"], "running");
  EXPECT_EQ(shell.events("server-state").back().payload["phase"], "running");
}

TEST_F(LocalServer, TheServersProcessGroupGoesWithIt) {
  start_running({"grandchild=" + (data / "grandchild.pid").string()});
  const pid_t grandchild = testkit::read_pid(data / "grandchild.pid");
  ASSERT_EQ(error_of("server_stop"), "");
  EXPECT_EQ(next_state("stopped")["last_exit"], 0);  // the readers ended although it held the pipes
  EXPECT_TRUE(testkit::process_ends(grandchild, 5));
}

TEST_F(LocalServer, StopAndWait) {
  server::stop_server_and_wait(*app->state.server, 1h);  // nothing runs: at once
  start_running();
  // A server that obeys ends on its own (exit code 0), and the wait ends with it.
  auto begun = std::chrono::steady_clock::now();
  server::stop_server_and_wait(*app->state.server, 60s);
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 60s);
  EXPECT_EQ(next_state("stopped")["last_exit"], 0);

  start_running({"ignore_stop=1"});
  begun = std::chrono::steady_clock::now();
  server::stop_server_and_wait(*app->state.server, 500ms);
  EXPECT_GE(std::chrono::steady_clock::now() - begun, 500ms);
  const Json end = next_state("stopped");
  EXPECT_EQ(end["last_exit"], nullptr);
  EXPECT_EQ(end["last_killed"], true);
}

TEST_F(LocalServer, ConsoleLines) {
  testkit::write_stub_server_control(data.path(), {"out=\\xff\\xfe broken", "out=after the broken line", "err=on error"});
  ASSERT_EQ(error_of("server_start"), "");
  next_state("running");
  EXPECT_TRUE(logged("after the broken line"));
  EXPECT_TRUE(logged("on error"));
  for (const std::string& l : log_lines()) EXPECT_EQ(l.find("broken"), l.find("broken line") ) << l;
  send("raw ");
  EXPECT_TRUE(logged(""));
  send("raw " + std::string(100000, 'x'));
  EXPECT_TRUE(logged(std::string(util::kMaxLineBytes, 'x')));

  send("  //list ");
  EXPECT_TRUE(logged("[12:00:00] [Server thread/INFO]: > list"));
  EXPECT_EQ(error_of("server_command", {{"line", " / "}}), "");
  EXPECT_EQ(error_of("server_command", {{"line", "say a\nb"}}), "Команда — одна строка");
  send("stop");
  next_state("stopped");
  EXPECT_EQ(error_of("server_command", {{"line", "list"}}), "Сервер не запущен");
}

TEST_F(LocalServer, StartRefusals) {
  // The licence first: nothing is written before it.
  server::ServerConfig c = server::load_server_config(data.path());
  c.eula = false;
  ASSERT_TRUE(server::save_server_config(data.path(), c).ok());
  EXPECT_EQ(error_of("server_start"), "Чтобы запустить сервер, примите EULA Minecraft");
  EXPECT_FALSE(std::filesystem::exists(data / "server"));
  c.eula = true;
  ASSERT_TRUE(server::save_server_config(data.path(), c).ok());

  util::UniqueFd busy(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(busy.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(busy.get(), 1), 0);
  EXPECT_EQ(error_of("server_start"), "Порт " + std::to_string(port) + " уже занят другой программой");
  busy.reset();

  // An unreadable "server.properties" stops the start instead of being replaced.
  std::filesystem::create_directories(data / "server/server.properties");
  EXPECT_EQ(error_of("server_start"), (data / "server/server.properties").string() + ": " + std::strerror(EISDIR));
  EXPECT_EQ(status()["phase"], "stopped");
  std::filesystem::remove(data / "server/server.properties");

  app->state.ready.clear();
  testkit::write_file(data / "versions/horizon-stub/horizon-prepare", "#!/bin/sh\nexit 1\n");
  std::filesystem::permissions(data / "versions/horizon-stub/horizon-prepare", std::filesystem::perms(0755));
  EXPECT_EQ(error_of("server_start"), "Файлы игры ещё не подготовлены — дождитесь установки");
  std::filesystem::remove_all(data / "versions");
  EXPECT_EQ(error_of("server_start"), "Сначала установите игру — сервер работает на тех же файлах");
}

TEST(LocalServerGate, EveryCommandNeedsAnAdministratorBuild) {
  testkit::TempDir data;
  testkit::RecordingShell shell;
  auto app = testkit::make_app(shell, data.path(), admin_brand(false));
  const std::vector<std::pair<std::string, Json>> calls = {
      {"server_status", Json::object()},   {"server_config", Json::object()},
      {"server_save_config", {{"config", {{"eula", true}}}}}, {"server_start", Json::object()},
      {"server_stop", Json::object()},     {"server_command", {{"line", "list"}}},
      {"server_inventory", Json::object()}, {"server_archives", Json::object()},
      {"server_archive", Json::object()}};
  for (const auto& [name, args] : calls) {
    for (const lib::Command& c : lib::command_table()) {
      if (c.name != name) continue;
      const Json sent = Json::parse(args.dump());
      auto r = c.body(*app, lib::Args(sent));
      ASSERT_FALSE(r.ok()) << name;
      EXPECT_EQ(r.error(), "Панель сервера выключена в этой сборке") << name;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(data / "server-config.json"));
}

TEST_F(LocalServer, ConfigCommands) {
  std::filesystem::remove(data / "server-config.json");
  auto defaults = call("server_config");
  ASSERT_TRUE(defaults.ok());
  EXPECT_EQ(defaults->dump(), server::ServerConfig{}.to_json().dump());
  const Json st = status();
  EXPECT_EQ(st["phase"], "stopped");
  EXPECT_EQ(st["port"], 25565);
  EXPECT_EQ(st["addresses"][0], "127.0.0.1:25565");
  EXPECT_LE(st["addresses"].size(), 2u);
  EXPECT_EQ(st["uptime_secs"], 0);
  EXPECT_EQ(error_of("server_save_config", {{"config", {{"port", 70000}}}}),
            "invalid args `config` for command `server_save_config`: invalid value: integer `70000`, expected u16");
  EXPECT_EQ(error_of("server_save_config", {{"config", {{"port", 1000}}}}), "Порт сервера: от 1024 до 65535");
  auto stored = call("server_save_config", {{"config", {{"eula", true}, {"max_players", 0}}}});
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ((*stored)["max_players"], 1);
  EXPECT_EQ(*call("server_config"), *stored);
}

TEST_F(LocalServer, ArchiveCommandsAroundARun) {
  EXPECT_EQ(error_of("server_archive"), "Папка сервера пока не создана");
  start_running();
  ASSERT_EQ(error_of("server_stop"), "");
  next_state("stopped");
  auto archive = call("server_archive");
  ASSERT_TRUE(archive.ok()) << archive.error();
  const std::string name = (*archive)["name"];
  EXPECT_EQ((*archive)["sha256"].get<std::string>().size(), 64u);
  auto listed = call("server_archives");
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0], (Json{{"name", name}, {"size", (*archive)["size"]}, {"sha256", ""}}));
  auto inventory = call("server_inventory");
  ASSERT_TRUE(inventory.ok());
  EXPECT_EQ((*inventory)["directory"], (data / "server").string());
  EXPECT_EQ((*inventory)["entries"][0]["name"], "eula.txt");
}

// A start whose readiness check is still running when a bar goes up (the launcher updating
// itself or quitting) is refused with the bar's text and starts nothing; once the bar is
// down, the server starts.
TEST_F(LocalServer, ABarRefusesAStartStillInFlight) {
  app->state.ready.clear();
  const testkit::HeldCheck check(data.path());
  testkit::write_stub_server_control(data.path(), {"record=" + (data / "record.txt").string()});
  auto start = std::async(std::launch::async, [&] { return call("server_start"); });
  ASSERT_TRUE(check.wait_started());
  {
    const server::StartBar bar(*app->state.server, "Запуск сейчас невозможен");
    check.release();
    const lib::CommandResult refused = start.get();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Запуск сейчас невозможен");
    EXPECT_EQ(refused.kind(), util::ErrorKind::Refused);
    EXPECT_FALSE(std::filesystem::exists(data / "record.txt"));
    EXPECT_EQ(status()["phase"], "stopped");
  }
  start_running();
}

// The build a running server uses is not removed under it: reinstall refuses while the
// server runs from it (the Java side's files are not the server's), and goes ahead once the
// server has stopped.
TEST_F(LocalServer, ReinstallLeavesTheRunningServersBuild) {
  const auto any_server = [](std::string_view) { return util::Result<brand::BrandServer>(brand::BrandServer{}); };
  start_running();
  const lib::CommandResult refused = lib::reinstall_in(app->state, data.path(), "horizon", any_server);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Сначала остановите локальный сервер: он запущен из этой сборки игры");
  EXPECT_EQ(refused.kind(), util::ErrorKind::Refused);
  EXPECT_TRUE(std::filesystem::exists(data / "versions/horizon-stub/horizon-client"));
  EXPECT_FALSE(app->state.task.busy());
  EXPECT_EQ(status()["phase"], "running");
  EXPECT_TRUE(lib::reinstall_in(app->state, data.path(), "java", any_server).ok());

  ASSERT_EQ(error_of("server_stop"), "");
  next_state("stopped");
  EXPECT_TRUE(lib::reinstall_in(app->state, data.path(), "horizon", any_server).ok());
  EXPECT_FALSE(std::filesystem::exists(data / "versions/horizon-stub"));
}
