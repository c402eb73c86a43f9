/*
 * Caches a single tag's readiness answer under a mutex: lookup() hands out the current generation,
 * and store() keeps an answer only while that generation stands, since clear() raises it.
 */
#include "versions/ready_cache.h"

namespace versions {

ReadyCache::Lookup ReadyCache::lookup(std::string_view tag) const {
  std::lock_guard lock(mutex_);
  Lookup found{std::nullopt, generation_};
  if (entry_ && entry_->tag == tag) found.ready = entry_->ready;
  return found;
}

void ReadyCache::store(std::uint64_t generation, std::string_view tag, bool ready) {
  std::lock_guard lock(mutex_);
  // Any earlier entry is replaced, whatever its tag.
  if (generation == generation_) entry_ = Entry{std::string(tag), ready};
}

void ReadyCache::clear() {
  std::lock_guard lock(mutex_);
  entry_.reset();
  ++generation_;
}

std::optional<ReadyCache::Entry> ReadyCache::entry() const {
  std::lock_guard lock(mutex_);
  return entry_;
}

std::uint64_t ReadyCache::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

}  // namespace versions
