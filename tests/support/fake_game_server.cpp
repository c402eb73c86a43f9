#include "support/fake_game_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <thread>

#include "support/loopback_listener.h"
#include "util/unique_fd.h"

namespace testkit::game {

// Seven bits per byte, lowest group first, with the high bit set on every byte but the last: 300
// becomes 0xAC 0x02, and 0 becomes the single byte 0x00.
std::string varint(std::uint32_t value) {
  std::string out;
  do {
    unsigned char group = value & 0x7f;
    value >>= 7;
    if (value != 0) group |= 0x80;
    out.push_back(static_cast<char>(group));
  } while (value != 0);
  return out;
}

std::string packet(std::string_view body) { return varint(static_cast<std::uint32_t>(body.size())) + std::string(body); }

std::string status_response(std::string_view json_text) {
  return std::string(1, '\0') + varint(static_cast<std::uint32_t>(json_text.size())) + std::string(json_text);
}

}  // namespace testkit::game

namespace testkit {

namespace {

// Reads from one connection, giving up when the server stops or the peer leaves.
class Reader {
 public:
  Reader(int fd, int stop_fd) : fd_(fd), stop_fd_(stop_fd) {}

  bool wait_readable() {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      // A pending stop wins even when data is also ready, so a stopped server reads nothing
      // further.
      return (fds[1].revents == 0) && (fds[0].revents != 0);
    }
  }

  // Returns true only once all `size` bytes arrived; on stop, end of stream or a receive error it
  // returns false with the rest of `out` unfilled. A size of zero succeeds at once.
  bool bytes(std::string& out, std::size_t size) {
    out.resize(size);
    for (std::size_t got = 0; got < size;) {
      if (!wait_readable()) return false;
      const ssize_t n = ::recv(fd_, out.data() + got, size - got, 0);
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    return true;
  }

  std::optional<std::uint32_t> varint() {
    std::uint32_t value = 0;
    // At most five bytes; a fifth byte that still carries the continuation bit makes the VarInt
    // invalid, as does an interrupted read.
    for (int i = 0; i < 5; ++i) {
      std::string b;
      if (!bytes(b, 1)) return std::nullopt;
      const auto byte = static_cast<unsigned char>(b[0]);
      value |= static_cast<std::uint32_t>(byte & 0x7f) << (7 * i);
      if (!(byte & 0x80)) return value;
    }
    return std::nullopt;
  }

  std::optional<std::string> packet() {
    auto length = varint();
    if (!length || *length > 1 << 16) return std::nullopt;
    std::string body;
    if (!bytes(body, *length)) return std::nullopt;
    return body;
  }

 private:
  int fd_;
  int stop_fd_;
};

// A VarInt inside a packet body.
std::optional<std::uint32_t> body_varint(std::string_view body, std::size_t& pos) {
  std::uint32_t value = 0;
  // Same decoding as Reader::varint but over a buffer: `pos` advances past every byte read, and
  // running out of bytes before the last group yields nothing.
  for (int i = 0; i < 5 && pos < body.size(); ++i) {
    const auto byte = static_cast<unsigned char>(body[pos++]);
    value |= static_cast<std::uint32_t>(byte & 0x7f) << (7 * i);
    if (!(byte & 0x80)) return value;
  }
  return std::nullopt;
}

// id 0x00, protocol, host, port, next state.
std::optional<Handshake> read_handshake(std::string_view body) {
  std::size_t pos = 0;
  Handshake h;
  auto id = body_varint(body, pos);
  auto protocol = body_varint(body, pos);
  auto host_size = body_varint(body, pos);
  if (!id || *id != 0 || !protocol || !host_size || body.size() - pos < *host_size + 2) return std::nullopt;
  h.protocol = *protocol;
  h.host = std::string(body.substr(pos, *host_size));
  pos += *host_size;
  // The port is two bytes, high byte first: 0x63 0xDD gives 25565.
  h.port = static_cast<std::uint16_t>(static_cast<unsigned char>(body[pos]) << 8 | static_cast<unsigned char>(body[pos + 1]));
  pos += 2;
  auto next = body_varint(body, pos);
  // The next-state VarInt must end the body exactly; trailing bytes reject the handshake.
  if (!next || pos != body.size()) return std::nullopt;
  h.next_state = *next;
  return h;
}

void send_bytes(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL keeps a write to a closed peer from raising SIGPIPE in the test process.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;  // the peer left; what it got is what it gets
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

struct FakeGameServer::Impl {
  mutable std::mutex mutex;
  GameServerReply reply;
  std::vector<Handshake> handshakes;
  std::unique_ptr<LoopbackListener> listener;  // last: stops before the state above goes

  void serve(util::UniqueFd fd, int stop_read) {
    GameServerReply answer;
    {
      std::lock_guard lock(mutex);
      // A copy taken under the lock, so reply() called mid-connection affects only later
      // connections.
      answer = reply;
    }
    serve(std::move(fd), answer, stop_read);
  }

  void serve(util::UniqueFd fd, const GameServerReply& answer, int stop_read) {
    Reader reader(fd.get(), stop_read);
    if (answer.read_requests) {
      auto hello = reader.packet();
      if (!hello) return;
      auto handshake = read_handshake(*hello);
      if (!handshake) return;
      auto request = reader.packet();
      // Counts as a status request only when the second packet is exactly the byte 0x00; the
      // handshake is recorded either way, but the scripted bytes go out only after a status
      // request.
      handshake->status_request = request && *request == std::string(1, '\0');
      {
        std::lock_guard lock(mutex);
        handshakes.push_back(*handshake);
      }
      if (!handshake->status_request) return;
    }
    if (answer.delay.count() > 0) std::this_thread::sleep_for(answer.delay);
    if (answer.trickle.count() > 0) {
      for (char byte : answer.bytes) {
        pollfd stop{stop_read, POLLIN, 0};
        // Waiting on the stop descriptor doubles as the pause: a timeout (0) means send the next
        // byte, any event or error ends the connection.
        if (::poll(&stop, 1, static_cast<int>(answer.trickle.count())) != 0) return;  // stopped
        if (::send(fd.get(), &byte, 1, MSG_NOSIGNAL) != 1) return;
      }
    } else {
      send_bytes(fd.get(), answer.bytes);
    }
    if (answer.stall) {
      std::string ignored;
      // Reads and discards until the peer closes or the server stops, keeping the connection open
      // and silent.
      while (reader.bytes(ignored, 1)) {
      }
    }
  }
};

FakeGameServer::FakeGameServer(GameServerReply reply) : impl_(std::make_unique<Impl>()) {
  impl_->reply = std::move(reply);
  // The reply is in place before the listener exists, so the first connection already sees it; the
  // callback holds a raw pointer to Impl, which owns the listener.
  impl_->listener = std::make_unique<LoopbackListener>(
      [impl = impl_.get()](util::UniqueFd fd, int stopped) { impl->serve(std::move(fd), stopped); });
}

FakeGameServer::~FakeGameServer() { stop(); }

std::uint16_t FakeGameServer::port() const { return impl_->listener->port(); }
std::string FakeGameServer::address() const { return "127.0.0.1:" + std::to_string(port()); }

void FakeGameServer::reply(GameServerReply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->reply = std::move(reply);
}

std::vector<Handshake> FakeGameServer::handshakes() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->handshakes;
}

int FakeGameServer::connections() const { return impl_->listener->connections(); }

void FakeGameServer::stop() { impl_->listener->stop(); }

}  // namespace testkit
