// The shared asynchronous runtime: a worker pool for the quick local command tasks, a pool
// for blocking work (the commands that wait on outside peers), and the one thread on which
// synchronous commands run one at a time. However many outside waits fill the blocking
// pool, the workers stay free.
#pragma once

#include <functional>
#include <memory>

namespace lib {

struct RuntimeOptions {
  unsigned workers = 0;   // 0: twice the processor count, at least 8
  unsigned blocking = 32;
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  ~Runtime();  // join()
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void spawn(std::function<void()> task);
  void spawn_blocking(std::function<void()> task);
  // Synchronous commands: one at a time, in arrival order, never on the UI thread.
  void run_command(std::function<void()> task);
  // Waits for queued and running work. Idempotent.
  void join();

 private:
  struct Pools;
  std::unique_ptr<Pools> pools_;
};

}  // namespace lib
