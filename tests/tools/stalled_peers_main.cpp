// Every outside peer of the launcher stalled, as a program for end-to-end runs of the real
// binary:  stalled_peers [--trickle]
// starts one stalled HTTP peer for each service (the account API with its streams and the
// launcher-update endpoint under it, the update manifest, the release mirror, Mojang's
// files) and a stalled game server. Each accepts every connection and never answers; with --trickle the
// HTTP peers answer a head and then one byte every 15 s, the game server announces a large
// status and sends one byte every 2 s. Prints the addresses on one line as a JSON object
// {"api", "manifest", "mirror", "mojang"} (base URLs) and "game" ("host:port"),
// then answers each line on standard input with one line: the connections each peer has
// accepted so far, as a JSON object of the same keys. Serves until standard input closes or
// it receives SIGTERM or SIGINT.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include "support/fake_game_server.h"
#include "support/stalled_peer.h"
#include "util/json.h"

namespace {

using namespace std::chrono_literals;

std::atomic<bool> stop{false};
void on_signal(int) { stop = true; }

constexpr const char* kServices[] = {"api", "manifest", "mirror", "mojang"};

}  // namespace

int main(int argc, char** argv) {
  const bool trickle = argc == 2 && std::string(argv[1]) == "--trickle";
  if (argc > 2 || (argc == 2 && !trickle)) {
    std::cerr << "usage: stalled_peers [--trickle]\n";
    return 2;
  }
  std::map<std::string, std::unique_ptr<testkit::StalledPeer>> http;
  for (const char* name : kServices)
    http[name] = std::make_unique<testkit::StalledPeer>(
        trickle ? testkit::StalledPeer::Mode::Trickle : testkit::StalledPeer::Mode::Silent, 15s);
  testkit::FakeGameServer game(trickle ? testkit::GameServerReply::trickled(
                                             testkit::game::varint(0x1fffff) + std::string(4096, 'x'), 2s)
                                       : testkit::GameServerReply::stalled());

  util::Json addresses = {{"game", game.address()}};
  for (const auto& [name, peer] : http) addresses[name] = peer->base_url();
  signal(SIGTERM, on_signal);
  signal(SIGINT, on_signal);
  std::cout << addresses.dump() << std::endl;

  while (!stop) {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    if (poll(&in, 1, 200) <= 0) continue;
    char buf[256];
    const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] != '\n') continue;
      util::Json seen = {{"game", game.connections()}};
      for (const auto& [name, peer] : http) seen[name] = peer->connections();
      std::cout << seen.dump() << std::endl;
    }
  }
  return 0;
}
