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
//   exit=<code>        the exit code (default 0)
//   hang=1             ignores SIGTERM and waits until killed
//   child_holds_pipes=<seconds>  leaves a child that keeps the output pipes open that long
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "../stub_escape.h"

extern char** environ;

namespace {

std::string unescape(const std::string& text) { return testkit::unescape_control_text(text); }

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
    } else if (key == "exit") {
      code = std::atoi(value.c_str());
    } else if (key == "hang") {
      hang = value == "1";
      if (hang) signal(SIGTERM, SIG_IGN);  // at once, so a TERM sent after the next line is ignored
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
  return code;
}
