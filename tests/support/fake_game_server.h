// A stand-in game server on 127.0.0.1 (a port the system picks) that speaks the status part
// of the game protocol: it reads a length-prefixed handshake and status request, records
// them, and answers with what the test scripted, which may be wrong on purpose (lying
// lengths, oversized or broken JSON, endless VarInts, a stall, an early close). Its own
// encoder and reader are written from the wire format, not shared with the launcher's.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace testkit::game {

// The wire pieces, for building replies right or wrong.
std::string varint(std::uint32_t value);
std::string packet(std::string_view body);  // VarInt length of the body, then the body
// A status response packet: id 0x00, VarInt length of the text, the text.
std::string status_response(std::string_view json_text);

}  // namespace testkit::game

namespace testkit {

struct GameServerReply {
  std::string bytes;          // sent exactly as they are
  bool read_requests = true;  // false: send at once after accepting, reading nothing
  bool stall = false;         // then keep the connection open, silent, until the peer leaves
  std::chrono::milliseconds delay{0};  // before sending
  std::chrono::milliseconds trickle{0};  // when set: one byte of `bytes` per this long

  GameServerReply& delayed(std::chrono::milliseconds ms) {
    delay = ms;
    return *this;
  }

  static GameServerReply status(const util::Json& status) { return status_text(status.dump()); }
  static GameServerReply status_text(std::string_view json_text) {
    return {game::packet(game::status_response(json_text))};
  }
  static GameServerReply raw(std::string bytes) { return {std::move(bytes)}; }
  static GameServerReply stalled(std::string bytes = {}) { return {std::move(bytes), true, true}; }
  static GameServerReply closed_at_once() { return {{}, false, false}; }
  // `bytes` one at a time, a pause before each, then silence until the peer leaves.
  static GameServerReply trickled(std::string bytes, std::chrono::milliseconds pause) {
    GameServerReply r{std::move(bytes), true, true};
    r.trickle = pause;
    return r;
  }
};

// One handshake and status request as the stand-in read them.
struct Handshake {
  std::uint32_t protocol = 0;
  std::string host;
  std::uint16_t port = 0;
  std::uint32_t next_state = 0;
  bool status_request = false;  // a status request packet (id 0x00, nothing else) followed
};

class FakeGameServer {
 public:
  explicit FakeGameServer(GameServerReply reply = GameServerReply::status(util::Json::object()));
  ~FakeGameServer();
  FakeGameServer(const FakeGameServer&) = delete;
  FakeGameServer& operator=(const FakeGameServer&) = delete;

  std::uint16_t port() const;
  std::string address() const;  // "127.0.0.1:<port>"

  // The answer to later connections.
  void reply(GameServerReply reply);
  std::vector<Handshake> handshakes() const;
  int connections() const;

  // Stops listening and ends every connection, stalled ones included.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testkit
