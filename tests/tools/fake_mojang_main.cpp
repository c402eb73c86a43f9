// The fake Mojang service as a program, for end-to-end runs of the real binary:
//   fake_mojang --lock FILE [--hold] [--latency MS] [--version V]
// writes the lock matching what it serves to FILE (for CUBREL_TEST_JAVA_LOCK), serves the
// stub game as the runtime's "bin/java" with the real 1.21.1 launch arguments, prints its base
// address on one line and serves until its standard input closes or it receives SIGTERM or SIGINT.
// With --hold the version file answers 503 until a line arrives on standard input, so a test
// decides which installation is the first to get through; --latency adds MS to every answer,
// so an installation lasts long enough to be seen; --version serves Minecraft V in place of
// 1.21.1 (a Horizon build's research lock pins 26.3).
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string_view>
#include <vector>

#include "support/fake_mojang.h"
#include "support/stub_game.h"
#include "util/read_file.h"
#include "util/record_json.h"

namespace {
std::atomic<bool> stop{false};
void on_signal(int) { stop = true; }
}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path lock;
  bool hold = false;
  testkit::MojangShape shape;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--lock" && i + 1 < argc) {
      lock = argv[++i];
    } else if (arg == "--latency" && i + 1 < argc) {
      shape.latency = std::chrono::milliseconds(std::atoi(argv[++i]));
    } else if (arg == "--version" && i + 1 < argc) {
      shape.version = argv[++i];
    } else if (arg == "--hold") {
      hold = true;
    } else {
      std::cerr << "unknown argument " << arg << "\n";
      return 2;
    }
  }
  if (lock.empty()) {
    std::cerr << "--lock FILE is required\n";
    return 2;
  }
  auto real = util::read_file(std::filesystem::path(CUBREL_FIXTURES_DIR) / "mojang/1.21.1.json");
  auto parsed = real ? util::parse_strict(*real) : util::Result<util::Json>(std::move(real).take_error());
  if (!parsed) {
    std::cerr << parsed.error() << "\n";
    return 2;
  }
  testkit::FakeMojang mojang(shape);
  mojang.version_file["arguments"] = (*parsed)["arguments"];
  testkit::serve_stub_game_as_java(mojang);  // publishes the version file too
  mojang.write_lock(lock);
  if (hold) mojang.fail_next(mojang.version_file_path(), std::vector<testkit::Reply>(100000, testkit::Reply::text("held", 503)));

  signal(SIGTERM, on_signal);
  signal(SIGINT, on_signal);
  std::cout << mojang.base_url() << std::endl;
  while (!stop) {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    if (poll(&in, 1, 200) > 0) {
      char buf[256];
      const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
      if (n <= 0) break;
      if (hold && std::string_view(buf, static_cast<size_t>(n)).find('\n') != std::string_view::npos) {
        hold = false;
        mojang.fail_next(mojang.version_file_path(), {});
      }
    }
  }
  return 0;
}
