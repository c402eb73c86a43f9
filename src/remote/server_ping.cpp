/*
 * Asks a game server for its status over TCP. The host is resolved with a deadline, a non-blocking
 * connection sends a handshake packet and a status request, and the reply's varint length and JSON
 * text are read and turned into a PingResult. Every wait stops at the ping's total deadline and at
 * its own step time-out, and it notices a stop request within about 100 ms. The varint and packet
 * helpers frame the bytes in both directions, and PingBoard lets concurrent callers for one
 * address share a single ping.
 */
#include "remote/server_ping.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <condition_variable>
#include <cstring>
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

// Each byte carries seven bits, low groups first, and every byte but the last has its high bit
// set: 300 becomes 0xAC 0x02, and any 32-bit value takes at most five bytes.
void append_varint(std::string& out, std::uint32_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

VarIntDecoder::Step VarIntDecoder::feed(unsigned char byte) {
  // Example: 0xAC gives 44 and More, then 0x02 adds 2 << 7 for 300 and Done. Once kMaxVarIntBytes
  // bytes have been taken, a set continuation bit gives TooLong, and so does any later byte.
  if (count_ >= kMaxVarIntBytes) return Step::TooLong;
  value_ |= static_cast<std::uint32_t>(byte & 0x7f) << (7 * count_);  // the fifth group loses its top bits
  ++count_;
  if ((byte & 0x80) == 0) return Step::Done;
  return count_ == kMaxVarIntBytes ? Step::TooLong : Step::More;
}

// `pos` is advanced past every byte consumed, also when the read fails; bytes that end inside a
// varint give nullopt.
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
  // The length prefix counts the packet id too, because the id is the first byte of `body`.
  append_varint(out, static_cast<std::uint32_t>(body.size()));
  out.append(body);
  return out;
}

}  // namespace

std::string handshake_packet(std::string_view host, std::uint16_t port) {
  // The body holds packet id 0, the protocol number, the host with a varint length, the port
  // big-endian (25565 gives 0x63 0xDD) and the next-state byte.
  std::string body(1, '\x00');
  append_varint(body, kPingProtocol);
  append_varint(body, static_cast<std::uint32_t>(host.size()));
  body.append(host);
  body.push_back(static_cast<char>(port >> 8));
  body.push_back(static_cast<char>(port & 0xff));
  body.push_back('\x01');  // next state: status
  return framed(body);
}

// Once framed, this is the two bytes 0x01 0x00.
std::string status_request_packet() { return framed(std::string_view("\x00", 1)); }

