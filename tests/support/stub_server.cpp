#include "support/stub_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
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

std::uint16_t free_port() {
  util::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);  // free on every address, as the server's start checks it
  ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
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
