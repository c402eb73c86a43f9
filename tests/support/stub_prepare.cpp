/*
 * Helpers for tests that drive the prepare stub. install_stub_prepare links the stub into a build
 * directory as "horizon-prepare" and writes the control file of steps beside it. After a run, the
 * tests parse the record file the stub wrote and read a pid file it left. They then poll /proc
 * until that process is gone or is a zombie.
 */
#include "support/stub_prepare.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/temp_dir.h"

namespace testkit {

// The path is fixed when this file is compiled, by the CUBREL_STUB_PREPARE macro.
std::filesystem::path stub_prepare_path() { return CUBREL_STUB_PREPARE; }

void install_stub_prepare(const std::filesystem::path& build_dir, const std::vector<std::string>& steps) {
  std::filesystem::create_directories(build_dir);
  const std::filesystem::path program = build_dir / "horizon-prepare";
  std::error_code ec;
  // create_symlink throws when the name already exists, so an earlier install is removed first;
  // the error_code keeps a missing link from throwing.
  std::filesystem::remove(program, ec);
  std::filesystem::create_symlink(stub_prepare_path(), program);
  std::string text;
  // Each step ends with a newline, so the stub's getline loop sees one "key=value" per line. An
  // empty list writes an empty file.
  for (const std::string& step : steps) text += step + "\n";
  write_file(build_dir / "stub-prepare-control.txt", text);
}

PrepareRecord read_prepare_record(const std::filesystem::path& file) {
  PrepareRecord record;
  std::istringstream in(slurp(file));
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("cwd=")) {
      record.cwd = line.substr(4);
    } else if (line.starts_with("arg=")) {
      record.args.push_back(line.substr(4));
    } else if (line.starts_with("env=")) {
      // The search starts after "env=", so "env=PATH=/bin:/usr/bin" gives eq 8, name "PATH" and
      // value "/bin:/usr/bin". A repeated name keeps its last value.
      const size_t eq = line.find('=', 4);
      if (eq != std::string::npos) record.env[line.substr(4, eq - 4)] = line.substr(eq + 1);
    }
  }
  return record;
}

pid_t read_pid(const std::filesystem::path& file) {
  pid_t pid = 0;
  // A missing file or text that is not a number leaves pid at 0.
  std::ifstream(file) >> pid;
  return pid;
}

bool process_ends(pid_t pid, int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    // Field 3 of /proc/<pid>/stat is the state; the name before it is in parentheses.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    // An entry that cannot be opened means no such pid exists any more, so the process counts as
    // ended.
    if (!stat.is_open()) return true;
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The last ')' is used because the name may itself hold ')' or spaces. The state letter sits
    // two characters after it, as in "12 (a) b) Z".
    const size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z') return true;
    // The deadline is checked only after a read, so even 0 seconds looks once. Otherwise it polls
    // every 20 ms.
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace testkit
