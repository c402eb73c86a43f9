/*
 * Starts the local server from an installed build. start_server holds the start lock and the start
 * gate until the new process sits in the slot, so a bar put up meanwhile sees it. In order, it
 * runs the refusal checks, writes the two files, reads the research lock, spawns the client with
 * piped streams, records the run and hands it to follow_server. ensure_port_free probes the port
 * with a listener that closes as its descriptor leaves scope.
 */
#include "server/start.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "server/config.h"
#include "server/properties.h"
#include "util/atomic_write.h"
#include "versions/paths.h"
#include "versions/research_lock.h"

namespace fs = std::filesystem;

namespace server {

util::Status ensure_port_free(std::uint16_t port) {
  const auto fail = [] { return util::Status(util::error(util::ErrorKind::Refused, std::strerror(errno))); };
  util::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fail();
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail();
  // A failure of either bind or listen counts as taken. The errno text is returned, but
  // start_server replaces it with its own message.
  if (::listen(fd.get(), 128) != 0) return fail();
  return {};
}

std::vector<std::string> dedicated_server_args(const fs::path& version_dir, const std::string& minecraft_version) {
  const fs::path resources = version_dir / ".local" / "horizon-client" / minecraft_version;
  return {"--resources", resources.string(), "--dedicated", "--nogui"};
}

util::Status start_server(const ServerHost& host, const versions::Installed& build) {
  ServerRuntime& runtime = *host.runtime;
  // The start lock is taken before the gate, matching the lock order the runtime declares.
  std::lock_guard start_lock(runtime.start_lock);
  // Held until the process is recorded: a bar put up meanwhile waits, then sees the server.
  std::lock_guard gate(runtime.start_gate);
  // The refusal uses the newest bar's text, from the back of the list.
  if (!runtime.start_bars.empty()) return util::error(util::ErrorKind::Refused, runtime.start_bars.back());
  // phase() collects a server that has just exited, so a crashed run does not block a restart.
  if (runtime.phase() != ServerPhase::Stopped) return util::error(util::ErrorKind::Refused, "Сервер уже запущен");
  const ServerConfig config = load_server_config(host.data);
  if (!config.eula) return util::error(util::ErrorKind::Refused, "Чтобы запустить сервер, примите EULA Minecraft");
  // The probe is only a snapshot: another program can still take the port before the spawn.
  if (!ensure_port_free(config.port))
    return util::error(util::ErrorKind::Refused, "Порт " + std::to_string(config.port) + " уже занят другой программой");

  const fs::path dir = server_dir(host.data);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return util::error(util::ErrorKind::Io, util::file_error(dir, ec));
  // Any failed write returns its own status, and nothing is spawned.
  if (auto written = write_server_properties(dir, config); !written) return written;
  if (auto written = util::write_atomic(dir / "eula.txt", eula_text()); !written) return written;
  const fs::path version_dir = versions::version_dir(host.data, build.tag);
  auto lock = versions::read_research_lock(version_dir);
  if (!lock) return std::move(lock).take_error();

  util::SpawnOptions spawn;
  spawn.argv = {versions::horizon_client_path(host.data, build.tag).string()};
  for (std::string& arg : dedicated_server_args(version_dir, lock->version)) spawn.argv.push_back(std::move(arg));
  spawn.in = spawn.out = spawn.err = util::Stdio::Pipe;
  spawn.cwd = dir;
  spawn.end_group_with_leader = true;
  auto child = util::Child::spawn(spawn);
  if (!child) {
    // The spawn's text is "<program>: <system text>"; the page gets the system's text.
    const std::string& text = child.error();
    // rfind takes the last ": ". For "/x/client: No such file or directory" the message keeps "No
    // such file or directory"; with no colon the whole text is used.
    const std::size_t colon = text.rfind(": ");
    return util::error(util::ErrorKind::Failed,
                       "Не запустить сервер: " + (colon == std::string::npos ? text : text.substr(colon + 2)));
  }
  std::shared_ptr<util::Child> process = std::move(child).value();
  util::UniqueFd in = process->take_stdin();
  util::UniqueFd out = process->take_stdout();
  util::UniqueFd err = process->take_stderr();
  // A server that stops reading its input must not block a console line under the slot's lock.
  ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) | O_NONBLOCK);

  // runs is incremented before recording, so the first run is 1.
  const std::uint64_t run = ++runtime.runs;
  runtime.process.with([&](std::optional<ServerProcess>& slot) {
    // Clearing the players and the last end happens under the slot lock together with the new
    // process, so a status read never pairs the new run with the old end.
    runtime.players.with([](std::set<std::string>& names) { names.clear(); });
    runtime.last_exit.set(std::nullopt);
    runtime.last_killed.set(false);
    runtime.phase_cell.set(ServerPhase::Starting);
    // The trailing {} leaves killed false, and console_rest starts empty.
    slot = ServerProcess{process, std::move(in), std::chrono::steady_clock::now(), config.port, run, build.tag, {}};
  });
  auto feed = std::make_shared<ConsoleFeed>();
  // The state is read after recording, so it reports starting.
  feed->state(server_state(host));  // the run's first event reads "starting"
  // Without its threads the server is killed at once: the start did not happen.
  if (!follow_server(host, run, process, std::move(out), std::move(err), feed))
    return util::error(util::ErrorKind::Refused, kClosingText);
  return {};
}

}  // namespace server
