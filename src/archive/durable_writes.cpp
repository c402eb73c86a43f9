/*
 * Makes a batch of written files and folders durable with a fixed set of sync threads. add_file
 * and finish feed open descriptors into one bounded queue under a single mutex. Each work() thread
 * takes one descriptor, fsyncs and closes it outside the lock, and only the first error is kept.
 * finish queues the collected folders last, then waits until the queue is empty and no sync is in
 * flight.
 */
#include "archive/durable_writes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "util/atomic_write.h"
#include "util/system_error.h"

namespace fs = std::filesystem;

namespace archive {

using util::last_error;

namespace {

}  // namespace

DurableWrites::DurableWrites() {
  threads_.start(kSyncThreads, [this](unsigned) { work(); });
}

DurableWrites::~DurableWrites() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  threads_.join();
}

std::optional<std::string> DurableWrites::start_failure() const {
  // An empty pool means no thread started, so the pool's own start failure is the answer.
  if (threads_.size() == 0) return threads_.start_failure();
  return std::nullopt;
}

void DurableWrites::add_file(util::UniqueFd file) {
#ifdef __linux__
  ::sync_file_range(file.get(), 0, 0, SYNC_FILE_RANGE_WRITE);  // only a head start: fsync decides
#endif
  enqueue(std::move(file));
}

void DurableWrites::add_folder(const fs::path& folder) {
  std::lock_guard lock(mutex_);
  folders_.insert(folder);
}

std::error_code DurableWrites::failure() const {
  std::lock_guard lock(mutex_);
  return error_;
}

util::Status DurableWrites::finish() {
  std::set<fs::path> folders;
  {
    std::lock_guard lock(mutex_);
    // The set is taken out under the lock, so the folders are opened without holding it.
    folders.swap(folders_);
  }
  for (const fs::path& folder : folders) {
    util::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return util::error(util::ErrorKind::Io, util::file_error(folder, last_error()));
    enqueue(std::move(fd));
  }
  std::unique_lock lock(mutex_);
  // This returns only once nothing is queued and no sync is running, so every add_file must come
  // before finish.
  idle_.wait(lock, [&] { return waiting_.empty() && busy_ == 0; });
  if (error_) return util::error(util::ErrorKind::Io, error_.message());
  return {};
}

void DurableWrites::enqueue(util::UniqueFd fd) {
  std::unique_lock lock(mutex_);
  room_.wait(lock, [&] { return waiting_.size() < kMaxWaiting; });
  waiting_.push_back(std::move(fd));
  work_.notify_one();
}

void DurableWrites::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
    // Stopping is checked before the queue, so files still waiting at destruction are never
    // synced.
    if (stopping_) return;
    util::UniqueFd file = std::move(waiting_.front());
    waiting_.pop_front();
    // busy_ rises before the lock is released, so finish cannot see an empty queue while this sync
    // still runs.
    ++busy_;
    room_.notify_one();
    lock.unlock();
    std::error_code ec;
    // An error that close reports counts as well as one from fsync.
    if (::fsync(file.get()) != 0 || ::close(file.release()) != 0) ec = last_error();
    lock.lock();
    --busy_;
    if (ec && !error_) error_ = ec;
    if (waiting_.empty() && busy_ == 0) idle_.notify_all();
  }
}

}  // namespace archive
