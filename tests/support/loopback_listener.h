// A TCP listener on 127.0.0.1 (a port the system picks) that serves each connection on a
// thread of its own until stopped: the raw peers of the tests (game servers, stalled
// services) are built on it. Stopping it wakes every connection's waits and joins them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "util/unique_fd.h"

namespace testkit {

class LoopbackListener {
 public:
  // `serve` gets each accepted connection and a descriptor that turns readable once the
  // listener stops (to poll beside the connection).
  using Serve = std::function<void(util::UniqueFd connection, int stopped)>;

  explicit LoopbackListener(Serve serve);  // listening before it returns
  ~LoopbackListener();  // stop()
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  std::uint16_t port() const;
  int connections() const;  // accepted so far
  // Waits until at least `count` connections were accepted; false after 20 s.
  bool wait_for_connections(int count) const;
  void stop();  // idempotent

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testkit