std::string flatten_chat(const nlohmann::json& value) {
  // An explicit stack instead of recursion: a server may nest values as deep as its 2 MiB allow.
  std::string out;
  // Children are pushed in reverse so that they pop in document order. For an object the extra
  // array goes on first and the text last, so the text comes out before its extras:
  // {"text":"A","extra":["B",{"text":"C"}]} gives "ABC". Numbers, booleans and null add nothing,
  // and a text that is itself an object is flattened too.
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
    // The section sign is two bytes in UTF-8. It and the whole character after it are dropped, so
    // "§aHi §lthere" becomes "Hi there", and a lone sign at the end simply disappears.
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
  // Negative numbers, floats and non-numbers give 0, and values above 4,294,967,295 are clamped to
  // it.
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
  // Any parsed status counts as online, even one that is not an object; each missing or mistyped
  // member keeps its default.
  r.online = true;
  if (!status.is_object()) return r;
  if (auto players = status.find("players"); players != status.end() && players->is_object()) {
    r.players = count_member(*players, "online");
    r.max_players = count_member(*players, "max");
    if (auto sample = players->find("sample"); sample != players->end() && sample->is_array()) {
      for (const auto& entry : *sample) {
        // Sample entries that are not objects or lack a string name are skipped, and the others
        // are kept in order.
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
  // After a successful read `pos` is at most bytes.size(), so the subtraction below cannot wrap. A
  // length past the end leaves `text` empty, which fails to parse and gives a default result;
  // bytes after the string are ignored.
  std::string_view text;
  if (*length <= bytes.size() - pos) text = bytes.substr(pos, *length);
  // Into the plain (sorted) JSON type: nothing here needs the keys in their order. Reading is not
  // recursive, and neither is flatten_chat, so a deep value costs no stack.
  const auto status = nlohmann::json::parse(text, nullptr, false);
  if (status.is_discarded()) return {};
  return read_status(status);
}

namespace {

// Waits for `events` on `fd` until `deadline`, in steps of at most 100 ms so that a stop is
// seen; false on a time-out, a stop or an error.
bool wait_for(int fd, short events, Clock::time_point deadline, const std::stop_token& stop) {
  for (;;) {
    if (stop.stop_requested()) return false;
    // The time left is rounded up, so a remainder below 1 ms still polls once instead of ending
    // early. Each poll waits at most 100 ms before the stop is checked again, and EINTR retries.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
    if (n > 0) return true;  // errors and hang-ups show in the next call on the socket
    if (n < 0 && errno != EINTR) return false;
  }
}

// One lookup handed to the system's asynchronous resolver. It has two owners, the waiter
// and the lookup's completion; the last one to let go frees it, so a lookup given up at
// its deadline may still finish later without writing into freed memory.
struct Lookup {
  // `host` and `service` live here because the request points at their character data until the
  // lookup finishes.
  std::string host;
  std::string service;
  addrinfo hints{};
  gaicb request{};
  std::atomic<int> owners{2};
  std::mutex mutex;
  std::condition_variable_any finished;
  bool done = false;

  static void release(Lookup* lookup) {
    // fetch_sub returns the count before it, so only the owner that brings the count to 0 frees
    // the result list and the Lookup.
    if (lookup->owners.fetch_sub(1) != 1) return;
    if (lookup->request.ar_result) ::freeaddrinfo(lookup->request.ar_result);
    delete lookup;
  }
  static void on_done(sigval value) {
    // This runs on a resolver thread; `done` is set under the mutex so that the waiter's predicate
    // cannot miss it.
    auto* lookup = static_cast<Lookup*>(value.sival_ptr);
    {
      std::lock_guard lock(lookup->mutex);
      lookup->done = true;
    }
    lookup->finished.notify_all();
    release(lookup);
  }
};

// A non-blocking TCP connection whose every send and receive waits at most `io`, and never
// past the ping's deadline.
class Connection {
 public:
  Connection(util::UniqueFd fd, std::chrono::milliseconds io, Clock::time_point deadline, std::stop_token stop)
      : fd_(std::move(fd)), io_(io), deadline_(deadline), stop_(std::move(stop)) {}

  static std::optional<Connection> open(const SocketAddress& address, const PingTimeouts& timeouts,
                                        Clock::time_point deadline, const std::stop_token& stop) {
    // The socket is non-blocking, so connect returns at once with EINPROGRESS and the wait below
    // applies the time-outs.
    util::UniqueFd fd(::socket(address.family, address.socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.protocol));
    if (!fd) return std::nullopt;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address.address), address.length) != 0) {
      if (errno != EINPROGRESS) return std::nullopt;
      // The connect wait ends at the connect time-out or at the ping's deadline, whichever comes
      // first; SO_ERROR then gives the outcome of the pending connect.
      if (!wait_for(fd.get(), POLLOUT, std::min(deadline, Clock::now() + timeouts.connect), stop)) return std::nullopt;
      int failure = 0;
      socklen_t size = sizeof failure;
      if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &failure, &size) != 0 || failure != 0)
        return std::nullopt;
    }
    return Connection(std::move(fd), timeouts.io, deadline, stop);
  }

  bool send_all(std::string_view bytes) {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE;
      // short sends loop for the rest.
      const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!wait(POLLOUT)) return false;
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
        if (!wait(POLLIN)) return false;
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
    // Reading one byte per receive leaves every byte after the varint in the socket for the
    // payload read.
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
  // `io_` counts from the start of each wait, so it bounds every single wait rather than the whole
  // exchange, while deadline_ still caps all of them.
  bool wait(short events) { return wait_for(fd_.get(), events, std::min(deadline_, Clock::now() + io_), stop_); }

  util::UniqueFd fd_;
  std::chrono::milliseconds io_;
  Clock::time_point deadline_;
  std::stop_token stop_;
};

}  // namespace

