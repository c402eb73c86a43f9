/*
 * Hands each connection a LoopbackListener accepts to Impl::serve, together with a descriptor that
 * becomes readable once the listener stops. serve reads the request, sends one answer head unless
 * the mode is Silent, then keeps the connection open, in Trickle sending a byte per pause, until
 * the caller closes, a call fails or the listener stops.
 */
#include "support/stalled_peer.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "support/loopback_listener.h"

namespace testkit {

using namespace std::chrono_literals;

namespace {

// Waits up to `wait` for `fd` to be readable; false once the listener stopped.
bool wait_readable(int fd, int stopped, std::chrono::milliseconds wait, bool& readable) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stopped, POLLIN, 0}};
  const int n = ::poll(fds, 2, static_cast<int>(wait.count()));
  // An interrupted poll counts as a timeout with nothing readable; any other error ends serving.
  if (n < 0) return errno == EINTR;
  // An event on the stop descriptor wins over data on the connection.
  if (fds[1].revents != 0) return false;
  readable = fds[0].revents != 0;
  return true;
}

}  // namespace

struct StalledPeer::Impl {
  Mode mode;
  std::chrono::milliseconds pause;
  std::string head;
  std::unique_ptr<LoopbackListener> listener;

  void serve(util::UniqueFd fd, int stopped) const {
    std::string request;
    char buffer[4096];
    // Read until the request's head is complete (Trickle, Head) or for ever (Silent).
    for (;;) {
      bool readable = false;
      // The hour only bounds each poll; the loop goes on until data, close or stop.
      if (!wait_readable(fd.get(), stopped, 1h, readable)) return;
      if (!readable) continue;
      const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
      if (n <= 0) return;  // the caller left
      request.append(buffer, static_cast<std::size_t>(n));
      if (mode != Mode::Silent && request.find("\r\n\r\n") != std::string::npos) break;
    }
    // An empty head becomes a 200 with Content-Length 1048576, so the caller expects a megabyte of
    // body.
    const std::string answer = (head.empty() ? "HTTP/1.1 200 OK\r\nContent-Length: 1048576" : head) + "\r\n\r\n";
    if (::send(fd.get(), answer.data(), answer.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(answer.size())) return;
    const std::chrono::milliseconds wait = mode == Mode::Trickle ? pause : std::chrono::milliseconds(1h);
    for (;;) {
      bool readable = false;
      if (!wait_readable(fd.get(), stopped, wait, readable)) return;
      // Bytes sent after the head are drained without blocking; a close or error ends the
      // connection.
      if (readable && ::recv(fd.get(), buffer, sizeof buffer, MSG_DONTWAIT) <= 0) return;
      // Each pause that passes in Trickle sends one ':' body byte; MSG_NOSIGNAL makes a vanished
      // caller a failed send instead of SIGPIPE.
      if (!readable && mode == Mode::Trickle && ::send(fd.get(), ":", 1, MSG_NOSIGNAL) != 1) return;
    }
  }
};

StalledPeer::StalledPeer(Mode mode, std::chrono::milliseconds pause, std::string head)
    : impl_(std::make_unique<Impl>()) {
  impl_->mode = mode;
  impl_->pause = pause;
  impl_->head = std::move(head);
  impl_->listener = std::make_unique<LoopbackListener>(
      [impl = impl_.get()](util::UniqueFd fd, int stopped) { impl->serve(std::move(fd), stopped); });
}

StalledPeer::~StalledPeer() { stop(); }

void StalledPeer::stop() { impl_->listener->stop(); }

std::uint16_t StalledPeer::port() const { return impl_->listener->port(); }
std::string StalledPeer::base_url() const { return "http://127.0.0.1:" + std::to_string(port()); }
std::string StalledPeer::address() const { return "127.0.0.1:" + std::to_string(port()); }
int StalledPeer::connections() const { return impl_->listener->connections(); }
bool StalledPeer::wait_for_connections(int count) const { return impl_->listener->wait_for_connections(count); }

}  // namespace testkit
