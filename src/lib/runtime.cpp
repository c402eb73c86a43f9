/*
 * Backs Runtime with three asio thread pools: workers for spawn, blocking for spawn_blocking, and
 * a one-thread commands pool, so run_command tasks run singly in post order. The destructor joins
 * all three.
 */
#include "lib/runtime.h"

#include <algorithm>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <thread>

namespace lib {

struct Runtime::Pools {
  explicit Pools(const RuntimeOptions& o)
      : workers(o.workers ? o.workers : std::max(8u, 2 * std::thread::hardware_concurrency())),
        blocking(std::max(1u, o.blocking)),
        commands(1) {}
  asio::thread_pool workers;
  asio::thread_pool blocking;
  asio::thread_pool commands;
};

Runtime::Runtime(RuntimeOptions options) : pools_(std::make_unique<Pools>(options)) {}

Runtime::~Runtime() { join(); }

void Runtime::join() {
  pools_->commands.join();
  pools_->workers.join();
  pools_->blocking.join();
}

void Runtime::spawn(std::function<void()> task) { asio::post(pools_->workers, std::move(task)); }
void Runtime::spawn_blocking(std::function<void()> task) {
  asio::post(pools_->blocking, std::move(task));
}
void Runtime::run_command(std::function<void()> task) {
  asio::post(pools_->commands, std::move(task));
}

}  // namespace lib
