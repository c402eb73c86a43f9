// The fake release mirror as a program, for end-to-end runs of the real binary:
//   fake_mirror --lock FILE [--hold] [--prepare-ms MS] [--prepare-until FILE]
// serves a stub Horizon build (the stub game as "horizon-client", the stub preparation as
// "horizon-prepare") whose "research-lock.json" is FILE (the lock fake_mojang writes), with
// its checksum list and a latest-release document; prints its base address (for
// CUBREL_TEST_MIRROR) on one line and serves until its standard input closes or it receives
// SIGTERM or SIGINT. The build's preparation reports its progress in ten steps over MS
// milliseconds (default 4000), so it can be seen in the dock; with --prepare-until it also
// stays at "Сборка мира" until FILE exists. With --hold the release document answers 503
// until a line arrives on standard input.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_mirror.h"
#include "support/stub_build.h"
#include "util/read_file.h"

namespace {

std::atomic<bool> stop{false};
void on_signal(int) { stop = true; }

// The stub's control steps: a message, then a fraction every tenth of `ms`, with new
// messages on the way (held at the third until `until` exists, when given); the marker makes
// the check mode answer ready afterwards.
std::vector<std::string> slow_preparation(int ms, const std::string& until) {
  std::vector<std::string> steps = {"prepared=.prepared", R"(out={"message":"Распаковка ресурсов"})"};
  for (int i = 1; i <= 9; ++i) {
    steps.push_back("sleep=" + std::to_string(ms / 10));
    if (i == 3) steps.push_back(R"(out={"message":"Сборка мира"})");
    if (i == 7) steps.push_back(R"(out={"message":"Генерация текстур"})");
    steps.push_back(R"(out={"fraction":0.)" + std::to_string(i) + "}");
    if (i == 3 && !until.empty()) steps.push_back("wait_for=" + until);
  }
  steps.push_back("sleep=" + std::to_string(ms / 10));
  return steps;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path lock;
  bool hold = false;
  int prepare_ms = 4000;
  std::string prepare_until;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--lock" && i + 1 < argc) {
      lock = argv[++i];
    } else if (arg == "--prepare-ms" && i + 1 < argc) {
      prepare_ms = std::atoi(argv[++i]);
    } else if (arg == "--prepare-until" && i + 1 < argc) {
      prepare_until = std::filesystem::absolute(argv[++i]).string();
    } else if (arg == "--hold") {
      hold = true;
    } else {
      std::cerr << "unknown argument " << arg << "\n";
      return 2;
    }
  }
  auto lock_text = lock.empty() ? util::Result<std::string>(util::error(util::ErrorKind::BadInput, "--lock FILE is required"))
                                : util::read_file(lock);
  if (!lock_text) {
    std::cerr << lock_text.error() << "\n";
    return 2;
  }

  testkit::FakeMirror mirror;
  mirror.archive = testkit::stub_build_zip(*lock_text, slow_preparation(prepare_ms, prepare_until));
  mirror.sums = mirror.sums_line();
  mirror.publish();
  if (hold) mirror.service().route("GET", testkit::FakeMirror::release_path(), testkit::Reply::text("held", 503));

  signal(SIGTERM, on_signal);
  signal(SIGINT, on_signal);
  std::cout << mirror.base_url() << std::endl;
  while (!stop) {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    if (poll(&in, 1, 200) > 0) {
      char buf[256];
      const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
      if (n <= 0) break;
      if (hold && std::string_view(buf, static_cast<size_t>(n)).find('\n') != std::string_view::npos) {
        hold = false;
        mirror.publish();
      }
    }
  }
  return 0;
}
