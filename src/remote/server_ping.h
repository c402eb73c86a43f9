// The game's server-list ping over TCP: a handshake announcing the status state, one status
// request and one status response carrying JSON, read into players, message of the day,
// version and response time. Every failure of the exchange gives the offline result; nothing
// here is an error. Blocks the calling thread for at most the connect time-out plus the
// read and write time-out per socket call; holds no shared state, so pings may run at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/json.h"

namespace remote {

struct PingResult {
  bool online = false;  // a status response was read and parsed
  std::uint32_t players = 0;
  std::uint32_t max_players = 0;
  std::string motd;     // plain text
  std::string version;  // the server's version name
  std::uint32_t ping_ms = 0;
  std::vector<std::string> sample;  // player names, in the server's order

  bool operator==(const PingResult&) const = default;
};

// {online, players, max_players, motd, version, ping_ms, sample} in that order.
util::Json to_json(const PingResult& result);

inline constexpr std::uint32_t kPingProtocol = 775;
inline constexpr std::uint32_t kMaxStatusBytes = 0x200000;  // bound of one response's length
inline constexpr std::size_t kMaxVarIntBytes = 5;

// VarInt: 7 bits a byte, lowest group first, high bit set while more follow.
void append_varint(std::string& out, std::uint32_t value);

// Decodes a VarInt fed one byte at a time; bits beyond 32 are dropped.
class VarIntDecoder {
 public:
  enum class Step { More, Done, TooLong };
  Step feed(unsigned char byte);
  std::uint32_t value() const { return value_; }

 private:
  std::uint32_t value_ = 0;
  std::size_t count_ = 0;
};

// The VarInt at `pos`, moving `pos` past it; nothing when the bytes run out first or a
// fifth byte still announces another.
std::optional<std::uint32_t> read_varint(std::string_view bytes, std::size_t& pos);

// Length-prefixed packets with id 0x00. The host goes as given (not lowered).
std::string handshake_packet(std::string_view host, std::uint16_t port);
std::string status_request_packet();

// A chat value as plain text: texts appended, arrays item by item, objects their `text`
// and then their `extra` items; anything else adds nothing. Any depth.
std::string flatten_chat(const nlohmann::json& value);
// Every "§" dropped with the character after it, then Unicode white space trimmed.
std::string strip_formatting(std::string_view text);

// The fields of a parsed status document, `online` true and `ping_ms` 0.
PingResult read_status(const nlohmann::json& status);

// The bytes of one status response after its length prefix: packet id, JSON text length,
// JSON text. The offline result when they do not hold that; `ping_ms` is left 0.
PingResult parse_status_response(std::string_view bytes);

struct PingTimeouts {
  std::chrono::milliseconds connect{1500};
  std::chrono::milliseconds io{2500};  // each send or receive call
};

// Pings "host" or "host:port" (25565 when the port is missing or unusable). The host is
// resolved by the system and the first address taken.
PingResult ping(std::string_view address, PingTimeouts timeouts = {});

}  // namespace remote
