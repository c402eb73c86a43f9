#include "remote/server_ping.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>
#include <limits>
#include <memory>

#include "brand/brand.h"
#include "util/unicode.h"
#include "util/unique_fd.h"

namespace remote {

using Clock = std::chrono::steady_clock;

util::Json to_json(const PingResult& r) {
  util::Json out = util::Json::object();
  out["online"] = r.online;
  out["players"] = r.players;
  out["max_players"] = r.max_players;
  out["motd"] = r.motd;
  out["version"] = r.version;
  out["ping_ms"] = r.ping_ms;
  out["sample"] = r.sample;
  return out;
}

void append_varint(std::string& out, std::uint32_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

VarIntDecoder::Step VarIntDecoder::feed(unsigned char byte) {
  if (count_ >= kMaxVarIntBytes) return Step::TooLong;
  value_ |= static_cast<std::uint32_t>(byte & 0x7f) << (7 * count_);  // the fifth group loses its top bits
  ++count_;
  if ((byte & 0x80) == 0) return Step::Done;
  return count_ == kMaxVarIntBytes ? Step::TooLong : Step::More;
}

std::optional<std::uint32_t> read_varint(std::string_view bytes, std::size_t& pos) {
  VarIntDecoder decoder;
  while (pos < bytes.size()) {
    switch (decoder.feed(static_cast<unsigned char>(bytes[pos++]))) {
      case VarIntDecoder::Step::Done: return decoder.value();
      case VarIntDecoder::Step::TooLong: return std::nullopt;
      case VarIntDecoder::Step::More: break;
    }
  }
  return std::nullopt;
}

namespace {

std::string framed(std::string_view body) {
  std::string out;
  append_varint(out, static_cast<std::uint32_t>(body.size()));
  out.append(body);
  return out;
}

}  // namespace

std::string handshake_packet(std::string_view host, std::uint16_t port) {
  std::string body(1, '\x00');
  append_varint(body, kPingProtocol);
  append_varint(body, static_cast<std::uint32_t>(host.size()));
  body.append(host);
  body.push_back(static_cast<char>(port >> 8));
  body.push_back(static_cast<char>(port & 0xff));
  body.push_back('\x01');  // next state: status
  return framed(body);
}

std::string status_request_packet() { return framed(std::string_view("\x00", 1)); }

std::string flatten_chat(const nlohmann::json& value) {
  // An explicit stack instead of recursion: a server may nest values as deep as its 2 MiB allow.
  std::string out;
  std::vector<const nlohmann::json*> pending{&value};
  while (!pending.empty()) {
    const nlohmann::json* v = pending.back();
    pending.pop_back();
    if (v->is_string()) {
      out += v->get_ref<const std::string&>();
    } else if (v->is_array()) {
      for (auto it = v->rbegin(); it != v->rend(); ++it) pending.push_back(&*it);
    } else if (v->is_object()) {
      if (auto extra = v->find("extra"); extra != v->end() && extra->is_array())
        for (auto it = extra->rbegin(); it != extra->rend(); ++it) pending.push_back(&*it);
      if (auto text = v->find("text"); text != v->end()) pending.push_back(&*text);
    }
  }
  return out;
}

std::string strip_formatting(std::string_view text) {
  constexpr std::string_view kSection = "\u00a7";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text.substr(i, kSection.size()) == kSection) {
      i += kSection.size();
      if (i < text.size()) {  // the character after it, all of its bytes
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xc0) == 0x80) ++i;
      }
      continue;
    }
    out.push_back(text[i++]);
  }
  return std::string(util::trim(out));
}

namespace {

// A non-negative integer member, clamped to 32 bits; 0 otherwise.
std::uint32_t count_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return 0;
  std::uint64_t n = 0;
  if (it->is_number_unsigned()) {
    n = it->get<std::uint64_t>();
  } else if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    n = static_cast<std::uint64_t>(it->get<std::int64_t>());
  } else {
    return 0;
  }
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

PingResult read_status(const nlohmann::json& status) {
  PingResult r;
  r.online = true;
  if (!status.is_object()) return r;
  if (auto players = status.find("players"); players != status.end() && players->is_object()) {
    r.players = count_member(*players, "online");
    r.max_players = count_member(*players, "max");
    if (auto sample = players->find("sample"); sample != players->end() && sample->is_array()) {
      for (const auto& entry : *sample) {
        if (!entry.is_object()) continue;
        if (auto name = entry.find("name"); name != entry.end() && name->is_string())
          r.sample.push_back(name->get<std::string>());
      }
    }
  }
  if (auto description = status.find("description"); description != status.end())
    r.motd = strip_formatting(flatten_chat(*description));
  if (auto version = status.find("version"); version != status.end() && version->is_object()) {
    if (auto name = version->find("name"); name != version->end() && name->is_string())
      r.version = name->get<std::string>();
  }
  return r;
}

