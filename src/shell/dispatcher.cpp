#include "shell/dispatcher.h"

#include <glib.h>

namespace shell {

Dispatcher::Dispatcher() : main_(std::this_thread::get_id()) {}

bool Dispatcher::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  queue_.push_back(std::move(work));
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
    if (d.closed()) break;
    work();
  }
  return G_SOURCE_REMOVE;
}

bool Dispatcher::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void Dispatcher::close() {
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(mutex_);
  closed_ = true;
  dropped.swap(queue_);
}

}  // namespace shell
