// The fake account API as a program, for end-to-end runs of the real binary:
//   fake_account_api [--user NICK:PASSWORD]... [--manifest FILE]
// prints its API address ("http://127.0.0.1:<port>/api") on one line and serves until its
// standard input closes or it receives SIGTERM or SIGINT.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <iostream>

#include "support/fake_account_api.h"
#include "util/read_file.h"
#include "util/record_json.h"

namespace {
std::atomic<bool> stop{false};
void on_signal(int) { stop = true; }
}  // namespace

int main(int argc, char** argv) {
  testkit::FakeAccountApi api;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--user" && i + 1 < argc) {
      const std::string spec = argv[++i];
      const auto colon = spec.find(':');
      if (colon == std::string::npos) {
        std::cerr << "--user wants NICK:PASSWORD\n";
        return 2;
      }
      api.add_user(spec.substr(0, colon), spec.substr(colon + 1));
    } else if (arg == "--manifest" && i + 1 < argc) {
      auto text = util::read_file(argv[++i]);
      auto value = text ? util::parse_strict(*text) : util::Result<util::Json>(util::error(text.error()));
      if (!value) {
        std::cerr << value.error() << "\n";
        return 2;
      }
      api.set_manifest(*value);
    } else {
      std::cerr << "unknown argument " << arg << "\n";
      return 2;
    }
  }
  signal(SIGTERM, on_signal);
  signal(SIGINT, on_signal);
  std::cout << api.api_url() << std::endl;
  while (!stop) {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    if (poll(&in, 1, 200) > 0) {
      char buf[256];
      if (read(STDIN_FILENO, buf, sizeof buf) <= 0) break;
    }
  }
  return 0;
}
