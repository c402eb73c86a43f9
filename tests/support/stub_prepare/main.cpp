// A stand-in for a build's "horizon-prepare", started by the real preparation run and the
// readiness check. It does what its control file says, in order, then exits.
//
// Control: "stub-prepare-control.txt" in the directory after "--root", one "key=value" a line:
//   record=<path>      "cwd=<dir>", then "arg=<argument>" each, then "env=<name=value>" each
//   out=<text>         a line on standard output (repeatable; "\xNN" writes byte NN)
//   err=<text>         a line on standard error (same)
//   err_lines=<count>  that many lines "err <n>" (n from 1) on standard error
//   out_lines=<count>  that many progress lines {"message": "out <n>"} (n from 1) on standard output
//   long=<bytes>       a line of that many "x" on standard output
//   sleep=<ms>         pauses
//   wait_for=<path>    pauses until that file exists
//   grandchild=<pidfile>          leaves a child in the same process group that holds both
//                                 pipes for a minute; its pid is written to the file
//   escaped_grandchild=<pidfile>  the same, in a session of its own (outside the group)
//   closed_output=<pidfile>  writes its pid to the file, waits until "<pidfile>.go" exists,
//                      then closes its standard output and error
//   hang=1             ignores SIGTERM and waits until killed
//   signal=<number>    ends itself with that signal
//   exit=<code>        the exit code of the preparation (default 0)
//   check=<code>       the exit code of "--check" (default 0)
//   check_hang=<pidfile>  "--check" writes its pid to the file, ignores SIGTERM and waits
//                      until killed
//   check_wait=<pidfile>  "--check" writes its pid to the file and waits until
//                      "<pidfile>.go" exists, then answers as it would have
//   prepared=<path>    a marker (relative to the root): "--check" exits with 0 only while it
//                      exists (1 otherwise, whatever check= says), and a preparation that
//                      ends with code 0 creates it
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../stub_escape.h"

extern char** environ;

namespace {

std::string unescape(const std::string& text) { return testkit::unescape_control_text(text); }

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) return;  // the reader is gone
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void leave_grandchild(const std::string& pid_file, bool escaped) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (escaped) setsid();
    for (int i = 0; i < 60; ++i) sleep(1);
    _exit(0);
  }
  std::ofstream(pid_file) << pid << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string root = ".";
  bool check = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--root" && i + 1 < args.size()) root = args[i + 1];
    if (args[i] == "--check") check = true;
  }
  std::ifstream control(root + "/stub-prepare-control.txt");
  std::vector<std::pair<std::string, std::string>> steps;
  for (std::string line; std::getline(control, line);) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) steps.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  std::string prepared;
  for (const auto& [key, value] : steps) {
    if (key == "prepared") prepared = !value.empty() && value.front() == '/' ? value : root + "/" + value;
  }
  if (check) {
    for (const auto& [key, value] : steps) {
      if (key != "check_wait") continue;
      std::ofstream(value) << getpid() << '\n';
      while (access((value + ".go").c_str(), F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (const auto& [key, value] : steps) {
      if (key != "check_hang") continue;
      std::ofstream(value) << getpid() << '\n';
      signal(SIGTERM, SIG_IGN);
      for (;;) pause();
    }
    if (!prepared.empty()) return access(prepared.c_str(), F_OK) == 0 ? 0 : 1;
    for (const auto& [key, value] : steps) {
      if (key == "check") return std::atoi(value.c_str());
    }
    return 0;
  }

  int code = 0;
  for (const auto& [key, value] : steps) {
    if (key == "record") {
      std::ofstream record(value, std::ios::binary);
      char cwd[4096];
      record << "cwd=" << (getcwd(cwd, sizeof cwd) ? cwd : "") << '\n';
      for (const std::string& a : args) record << "arg=" << a << '\n';
      for (char** e = environ; *e; ++e) record << "env=" << *e << '\n';
    } else if (key == "out") {
      write_all(1, unescape(value) + "\n");
    } else if (key == "err") {
      write_all(2, unescape(value) + "\n");
    } else if (key == "err_lines") {
      std::string lines;
      for (long n = 1; n <= std::atol(value.c_str()); ++n) lines += "err " + std::to_string(n) + "\n";
      write_all(2, lines);
    } else if (key == "out_lines") {
      std::string lines;
      for (long n = 1; n <= std::atol(value.c_str()); ++n) lines += R"({"message": "out )" + std::to_string(n) + "\"}\n";
      write_all(1, lines);
    } else if (key == "long") {
      const std::string chunk(64 * 1024, 'x');
      for (long left = std::atol(value.c_str()); left > 0; left -= static_cast<long>(chunk.size()))
        write_all(1, std::string_view(chunk).substr(0, static_cast<size_t>(std::min<long>(left, chunk.size()))));
      write_all(1, "\n");
    } else if (key == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(value.c_str())));
    } else if (key == "wait_for") {
      while (access(value.c_str(), F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } else if (key == "grandchild" || key == "escaped_grandchild") {
      leave_grandchild(value, key == "escaped_grandchild");
    } else if (key == "closed_output") {
      std::ofstream(value) << getpid() << '\n';
      while (access((value + ".go").c_str(), F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ::close(1);
      ::close(2);
    } else if (key == "hang") {
      signal(SIGTERM, SIG_IGN);
      for (;;) pause();
    } else if (key == "signal") {
      signal(std::atoi(value.c_str()), SIG_DFL);
      raise(std::atoi(value.c_str()));
    } else if (key == "exit") {
      code = std::atoi(value.c_str());
    }
  }
  if (code == 0 && !prepared.empty()) std::ofstream(prepared) << "ready\n";
  return code;
}
