#include "support/loopback_listener.h"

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

namespace testkit {

using namespace std::chrono_literals;

struct LoopbackListener::Impl {
  Serve serve;
  util::UniqueFd listener, stop_read, stop_write;
  std::uint16_t port = 0;
  std::thread acceptor;
  std::atomic<bool> stopped{false};
  mutable std::mutex mutex;
  mutable std::condition_variable accepted;
  std::vector<std::thread> workers;
  int connections = 0;

  void accept_loop() {
    for (;;) {
      // Blocks with no timeout until a connection arrives or the stop pipe turns readable.
      pollfd fds[2] = {{listener.get(), POLLIN, 0}, {stop_read.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Stop is checked before accepting, so a connection still pending at stop time is never
      // served.
      if (fds[1].revents != 0) return;
      util::UniqueFd client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      // A failed accept is skipped and the loop keeps listening.
      if (!client) continue;
      std::lock_guard lock(mutex);
      ++connections;
      accepted.notify_all();
      // Workers are added under the same lock stop() holds when it takes the list, and the
      // acceptor is joined before that, so no worker is added after the swap.
      workers.emplace_back([this, fd = std::move(client)]() mutable { serve(std::move(fd), stop_read.get()); });
    }
  }
};

LoopbackListener::LoopbackListener(Serve serve) : impl_(std::make_unique<Impl>()) {
  impl_->serve = std::move(serve);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  impl_->stop_read.reset(pipe_fds[0]);
  impl_->stop_write.reset(pipe_fds[1]);
  impl_->listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The port stays 0, so the system picks a free one; getsockname then reads it back into `addr`.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  if (!impl_->listener || ::bind(impl_->listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(impl_->listener.get(), 64) != 0 ||
      ::getsockname(impl_->listener.get(), reinterpret_cast<sockaddr*>(&addr), &size) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1");
  impl_->port = ntohs(addr.sin_port);
  impl_->acceptor = std::thread([this] { impl_->accept_loop(); });
}

LoopbackListener::~LoopbackListener() { stop(); }

std::uint16_t LoopbackListener::port() const { return impl_->port; }

int LoopbackListener::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

bool LoopbackListener::wait_for_connections(int count) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->accepted.wait_for(lock, 20s, [&] { return impl_->connections >= count; });
}

void LoopbackListener::stop() {
  // A second call, such as the destructor's after an explicit stop(), returns at once.
  if (impl_->stopped.exchange(true)) return;
  const char byte = 0;
  [[maybe_unused]] auto written = ::write(impl_->stop_write.get(), &byte, 1);
  impl_->acceptor.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(impl_->mutex);
    workers.swap(impl_->workers);
  }
  for (auto& w : workers) w.join();
  // The listening socket is closed only after every thread has been joined.
  impl_->listener.reset();
}

}  // namespace testkit