std::optional<SocketAddress> system_resolve(const std::string& host, std::uint16_t port, Clock::time_point deadline,
                                            std::stop_token stop) {
  // The lookup runs asynchronously so that the wait can honour both the deadline and the stop
  // token; only the first address returned is used.
  if (stop.stop_requested()) return std::nullopt;
  auto* lookup = new Lookup;
  lookup->host = host;
  lookup->service = std::to_string(port);
  lookup->hints.ai_family = AF_UNSPEC;
  lookup->hints.ai_socktype = SOCK_STREAM;
  lookup->hints.ai_protocol = IPPROTO_TCP;
  lookup->request.ar_name = lookup->host.c_str();
  lookup->request.ar_service = lookup->service.c_str();
  lookup->request.ar_request = &lookup->hints;
  sigevent notify{};
  notify.sigev_notify = SIGEV_THREAD;
  notify.sigev_notify_function = &Lookup::on_done;
  notify.sigev_value.sival_ptr = lookup;
  gaicb* list[] = {&lookup->request};
  // When the submission fails on_done never runs, so the Lookup is freed here directly rather than
  // through release.
  if (::getaddrinfo_a(GAI_NOWAIT, list, 1, &notify) != 0) {
    delete lookup;
    return std::nullopt;
  }
  bool done = false;
  {
    std::unique_lock lock(lookup->mutex);
    // The stop-token overload of wait_until returns the predicate's value, so `done` is false
    // after a time-out or a stop.
    done = lookup->finished.wait_until(lock, stop, deadline, [lookup] { return lookup->done; });
  }
  std::optional<SocketAddress> found;
  if (done && !stop.stop_requested()) {  // a stop wins over a lookup that ended meanwhile
    const addrinfo* first = ::gai_error(&lookup->request) == 0 ? lookup->request.ar_result : nullptr;
    // The address length is checked against sockaddr_storage before it is copied into `address`.
    if (first && first->ai_addrlen <= sizeof(sockaddr_storage)) {
      found.emplace();
      found->family = first->ai_family;
      found->socktype = first->ai_socktype;
      found->protocol = first->ai_protocol;
      std::memcpy(&found->address, first->ai_addr, first->ai_addrlen);
      found->length = first->ai_addrlen;
    }
  } else if (!done && ::gai_cancel(&lookup->request) == EAI_CANCELED) {
    Lookup::release(lookup);  // a lookup taken back before it ran never completes
  }
  Lookup::release(lookup);
  return found;
}

PingResult ping(std::string_view address, const PingTimeouts& timeouts, std::stop_token stop) {
  // One deadline covers resolving, connecting and the whole exchange.
  const auto deadline = Clock::now() + timeouts.total;
  const auto [host, port] = brand::split_host_port(address);
  const auto resolved = (timeouts.resolve ? timeouts.resolve : Resolver(system_resolve))(host, port, deadline, stop);
  if (!resolved) return {};

  // The clock is read after resolving, so ping_ms counts connecting, sending and receiving the
  // whole response, but not the lookup.
  const auto started = Clock::now();
  auto connection = Connection::open(*resolved, timeouts, deadline, stop);
  if (!connection) return {};
  if (!connection->send_all(handshake_packet(host, port))) return {};
  if (!connection->send_all(status_request_packet())) return {};

  const auto length = connection->receive_varint();
  // The length is bounded before the buffer is allocated; a zero length is refused because the
  // response must hold at least the packet id.
  if (!length || *length < 1 || *length > kMaxStatusBytes) return {};
  std::string response(*length, '\0');
  if (!connection->receive(response.data(), response.size())) return {};
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);

  PingResult result = parse_status_response(response);
  // ping_ms is set only when the status parsed, since only read_status sets online.
  if (result.online) result.ping_ms = static_cast<std::uint32_t>(elapsed.count());
  return result;
}

PingResult PingBoard::ping(std::string_view address, const PingTimeouts& timeouts, std::stop_token stop) {
  std::promise<PingResult> answer;
  std::shared_future<PingResult> joined;
  {
    std::lock_guard lock(mutex_);
    // The first caller for an address registers a flight and runs the ping. Later callers count
    // themselves in `joined` and block on the shared future, so they receive the first caller's
    // result, and only the first caller's stop token governs the ping.
    if (auto it = running_.find(address); it != running_.end()) {
      joined = it->second.answer;
      ++it->second.joined;
    } else {
      running_.emplace(std::string(address), Flight{answer.get_future().share()});
    }
  }
  if (joined.valid()) return joined.get();
  struct Leave {  // the address is free again on every way out, a throw included
    PingBoard& board;
    std::string_view address;
    ~Leave() {
      std::lock_guard lock(board.mutex_);
      // The entry is erased before set_value, so a caller arriving after the ping ends starts a
      // new one. If remote::ping throws, the promise is destroyed unset, and joined callers get
      // std::future_error from get.
      board.running_.erase(board.running_.find(address));
    }
  };
  PingResult result;
  {
    const Leave leave{*this, address};
    result = remote::ping(address, timeouts, std::move(stop));
  }
  answer.set_value(result);
  return result;
}

// The number of callers waiting on the running ping for `address`, or 0 when none is running; the
// caller running the ping itself is not counted.
int PingBoard::joined(std::string_view address) const {
  std::lock_guard lock(mutex_);
  auto it = running_.find(address);
  return it == running_.end() ? 0 : it->second.joined;
}

}  // namespace remote
