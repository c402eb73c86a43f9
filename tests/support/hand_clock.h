// A steady clock that moves only when the test steps it, and counts its readings, so that a
// test can wait until the code under test has looked at it again. Any thread may read it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

namespace testkit {

class HandClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;

  time_point now() {
    ++reads_;
    return start_ + std::chrono::milliseconds(offset_ms_.load());
  }
  void step(std::chrono::milliseconds by) { offset_ms_ += by.count(); }
  // Reads it, for a config's clock; the clock must outlive every reader.
  std::function<time_point()> function() {
    return [this] { return now(); };
  }

  // Waits until the clock has been read `count` more times from now; false after 10 s.
  bool wait_reads(std::uint64_t count) {
    const std::uint64_t want = reads_.load() + count;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (reads_.load() < want) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

 private:
  const time_point start_ = std::chrono::steady_clock::now();
  std::atomic<std::int64_t> offset_ms_{0};
  std::atomic<std::uint64_t> reads_{0};
};

}  // namespace testkit
