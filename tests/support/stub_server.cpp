#include "support/stub_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "server/config.h"
#include "support/stub_prepare.h"
#include "support/temp_dir.h"
#include "util/json.h"
#include "util/unique_fd.h"
#include "versions/installed.h"
#include "versions/paths.h"

namespace fs = std::filesystem;

namespace testkit {

fs::path stub_server_path() { return CUBREL_STUB_SERVER; }

void install_stub_server(const fs::path& data, const std::string& tag, const std::string& minecraft) {
  const fs::path dir = versions::version_dir(data, tag);
  fs::create_directories(dir);
  fs::copy_file(stub_server_path(), versions::horizon_client_path(data, tag), fs::copy_options::overwrite_existing);
  fs::permissions(versions::horizon_client_path(data, tag), fs::perms(0755));
  // Without a control file the stub preparation's check answers ready.
  fs::copy_file(stub_prepare_path(), versions::horizon_prepare_path(data, tag), fs::copy_options::overwrite_existing);
  fs::permissions(versions::horizon_prepare_path(data, tag), fs::perms(0755));
  const std::string sha(40, 'a');
  util::Json lock = {{"minecraft",
                      {{"version", minecraft},
                       {"manifest_sha1", sha},
                       {"client_sha1", sha},
                       {"server_sha1", sha},
                       {"java_major", 21}}}};
  write_file(versions::research_lock_path(dir), lock.dump(2));
  versions::Installed record{tag, "Horizon stub", std::string(64, 'b'), minecraft, 1700000000};
  (void)versions::write_installed_list(data, {record});
  write_file(data / "settings.json", util::Json{{"selected_version", tag}}.dump());
}

HeldCheck::HeldCheck(const fs::path& data, const std::string& tag) : pid_file_(data / ("held-check-" + tag + ".pid")) {
  install_stub_prepare(versions::version_dir(data, tag), {"check_wait=" + pid_file_.string()});
}

bool HeldCheck::wait_started() const {
  for (int i = 0; i < 12000 && !fs::exists(pid_file_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return fs::exists(pid_file_);
}

void HeldCheck::release() const { write_file(pid_file_.string() + ".go", ""); }

namespace {

// The lowest port of the range the system gives connections' own ends (32768 unless set).
unsigned ephemeral_low() {
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  unsigned low = 0, high = 0;
  if (in >> low >> high && low > 2048 && low <= high) return low;
  return 32768;
}

// Binds `port` (0: one the system picks) on every address without address reuse, as the
// server's start checks it, and closes it again; answers the port bound, or 0.
std::uint16_t bind_any(std::uint16_t port) {
  util::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(port);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 0;
  socklen_t len = sizeof addr;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

}  // namespace

std::uint16_t free_port() {
  // Below the ephemeral range: the system gives a port of that range to every new connection's
  // own end, so one found free there can be taken by any connection on the machine before the
  // program it is passed to binds it. A port below it goes only to a program that names it.
  // Each process walks that range from a random place of its own, so two seldom meet.
  const unsigned low = ephemeral_low();
  const unsigned first = low / 2, count = low - first;
  static std::atomic<unsigned> next{std::random_device{}()};
  for (unsigned tries = 0; tries < count; ++tries) {
    const auto port = static_cast<std::uint16_t>(first + next.fetch_add(1) % count);
    if (bind_any(port) != 0) return port;
  }
  return bind_any(0);  // the whole range in use: one of the system's
}

bool accept_server_eula(const fs::path& data, std::uint16_t port) {
  server::ServerConfig config;
  config.port = port;
  config.eula = true;
  return server::save_server_config(data, config).ok();
}

void write_stub_server_control(const fs::path& data, const std::vector<std::string>& steps) {
  std::string text;
  for (const std::string& s : steps) text += s + "\n";
  write_file(data / "server" / "stub-server-control.txt", text);
}

ServerRecord read_server_record(const fs::path& file) {
  ServerRecord record;
  std::istringstream in(slurp(file));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("cwd=", 0) == 0) record.cwd = line.substr(4);
    else if (line.rfind("arg=", 0) == 0) record.args.push_back(line.substr(4));
  }
  return record;
}

}  // namespace testkit
