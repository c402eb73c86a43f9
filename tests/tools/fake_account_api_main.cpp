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

namespace {
std::atomic<bool> stop{false};
void on_signal(int) { stop = true; }
}  // namespace

int main(int argc, char** argv) {
  testkit::FakeAccountApi api;
  if (!testkit::apply_arguments(api, argc, argv)) return 2;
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
