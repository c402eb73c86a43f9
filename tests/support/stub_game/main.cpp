// A stand-in for a game client, started by the real launch path (as the runtime's bin/java
// or a build's horizon-client). It records its arguments and environment, prints lines,
// may write a crash report, and then exits with a chosen code or waits until killed.
//
// Control: the file named by STUB_GAME_CONTROL (else "stub-game-control.txt" in the
// working directory), one "key=value" per line:
//   record=<path>      the number of arguments, the arguments, then the environment, one a line
//   out=<text>         a line on standard output (repeatable; "\xNN" writes byte NN)
//   err=<text>         a line on error output (repeatable; same escapes)
//   crash=<path>       writes a crash report there and names it on error output
//   java_crash=<path>  writes a crash report there and names it on standard output, as
//                      Minecraft Java does ("#@!@# Game crashed! Crash report saved to: #@!@# …")
//   flood=<count> <per second> <length>  <count> lines of <length> characters on standard
//                      output, <per second> a second (0: as fast as the pipe takes them)
//   exit_time=<path>   writes the wall-clock time in milliseconds there right before exiting
//   exit=<code>        the exit code (default 0)
//   hang=1             ignores SIGTERM and waits until killed
//   child_holds_pipes=<seconds>  leaves a child that keeps the output pipes open that long
//   wait_file=<path>   waits until that file exists
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../stub_escape.h"

extern char** environ;

namespace {

std::string unescape(const std::string& text) { return testkit::unescape_control_text(text); }

// Writes everything or gives up (the reader has gone).
void write_out(const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(1, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Lines "flood <number> xxx…" of `length` characters; in chunks of one tenth of a second's
// worth at a given rate, else of 64 KiB.
void flood(long count, long per_second, std::size_t length) {
  using Clock = std::chrono::steady_clock;
  const long chunk = per_second > 0 ? std::max(1L, per_second / 100) : std::max(1L, long(65536 / (length + 1)));
  const auto start = Clock::now();
  std::string bytes;
  for (long done = 0; done < count;) {
    bytes.clear();
    for (long i = 0; i < chunk && done < count; ++i, ++done) {
      std::string line = "flood " + std::to_string(done) + " ";
      line.resize(std::max(length, line.size()), 'x');
      bytes += line;
      bytes += '\n';
    }
    if (per_second > 0) {
      const auto due = start + std::chrono::microseconds(done * 1000000 / per_second);
      std::this_thread::sleep_until(due);
    }
    write_out(bytes);
  }
}

long long wall_ms() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

int main(int argc, char** argv) {
  const char* control_env = std::getenv("STUB_GAME_CONTROL");
  std::ifstream control(control_env ? control_env : "stub-game-control.txt");
  std::vector<std::pair<std::string, std::string>> steps;
  for (std::string line; std::getline(control, line);) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) steps.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  int code = 0;
  bool hang = false;
  std::string exit_time;
  for (const auto& [key, value] : steps) {
    if (key == "record") {
      std::ofstream record(value, std::ios::binary);
      record << argc - 1 << '\n';
      for (int i = 1; i < argc; ++i) record << argv[i] << '\n';
      for (char** e = environ; *e; ++e) record << *e << '\n';
    } else if (key == "out") {
      std::cout << unescape(value) << '\n' << std::flush;
    } else if (key == "err") {
      std::cerr << unescape(value) << '\n' << std::flush;
    } else if (key == "crash") {
      std::ofstream(value) << "---- Minecraft Crash Report ----\n";
      std::cerr << "the game crashed; crash report saved to   " << value << "  " << '\n' << std::flush;
    } else if (key == "java_crash") {
      std::ofstream(value) << "---- Minecraft Crash Report ----\n";
      std::cout << "#@!@# Game crashed! Crash report saved to: #@!@# " << value << '\n' << std::flush;
    } else if (key == "flood") {
      long count = 0, per_second = 0;
      std::size_t length = 0;
      std::istringstream(value) >> count >> per_second >> length;
      flood(count, per_second, length);
    } else if (key == "exit_time") {
      exit_time = value;
    } else if (key == "exit") {
      code = std::atoi(value.c_str());
    } else if (key == "hang") {
      hang = value == "1";
      if (hang) signal(SIGTERM, SIG_IGN);  // at once, so a TERM sent after the next line is ignored
    } else if (key == "wait_file") {
      while (::access(value.c_str(), F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } else if (key == "child_holds_pipes") {
      if (fork() == 0) {
        sleep(static_cast<unsigned>(std::atoi(value.c_str())));
        _exit(0);
      }
    }
  }
  if (hang) {
    for (;;) pause();
  }
  if (!exit_time.empty()) std::ofstream(exit_time) << wall_ms() << '\n';
  return code;
}
