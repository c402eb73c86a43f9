/*
 * Queues work under a mutex and drains it on the GTK main loop through one idle callback per
 * pending batch. close() marks the dispatcher closed, so queued and later work never runs, and
 * waiting callers poll that flag.
 */
#include "shell/dispatcher.h"

#include <glib.h>

namespace shell {

Dispatcher::Dispatcher() : main_(std::this_thread::get_id()) {}

bool Dispatcher::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  queue_.push_back(std::move(work));
  // One idle source serves everything queued until it drains; drain clears scheduled_, so a post
  // made while a batch runs adds a new source.
  if (!scheduled_) {
    scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, &Dispatcher::drain, this, nullptr);
  }
  return true;
}

int Dispatcher::drain(void* self) {
  auto& d = *static_cast<Dispatcher*>(self);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(d.mutex_);
    batch.swap(d.queue_);
    d.scheduled_ = false;
  }
  for (auto& work : batch) {
    // A close() from within a batch stops the rest of that batch.
    if (d.closed()) break;
    work();
  }
  return G_SOURCE_REMOVE;
}

bool Dispatcher::call_until_done(std::function<void(std::function<void()> done)> work) {
  if (on_main_thread()) {
    if (closed()) return false;
    work([] {});
    return true;
  }
  struct Done {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
  };
  auto state = std::make_shared<Done>();
  auto done = [state] {
    std::lock_guard lock(state->mutex);
    state->done = true;
    state->changed.notify_all();
  };
  if (!post([work = std::move(work), done] { work(done); })) return false;
  std::unique_lock lock(state->mutex);
  // The loop may end with the work still queued: look again now and then instead of hanging.
  while (!state->changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return state->done; }))
    if (closed()) return false;
  return true;
}

bool Dispatcher::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void Dispatcher::close() {
  // Declared before the lock, so the dropped work is destroyed only after the mutex is released.
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(mutex_);
  closed_ = true;
  dropped.swap(queue_);
}

}  // namespace shell
