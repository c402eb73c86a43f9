// The game's server-list ping over TCP: a handshake announcing the status state, one status
// request and one status response carrying JSON, read into players, message of the day,
// version and response time. Every failure of the exchange gives the offline result; nothing
// here is an error. Blocks the calling thread for at most the total time-out, resolution
// included; pings of different addresses may run at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <sys/socket.h>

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

// An address to connect to, as the system's resolver gave it.
struct SocketAddress {
  int family = 0;
  int socktype = 0;
  int protocol = 0;
  sockaddr_storage address{};
  socklen_t length = 0;
};

// Resolves a host and port by `deadline`; nothing when that fails, the deadline passes or
// `stop` is requested first.
using Resolver = std::function<std::optional<SocketAddress>(const std::string& host, std::uint16_t port,
                                                            std::chrono::steady_clock::time_point deadline,
                                                            std::stop_token stop)>;

// The system's resolver, asked without blocking: a lookup given up at its deadline goes on
// inside the system library and frees itself when it ends.
std::optional<SocketAddress> system_resolve(const std::string& host, std::uint16_t port,
                                            std::chrono::steady_clock::time_point deadline, std::stop_token stop);

struct PingTimeouts {
  std::chrono::milliseconds connect{1500};
  std::chrono::milliseconds io{2500};     // each send or receive call
  std::chrono::milliseconds total{5000};  // the whole ping, name resolution included
  Resolver resolve = system_resolve;
};

// Pings "host" or "host:port" (25565 when the port is missing or unusable). The host is
// resolved by `timeouts.resolve` and the first address taken. Ends, offline, by the total
// deadline or within 100 ms of `stop`, however the peer trickles.
PingResult ping(std::string_view address, const PingTimeouts& timeouts = {}, std::stop_token stop = {});

// The pings in flight, one per address: a second request for an address that is being
// pinged waits for the same answer instead of opening another connection, so a page that
// asks again before the answer came never piles pings up. Any thread.
class PingBoard {
 public:
  PingResult ping(std::string_view address, const PingTimeouts& timeouts = {}, std::stop_token stop = {});
  // How many requests wait now for the ping of `address` that another one started.
  int joined(std::string_view address) const;

 private:
  struct Flight {
    std::shared_future<PingResult> answer;
    int joined = 0;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Flight, std::less<>> running_;
};

}  // namespace remote
