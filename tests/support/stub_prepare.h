// The stand-in "horizon-prepare" (tests/support/stub_prepare): put into a build directory
// with its control steps, what it recorded of its start, and a look at the processes it left.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testkit {

std::filesystem::path stub_prepare_path();

// Links the stub as <build dir>/"horizon-prepare" and writes its control steps there
// (one "key=value" each, see the program's header).
void install_stub_prepare(const std::filesystem::path& build_dir, const std::vector<std::string>& steps);

// What the stub recorded of its start.
struct PrepareRecord {
  std::string cwd;
  std::vector<std::string> args;  // without the program
  std::map<std::string, std::string> env;
};
PrepareRecord read_prepare_record(const std::filesystem::path& file);

// The pid a stub wrote for a process it left behind.
pid_t read_pid(const std::filesystem::path& file);
// True once the process is gone or only a zombie, waiting up to `seconds` for it.
bool process_ends(pid_t pid, int seconds);

}  // namespace testkit