PingResult parse_status_response(std::string_view bytes) {
  std::size_t pos = 0;
  if (!read_varint(bytes, pos)) return {};  // the packet id, whatever its value
  const auto length = read_varint(bytes, pos);
  if (!length) return {};
  std::string_view text;
  if (*length <= bytes.size() - pos) text = bytes.substr(pos, *length);
  // Parsed into the plain (sorted) JSON type: the ordered one inserts keys in quadratic time.
  const auto status = nlohmann::json::parse(text, nullptr, false);
  if (status.is_discarded()) return {};
  return read_status(status);
}

namespace {

// Waits for `events` on `fd` until `deadline`; false on a time-out or an error.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n > 0) return true;  // errors and hang-ups show in the next call on the socket
    if (n == 0 || errno != EINTR) return false;
  }
}

struct AddrInfoFree {
  void operator()(addrinfo* info) const { ::freeaddrinfo(info); }
};

// The first address the system gives for host and port.
std::unique_ptr<addrinfo, AddrInfoFree> resolve(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return nullptr;
  return std::unique_ptr<addrinfo, AddrInfoFree>(found);
}

// A non-blocking TCP connection whose every send and receive waits at most `io`.
class Connection {
 public:
  Connection(util::UniqueFd fd, std::chrono::milliseconds io) : fd_(std::move(fd)), io_(io) {}

  static std::optional<Connection> open(const addrinfo& address, PingTimeouts timeouts) {
    util::UniqueFd fd(::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                               address.ai_protocol));
    if (!fd) return std::nullopt;
    if (::connect(fd.get(), address.ai_addr, address.ai_addrlen) != 0) {
      if (errno != EINPROGRESS) return std::nullopt;
      if (!wait_for(fd.get(), POLLOUT, Clock::now() + timeouts.connect)) return std::nullopt;
      int failure = 0;
      socklen_t size = sizeof failure;
      if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &failure, &size) != 0 || failure != 0)
        return std::nullopt;
    }
    return Connection(std::move(fd), timeouts.io);
  }

  bool send_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!wait_for(fd_.get(), POLLOUT, Clock::now() + io_)) return false;
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        return false;
      }
    }
    return true;
  }

  // Exactly `size` bytes, in as many pieces as the peer sends them.
  bool receive(char* out, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::recv(fd_.get(), out, size, 0);
      if (n > 0) {
        out += n;
        size -= static_cast<std::size_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!wait_for(fd_.get(), POLLIN, Clock::now() + io_)) return false;
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        return false;  // end of stream or a socket error
      }
    }
    return true;
  }

  // The response length, read one byte at a time.
  std::optional<std::uint32_t> receive_varint() {
    VarIntDecoder decoder;
    for (;;) {
      char byte = 0;
      if (!receive(&byte, 1)) return std::nullopt;
      switch (decoder.feed(static_cast<unsigned char>(byte))) {
        case VarIntDecoder::Step::Done: return decoder.value();
        case VarIntDecoder::Step::TooLong: return std::nullopt;
        case VarIntDecoder::Step::More: break;
      }
    }
  }

 private:
  util::UniqueFd fd_;
  std::chrono::milliseconds io_;
};

}  // namespace

PingResult ping(std::string_view address, PingTimeouts timeouts) {
  const auto [host, port] = brand::split_host_port(address);
  const auto resolved = resolve(host, port);
  if (!resolved) return {};

  const auto started = Clock::now();
  auto connection = Connection::open(*resolved, timeouts);
  if (!connection) return {};
  if (!connection->send_all(handshake_packet(host, port))) return {};
  if (!connection->send_all(status_request_packet())) return {};

  const auto length = connection->receive_varint();
  if (!length || *length < 1 || *length > kMaxStatusBytes) return {};
  std::string response(*length, '\0');
  if (!connection->receive(response.data(), response.size())) return {};
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);

  PingResult result = parse_status_response(response);
  if (result.online) result.ping_ms = static_cast<std::uint32_t>(elapsed.count());
  return result;
}

}  // namespace remote
