// The last readiness check of one build. Emptying the cache raises its generation under the
// same lock, so a check that began before the cache was emptied drops its answer.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace versions {

class ReadyCache {
 public:
  struct Entry {
    std::string tag;
    bool ready = false;
  };
  struct Lookup {
    std::optional<bool> ready;    // the cached answer for the tag, if any
    std::uint64_t generation = 0;  // to hand to store()
  };

  Lookup lookup(std::string_view tag) const;
  // Keeps the answer unless the cache was emptied since `generation` was read.
  void store(std::uint64_t generation, std::string_view tag, bool ready);
  void clear();

  std::optional<Entry> entry() const;
  std::uint64_t generation() const;

 private:
  mutable std::mutex mutex_;
  std::optional<Entry> entry_;
  std::uint64_t generation_ = 0;
};

}  // namespace versions
