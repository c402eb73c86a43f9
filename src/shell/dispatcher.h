// Hands work to the GTK main thread: every widget, web view and JavaScript value is touched
// there only. Work posted from any thread runs in the order it was posted.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace shell {

class Dispatcher {
 public:
  // To be made on the thread that runs the GTK main loop.
  Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  bool on_main_thread() const { return std::this_thread::get_id() == main_; }

  // Queues `work` for the main thread; false (and nothing runs) once the loop has ended.
  bool post(std::function<void()> work);

  // Runs `work` on the main thread and waits for its answer; on the main thread itself it runs
  // at once. Nothing when the loop ends before the work ran.
  template <class T>
  std::optional<T> call(std::function<T()> work);

  // Runs `work` on the main thread with a `done` to call once the work is over (at once or
  // later, from the main loop) and waits for that call; false when the loop ends first. On
  // the main thread itself the work runs at once and nothing waits.
  bool call_until_done(std::function<void(std::function<void()> done)> work);

  // The main loop has ended: queued work is dropped, waiting callers get nothing.
  void close();

 private:
  static int drain(void* self);
  bool closed() const;

  const std::thread::id main_;
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;
  bool closed_ = false;
};

template <class T>
std::optional<T> Dispatcher::call(std::function<T()> work) {
  if (on_main_thread()) return closed() ? std::nullopt : std::optional<T>(work());
  auto answer = std::make_shared<std::promise<T>>();
  std::future<T> result = answer->get_future();
  if (!post([answer, work = std::move(work)] { answer->set_value(work()); })) return std::nullopt;
  // The loop may end with this work still queued: look again now and then instead of hanging.
  while (result.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    if (closed()) return std::nullopt;
  }
  return result.get();
}

}  // namespace shell
