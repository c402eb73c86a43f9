/*
 * Implements the shared server runtime. phase() also collects a process that has exited, and
 * record_end stores how it ended. Start bars are put up and taken down under the start gate.
 * kill_server, the status snapshot with its addresses, discovery of the LAN address and
 * stop-and-wait complete the file. Locks nest in the order the header gives: the process slot is
 * taken first, then the phase cell or the last-end cells inside it.
 */
#include "server/runtime.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <cerrno>

#include "server/config.h"
#include "server/control.h"
#include "util/stop_sleep.h"

namespace server {

// Stopped falls out of the switch to the shared return, and so does any value outside the enum.
std::string_view phase_name(ServerPhase phase) {
  switch (phase) {
    case ServerPhase::Starting: return "starting";
    case ServerPhase::Running: return "running";
    case ServerPhase::Stopping: return "stopping";
    case ServerPhase::Stopped: break;
  }
  return "stopped";
}

ServerPhase ServerRuntime::phase() {
  // try_wait runs under the slot lock, so this read and the waiter cannot both act on one exit.
  return process.with([&](std::optional<ServerProcess>& p) {
    if (p) {
      const std::optional<util::ExitStatus> exited = p->child->try_wait();
      if (!exited) {
        // An unset cell while a process is recorded reads as starting.
        return phase_cell.get().value_or(ServerPhase::Starting);
      }
      // The exit is seen here first: its end is kept, so the waiter's later look at an
      // empty slot does not turn a crash into a plain stop.
      record_end(*p, exited->code ? std::optional<std::int32_t>(*exited->code) : std::nullopt);
      p.reset();
    }
    // This is reached with or without a process, so a stopped server always leaves the cell unset.
    phase_cell.set(std::nullopt);
    return ServerPhase::Stopped;
  });
}

std::optional<std::uint16_t> ServerRuntime::running_port() {
  // phase() takes the slot lock separately from the read below, so the process may be gone by then
  // and nullopt is returned.
  if (phase() != ServerPhase::Running) return std::nullopt;
  return process.with([](const std::optional<ServerProcess>& p) {
    return p ? std::optional<std::uint16_t>(p->port) : std::nullopt;
  });
}

std::optional<std::string> ServerRuntime::running_build() {
  if (phase() == ServerPhase::Stopped) return std::nullopt;
  return process.with([](const std::optional<ServerProcess>& p) {
    return p ? std::optional<std::string>(p->build) : std::nullopt;
  });
}

void ServerRuntime::record_end(const ServerProcess& p, const std::optional<std::int32_t>& code) {
  // An exit code wins: a process that ended by itself just before the kill was not killed.
  last_killed.set(!code && p.killed);
  last_exit.set(code);
}

StartBar::StartBar(ServerRuntime& runtime, std::string refusal) : runtime_(runtime) {
  std::lock_guard gate(runtime_.start_gate);
  // A std::list iterator stays valid while other bars come and go, so the destructor erases
  // exactly this bar.
  mine_ = runtime_.start_bars.insert(runtime_.start_bars.end(), std::move(refusal));
}

StartBar::~StartBar() {
  std::lock_guard gate(runtime_.start_gate);
  runtime_.start_bars.erase(mine_);
}

void close_starts(ServerRuntime& runtime) {
  std::lock_guard gate(runtime.start_gate);
  // Nothing ever erases this entry, so every later start is refused with this text.
  runtime.start_bars.emplace_back(kClosingText);
}

void kill_server(ServerRuntime& runtime, std::optional<std::uint64_t> run) {
  runtime.process.with([&](std::optional<ServerProcess>& p) {
    // The group; nothing once collected.
    if (p && (!run || p->run == *run) && p->child->kill()) p->killed = true;
  });
}

util::Json to_json(const ServerStatus& s) {
  return util::Json{{"phase", phase_name(s.phase)},
                    {"players", s.players},
                    {"uptime_secs", s.uptime_secs},
                    {"port", s.port},
                    {"addresses", s.addresses},
                    {"last_exit", s.last_exit ? util::Json(*s.last_exit) : util::Json(nullptr)},
                    {"last_killed", s.last_killed}};
}

ServerStatus server_status_snapshot(ServerRuntime& runtime, const std::filesystem::path& data) {
  ServerStatus s;
  // The phase is read first because it may collect an exit and fill last_exit before the snapshot
  // below.
  s.phase = runtime.phase();
  const ServerConfig config = load_server_config(data);
  runtime.process.with([&](const std::optional<ServerProcess>& p) {
    if (p) {
      const auto elapsed = std::chrono::steady_clock::now() - p->started_at;
      // Guards against a zero or negative elapsed time.
      if (elapsed.count() > 0)
        s.uptime_secs = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
    }
    s.port = p ? p->port : config.port;
    // Under the slot's lock, which their writers hold: the two always belong to one end.
    s.last_exit = runtime.last_exit.get();
    s.last_killed = runtime.last_killed.get();
  });
  if (s.phase == ServerPhase::Running) {
    // Players are listed only while running; starting and stopping show an empty list.
    runtime.players.with([&](const std::set<std::string>& names) { s.players.assign(names.begin(), names.end()); });
  }
  const std::string port = std::to_string(s.port);
  // The loopback entry always comes first, and the LAN entry follows only when one is found.
  s.addresses.push_back("127.0.0.1:" + port);
  if (auto lan = lan_ipv4_address()) s.addresses.push_back(*lan + ":" + port);
  return s;
}

std::optional<std::string> lan_ipv4_address() {
  util::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::nullopt;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  // Binding to any address with port zero lets the kernel choose the local port.
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return std::nullopt;
  // A public resolver's address: connecting a UDP socket only picks the outgoing interface.
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(80);
  ::inet_pton(AF_INET, "1.1.1.1", &target.sin_addr);
  int rc;
  do {
    rc = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&target), sizeof target);
  } while (rc != 0 && errno == EINTR);
  // A failed connect usually means there is no route, so no address is reported.
  if (rc != 0) return std::nullopt;
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &len) != 0 || local.sin_family != AF_INET)
    return std::nullopt;
  const std::uint32_t host = ntohl(local.sin_addr.s_addr);
  // Rejects the unspecified address and the 127/8 block; 0x7F000001 >> 24 is 127.
  if (host == 0 || (host >> 24) == 127) return std::nullopt;
  char text[INET_ADDRSTRLEN];
  if (!::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) return std::nullopt;
  return std::string(text);
}

std::filesystem::path server_dir(const std::filesystem::path& data) { return data / "server"; }
std::filesystem::path server_exports_dir(const std::filesystem::path& data) { return data / "server-exports"; }

bool stop_server_and_wait(ServerRuntime& runtime, std::chrono::milliseconds deadline, std::stop_token stop) {
  // Without a recorded process nothing is sent and the call reports success at once.
  if (!runtime.process.with([](const std::optional<ServerProcess>& p) { return p.has_value(); })) return true;
  (void)send_server_line(runtime, "stop");
  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    // The deadline is checked before each poll, so a zero deadline kills at once.
    if (std::chrono::steady_clock::now() >= until) {
      kill_server(runtime);
      return true;
    }
    const bool gone = runtime.process.with([](std::optional<ServerProcess>& p) {
      if (!p) return true;
      const auto status = p->child->try_wait();
      // The slot is left as it is; the waiter or a phase read records the end.
      return status.has_value();
    });
    if (gone) return true;
    // sleep_unless_stopped returns false when a stop is requested.
    if (!util::sleep_unless_stopped(stop, std::chrono::milliseconds(200))) {
      kill_server(runtime);
      return false;
    }
  }
}

}  // namespace server
