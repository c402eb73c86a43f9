#include "support/stalled_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "util/unique_fd.h"

namespace testkit {

using namespace std::chrono_literals;

struct StalledPeer::Impl {
  Mode mode;
  std::chrono::milliseconds pause;
  std::string head;
  util::UniqueFd listener, stop_read, stop_write;
  std::uint16_t port = 0;
  std::thread acceptor;
  mutable std::mutex mutex;
  mutable std::condition_variable accepted;
  std::vector<std::thread> workers;
  int connections = 0;

  // Waits for `fd` to be readable for up to `wait`; false once stopped.
  bool wait_readable(int fd, std::chrono::milliseconds wait, bool& readable) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_read.get(), POLLIN, 0}};
    const int n = ::poll(fds, 2, static_cast<int>(wait.count()));
    if (n < 0) return errno == EINTR;
    if (fds[1].revents != 0) return false;
    readable = fds[0].revents != 0;
    return true;
  }

  void serve(util::UniqueFd fd) {
    std::string request;
    char buffer[4096];
    // Read until the request's head is complete (Trickle) or for ever (Silent).
    for (;;) {
      bool readable = false;
      if (!wait_readable(fd.get(), 1h, readable)) return;
      if (!readable) continue;
      const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
      if (n <= 0) return;  // the caller left
      request.append(buffer, static_cast<std::size_t>(n));
      if (mode == Mode::Trickle && request.find("\r\n\r\n") != std::string::npos) break;
    }
    const std::string answer = (head.empty() ? "HTTP/1.1 200 OK\r\nContent-Length: 1048576" : head) + "\r\n\r\n";
    if (::send(fd.get(), answer.data(), answer.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(answer.size())) return;
    for (;;) {
      bool readable = false;
      if (!wait_readable(fd.get(), pause, readable)) return;
      if (readable && ::recv(fd.get(), buffer, sizeof buffer, MSG_DONTWAIT) <= 0) return;
      if (!readable && ::send(fd.get(), ":", 1, MSG_NOSIGNAL) != 1) return;
    }
  }

  void accept_loop() {
    for (;;) {
      pollfd fds[2] = {{listener.get(), POLLIN, 0}, {stop_read.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      util::UniqueFd client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client) continue;
      std::lock_guard lock(mutex);
      ++connections;
      accepted.notify_all();
      workers.emplace_back([this, fd = std::move(client)]() mutable { serve(std::move(fd)); });
    }
  }
};

StalledPeer::StalledPeer(Mode mode, std::chrono::milliseconds pause, std::string head)
    : impl_(std::make_unique<Impl>()) {
  impl_->mode = mode;
  impl_->pause = pause;
  impl_->head = std::move(head);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  impl_->stop_read.reset(pipe_fds[0]);
  impl_->stop_write.reset(pipe_fds[1]);
  impl_->listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (!impl_->listener || ::bind(impl_->listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(impl_->listener.get(), 64) != 0 ||
      ::getsockname(impl_->listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("listen");
  impl_->port = ntohs(addr.sin_port);
  impl_->acceptor = std::thread([this] { impl_->accept_loop(); });
}

StalledPeer::~StalledPeer() { stop(); }

void StalledPeer::stop() {
  if (!impl_->acceptor.joinable()) return;
  (void)::write(impl_->stop_write.get(), "x", 1);
  impl_->acceptor.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(impl_->mutex);
    workers.swap(impl_->workers);
  }
  for (auto& w : workers) w.join();
  impl_->listener.reset();
}

std::uint16_t StalledPeer::port() const { return impl_->port; }
std::string StalledPeer::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }
std::string StalledPeer::address() const { return "127.0.0.1:" + std::to_string(impl_->port); }

int StalledPeer::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

bool StalledPeer::wait_for_connections(int count) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->accepted.wait_for(lock, 20s, [&] { return impl_->connections >= count; });
}

}  // namespace testkit
