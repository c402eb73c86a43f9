// The fake account API with the launcher's content stream, as a program for end-to-end runs
// of the real binary:
//   fake_content [--user NICK:PASSWORD]... [--manifest FILE]
// serves everything fake_account_api serves (the account API and the update manifest at
// "/api/launcher/manifest") plus the event stream "/api/launcher/stream", with a keep-alive
// comment every 30 s. Prints its API address ("http://127.0.0.1:<port>/api", for the
// catalogue's api_url; the manifest is under it) on one line, then takes one command per line
// on standard input, each answered with one line on standard output:
//   event JSON       one event whose data is JSON (one line), to every connected stream: "ok"
//   raw TEXT         TEXT, a JSON string, sent as its exact bytes (malformed streams): "ok"
//   manifest JSON    the manifest served from now on: "ok"
//   drop             ends the open streams; the launcher reconnects after its back-off: "ok"
//   wait N           waits (up to 20 s) until N streams are connected: "streams <count>"
//   hold PATH        from now on the replies to GET <api>PATH wait (up to 30 s each) until
//                    "open" ("hold /launcher/manifest" holds the manifest): "ok"
//   waiting N        waits (up to 20 s) until N replies are held: "waiting <count>"
//   open             the held replies go out, and no more are held: "ok"
// An event pushed while no stream is connected is lost, so wait first. Serves until standard
// input closes or it receives SIGTERM or SIGINT.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>

#include "support/fake_account_api.h"
#include "util/record_json.h"

namespace {

std::atomic<bool> stop{false};
void on_signal(int) { stop = true; }

constexpr const char* kStreamPath = "/api/launcher/stream";

util::Result<util::Json> read_json(std::string_view text) { return util::parse_strict(text); }

// The replies held by "hold" until "open".
struct Held {
  std::string path;
  std::shared_ptr<testkit::Gate> gate;
};

// Runs one control line; the answer line.
std::string run(const std::string& line, testkit::FakeAccountApi& api, std::shared_ptr<testkit::EventStream>& stream,
                Held& held) {
  const size_t space = line.find(' ');
  const std::string command = line.substr(0, space);
  const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
  if (command == "event") {
    stream->push("", rest);
    return "ok";
  }
  if (command == "raw" || command == "manifest") {
    auto value = read_json(rest);
    if (!value) return "error " + value.error();
    if (command == "manifest") {
      api.set_manifest(*value);
      return "ok";
    }
    if (!value->is_string()) return "error raw wants a JSON string";
    stream->push_raw(value->get<std::string>());
    return "ok";
  }
  if (command == "drop") {
    stream->close();
    stream = api.service().stream(kStreamPath);
    return "ok";
  }
  if (command == "wait") {
    const int count = std::atoi(rest.c_str());
    stream->wait_for_clients(count, std::chrono::seconds(20));
    return "streams " + std::to_string(stream->clients());
  }
  if (command == "hold" && !rest.empty()) {
    if (held.gate) return "error already holding " + held.path;
    held = {rest, std::make_shared<testkit::Gate>()};
    api.hold("GET", held.path, held.gate);
    return "ok";
  }
  if (command == "waiting") {
    if (!held.gate) return "error nothing held";
    held.gate->wait_for_waiters(std::atoi(rest.c_str()), std::chrono::seconds(20));
    return "waiting " + std::to_string(held.gate->waiting());
  }
  if (command == "open") {
    if (!held.gate) return "error nothing held";
    api.release("GET", held.path);
    held.gate->open();
    held = {};
    return "ok";
  }
  return "error unknown command " + command;
}

}  // namespace

int main(int argc, char** argv) {
  testkit::FakeAccountApi api;
  if (!testkit::apply_arguments(api, argc, argv)) return 2;
  auto stream = api.service().stream(kStreamPath);
  signal(SIGTERM, on_signal);
  signal(SIGINT, on_signal);
  std::cout << api.api_url() << std::endl;

  Held held;
  std::string pending;
  auto last_keep_alive = std::chrono::steady_clock::now();
  while (!stop) {
    if (std::chrono::steady_clock::now() - last_keep_alive >= std::chrono::seconds(30)) {
      stream->push_raw(": keep-alive\n");
      last_keep_alive = std::chrono::steady_clock::now();
    }
    pollfd in{STDIN_FILENO, POLLIN, 0};
    if (poll(&in, 1, 200) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) break;
    pending.append(buf, static_cast<size_t>(n));
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) std::cout << run(line, api, stream, held) << std::endl;
    }
  }
  if (held.gate) held.gate->open();
  stream->close();
  return 0;
}
