// Files written side by side and made durable together, for an unpack that answers only when
// everything it wrote is on disk.
//
// Durability is batched instead of paid entry by entry: an fsync of each file before the
// next one is written waits for the device once per file, about ten times the unpack
// itself. Here a written file starts its write-back at once and goes, still open, to a few
// sync threads that fsync and close it while later entries are written; fsyncs running side
// by side share the device's cache flushes. The folders, which hold the new names, are
// synced at the end, and the unpack answers only when all of it is on disk, so the staging
// folder is never renamed into place over bytes still in the cache. Not one `syncfs()`
// instead: it would also wait for every other program's writes to the same filesystem and
// could answer their errors as ours. Files stay open until synced, so a write-back error
// cannot be lost with an evicted inode; at most kMaxWaiting wait at a time.
//
// Threads: the owner (the unpack) makes it, calls finish() and destroys it on one thread;
// add_file, add_folder and failure may be called from any thread (the extracting ones). The
// sync threads are the object's own and end with it.
#pragma once

#include <cstddef>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "util/result.h"
#include "util/unique_fd.h"
#include "util/worker_pool.h"

namespace archive {

class DurableWrites {
 public:
  DurableWrites();
  // Files still waiting are closed unsynced: the unpack has failed, the staging folder goes.
  ~DurableWrites();
  DurableWrites(const DurableWrites&) = delete;
  DurableWrites& operator=(const DurableWrites&) = delete;

  // The system's refusal when not one sync thread could start: nothing may be added then.
  std::optional<std::string> start_failure() const;

  // A file written in full; waits while the sync threads are kMaxWaiting files behind.
  void add_file(util::UniqueFd file);
  // A folder whose names must be made durable too (synced by finish()).
  void add_folder(const std::filesystem::path& folder);

  // The first failed sync so far.
  std::error_code failure() const;

  // Waits for every file, then syncs the folders; the first failure.
  util::Status finish();

 private:
  static constexpr unsigned kSyncThreads = 8;
  static constexpr std::size_t kMaxWaiting = 64;

  void enqueue(util::UniqueFd fd);
  void work();

  mutable std::mutex mutex_;
  std::condition_variable work_, room_, idle_;
  std::deque<util::UniqueFd> waiting_;
  std::size_t busy_ = 0;
  bool stopping_ = false;
  std::error_code error_;
  std::set<std::filesystem::path> folders_;
  util::WorkerPool threads_;
};

}  // namespace archive
