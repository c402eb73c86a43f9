// The stand-in dedicated server (tests/support/stub_server): where it is, and how a test
// installs it as a Horizon build that the local server's start runs as its horizon-client.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testkit {

std::filesystem::path stub_server_path();

// Installs the stub as the build `tag` under `data`: "horizon-client" in its version folder,
// the stub preparation as "horizon-prepare" (its check answers ready), "research-lock.json"
// naming `minecraft`, the record in "versions.json", and `tag` as the stored settings'
// selected_version (the settings file is replaced).
void install_stub_server(const std::filesystem::path& data, const std::string& tag = "horizon-stub",
                         const std::string& minecraft = "1.21.1");

// The stub build's readiness check held until released, so a server start that asks it stays
// in flight (the cache must not hold the build's answer).
class HeldCheck {
 public:
  explicit HeldCheck(const std::filesystem::path& data, const std::string& tag = "horizon-stub");
  bool wait_started() const;  // true once the check runs (waits up to a minute)
  void release() const;

 private:
  std::filesystem::path pid_file_;
};

// A port that nothing uses on any address now (closed again, for the server), below the range
// the system hands out to connections, so none takes it meanwhile.
std::uint16_t free_port();
// Saves the server's settings with the licence accepted and `port`; false when that failed.
bool accept_server_eula(const std::filesystem::path& data, std::uint16_t port);

// Writes the stub's control file into the server folder (one "key=value" a step).
void write_stub_server_control(const std::filesystem::path& data, const std::vector<std::string>& steps);

// What the stub recorded: its working directory and arguments.
struct ServerRecord {
  std::string cwd;
  std::vector<std::string> args;
};
ServerRecord read_server_record(const std::filesystem::path& file);

}  // namespace testkit
