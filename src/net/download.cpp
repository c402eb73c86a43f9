#include "net/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "net/installer_client.h"
#include "util/atomic_write.h"
#include "util/digest.h"
#include "util/number_text.h"
#include "util/regular_file.h"
#include "util/unique_fd.h"
#include "util/worker_pool.h"
#include "util/write_all.h"

namespace fs = std::filesystem;
using namespace std::chrono;

namespace net {

namespace {

constexpr size_t kPiece = 64 * 1024;

std::string sys_text(int err) { return std::error_code(err, std::generic_category()).message(); }

util::Error path_error(const fs::path& p, int err) {
  return util::error(util::ErrorKind::Io, p.string() + ": " + sys_text(err));
}

util::Error bad_download(std::string text) {
  return util::error(util::ErrorKind::Network, std::move(text));
}

bool is_cancel(const util::Error& e) {
  return e.kind == util::ErrorKind::Cancelled;
}

const char* digest_name(util::DigestKind kind) {
  return kind == util::DigestKind::Sha256 ? "sha256" : "sha1";
}

// The state of one run, lent to its workers.
struct Run {
  Run(const std::vector<const DownloadItem*>& i, progress::Reporter& r, bool f)
      : items(i), reporter(r), fail_fast(f) {}
  const std::vector<const DownloadItem*>& items;
  progress::Reporter& reporter;
  const bool fail_fast;

  std::atomic<size_t> next{0};
  std::atomic<std::uint64_t> files_done{0};
  std::atomic<std::uint64_t> bytes_done{0};
  std::atomic<std::uint64_t> copied{0};
  std::atomic<std::uint64_t> failed{0};
  std::mutex error_mutex;
  std::optional<util::Error> first_error;

  std::mutex done_mutex;
  std::condition_variable done_cv;
  unsigned running = 0;

  bool cancelled() const { return reporter.is_cancelled(); }
  bool stopped_by_error() {
    if (!fail_fast) return false;
    std::lock_guard lock(error_mutex);
    return first_error.has_value();
  }
  void record_error(const util::Error& error) {
    std::lock_guard lock(error_mutex);
    if (!first_error) first_error = error;
  }
};

bool make_parents(const fs::path& path, util::Error& error) {
  std::error_code ec;
  const fs::path parent = path.parent_path();
  if (parent.empty()) return true;
  fs::create_directories(parent, ec);
  if (ec) {
    error = util::error(util::ErrorKind::Io, parent.string() + ": " + ec.message());
    return false;
  }
  return true;
}

// What one try ended with.
struct TryOutcome {
  bool ok = false;
  bool final = false;  // no further try
  std::optional<util::Error> error;
};

// Writes the body into the partial file through a 64 KiB buffer, hashing on the way.
class PartialSink {
 public:
  PartialSink(const DownloadItem& item, Run& run)
      : item_(item), run_(run), digest_(item.digest_kind()) {}
  ~PartialSink() { discard(); }

  // Creates the parents and the partial file; false ends the item.
  bool open(util::Error& error) {
    if (!make_parents(item_.path, error)) return false;
    partial_ = util::partial_path(item_.path);
    fd_ = util::create_partial(partial_);
    if (!fd_) {
      error = path_error(partial_, errno);
      return false;
    }
    buffer_.reserve(kPiece);
    return true;
  }

  // One piece of the body; false stops the transfer with `error` set.
  bool write(std::string_view piece, util::Error& error) {
    digest_.update(piece);
    written_ += piece.size();
    run_.bytes_done += piece.size();
    if (item_.size && written_ > *item_.size) {  // already too long: no need to read on
      error = size_error();
      return false;
    }
    if (!item_.size && written_ > item_.unsized_limit) {
      error = bad_download("размер больше " + std::to_string(item_.unsized_limit) +
                           " байт, а источник не назвал размер");
      return false;
    }
    while (!piece.empty()) {
      const size_t take = std::min(piece.size(), kPiece - buffer_.size());
      buffer_.append(piece.substr(0, take));
      piece.remove_prefix(take);
      if (buffer_.size() == kPiece && !flush(error)) return false;
    }
    return true;
  }

  // Closes and checks the file; on success it is renamed over the destination.
  TryOutcome finish() {
    TryOutcome out;
    util::Error error;
    if (!flush(error)) return failed(std::move(error));
    if (::close(fd_.release()) != 0) return failed(path_error(partial_, errno));
    if (item_.size && written_ != *item_.size) return failed(size_error());
    const std::string digest = digest_.hex();
    if (digest != item_.digest()) {
      const char* name = digest_name(item_.digest_kind());
      return failed(bad_download(std::string(name) + " " + digest + ", ждали " + item_.digest()));
    }
    if (std::error_code ec = util::rename_with_retry(partial_, item_.path)) {
      // The bytes stay counted and the partial file stays, as after any final failure.
      kept_ = true;
      out.final = true;
      out.error = util::error(util::ErrorKind::Io, util::file_error(item_.path, ec));
      return out;
    }
    kept_ = true;
    out.ok = true;
    return out;
  }

  // Removes the partial file and takes this try's bytes off the run's count.
  void discard() {
    if (kept_ || partial_.empty()) return;
    kept_ = true;
    fd_.reset();
    std::error_code ec;
    fs::remove(partial_, ec);
    run_.bytes_done -= written_;
  }

 private:
  static TryOutcome failed(util::Error error) {
    TryOutcome out;
    out.error = std::move(error);
    return out;
  }
  util::Error size_error() const {
    return bad_download("размер " + std::to_string(written_) + " байт, ждали " +
                        std::to_string(*item_.size));
  }
  bool flush(util::Error& error) {
    if (auto ec = util::write_all(fd_.get(), buffer_)) {
      error = path_error(partial_, ec.value());
      return false;
    }
    buffer_.clear();
    return true;
  }

  const DownloadItem& item_;
  Run& run_;
  util::Digest digest_;
  fs::path partial_;
  util::UniqueFd fd_;
  std::string buffer_;
  std::uint64_t written_ = 0;
  bool kept_ = false;
};

// Whether the file at `path` is a regular file (a link there is not) with the item's digest;
// `stop` ends the read early, with false.
bool in_place(const DownloadItem& item, const fs::path& path, const std::function<bool()>& stop,
              const util::ReadBytes& read = {}) {
  util::FileDigestOptions options;
  options.follow_links = false;
  options.stop = stop;
  options.read = read;
  return util::file_digest(item.digest_kind(), path, options) == item.digest();
}

enum class Linked { placed, wrong, failed };

// Hard-links the twin's file to <path>.partial and renames it into place once its digest is
// checked. The link is made to the file a twin link names (folders shared between launchers
// hold relative links, which would not resolve from here).
Linked link_twin(const DownloadItem& item, const fs::path& partial, Run& run) {
  if (::linkat(AT_FDCWD, item.reuse_from->c_str(), AT_FDCWD, partial.c_str(), AT_SYMLINK_FOLLOW) != 0)
    return Linked::failed;
  std::error_code ec;
  if (!in_place(item, partial, [&run] { return run.cancelled(); })) {
    fs::remove(partial, ec);
    return Linked::wrong;
  }
  if (util::rename_with_retry(partial, item.path)) {
    fs::remove(partial, ec);
    return Linked::wrong;
  }
  run.bytes_done += item.size.value_or(0);
  return Linked::placed;
}

// Copies the twin through a partial file that is checked like a download.
bool copy_twin(const DownloadItem& item, Run& run) {
  util::UniqueFd from = util::open_regular(*item.reuse_from);
  if (!from) return false;
  PartialSink sink(item, run);
  util::Error error;
  if (!sink.open(error)) return false;
  std::unique_ptr<char[]> buffer(new char[kPiece]);
  for (;;) {
    if (run.cancelled()) return false;
    const ssize_t n = ::read(from.get(), buffer.get(), kPiece);
    if (n < 0) return false;
    if (n == 0) break;
    if (!sink.write(std::string_view(buffer.get(), static_cast<size_t>(n)), error)) return false;
  }
  return sink.finish().ok;
}

// Takes the item from its twin in another Minecraft folder when that is a regular file (links
// followed) with the right digest: hard-linked, else copied. False when it cannot be.
bool reuse(const DownloadItem& item, Run& run) {
  if (!item.reuse_from) return false;
  struct stat st{};
  if (::stat(item.reuse_from->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  util::Error ignored;
  if (!make_parents(item.path, ignored)) return false;
  const fs::path partial = util::partial_path(item.path);
  std::error_code ec;
  fs::remove(partial, ec);
  switch (link_twin(item, partial, run)) {
    case Linked::placed: return true;
    case Linked::wrong: return false;
    case Linked::failed: return copy_twin(item, run);
  }
  return false;
}

TryOutcome download_try(const DownloadItem& item, Run& run) {
  PartialSink sink(item, run);
  TryOutcome out;
  bool opened = false;
  auto end_with = [&out](util::Error error, bool final) {
    out.error = std::move(error);
    out.final = final;
    return false;
  };
  BodySink body;
  body.on_head = [&](const Response& head) {
    if (head.is_error_status()) return end_with(bad_download(status_error(head.status)), false);
    util::Error error;
    if (!sink.open(error)) return end_with(std::move(error), true);
    opened = true;
    if (run.cancelled()) return end_with(util::cancelled(), true);
    return true;
  };
  body.on_data = [&](std::string_view piece) {
    util::Error error;
    if (!sink.write(piece, error)) return end_with(std::move(error), false);
    if (run.cancelled()) return end_with(util::cancelled(), true);
    return true;
  };
  auto response = stream(http_client(), build_get(item.url, [&run] { return run.cancelled(); }), body);
  if (!response) {
    const bool cancel = run.cancelled() || response.kind() == util::ErrorKind::Cancelled;
    end_with(cancel ? util::cancelled() : std::move(response).take_error(), cancel);
    return out;
  }
  if (out.error) return out;  // stopped by a check above; the sink cleans up
  if (!opened) {
    end_with(bad_download("пустой ответ"), false);
    return out;
  }
  return sink.finish();
}

// Brings one item into place; its error, or nothing on success.
std::optional<util::Error> fetch_item(const DownloadItem& item, Run& run) {
  util::Error last;
  for (int tries = 0; tries < 3; ++tries) {
    if (tries > 0 && !sleep_unless_cancelled(retry_pause(tries), [&run] { return run.cancelled(); }))
      return util::cancelled();
    TryOutcome t = download_try(item, run);
    if (t.ok) return std::nullopt;
    if (is_cancel(*t.error) || t.final) return std::move(*t.error);
    last = std::move(*t.error);
  }
  return util::error(last.kind, item.url + ": " + last.message);
}

void download_worker(Run& run) {
  for (;;) {
    const size_t index = run.next.fetch_add(1);
    if (index >= run.items.size()) break;
    if (run.cancelled() || run.stopped_by_error()) break;
    const DownloadItem& item = *run.items[index];
    if (reuse(item, run)) {
      run.copied += 1;
      run.files_done += 1;
      continue;
    }
    std::optional<util::Error> error;
    try {
      error = fetch_item(item, run);
    } catch (const std::exception& e) {
      error = util::error(util::ErrorKind::Failed, item.url + ": " + e.what());
    }
    run.files_done += 1;
    if (error && !is_cancel(*error)) {
      run.failed += 1;
      run.record_error(*error);
    }
  }
  std::lock_guard lock(run.done_mutex);
  run.running -= 1;
  run.done_cv.notify_all();
}

std::string progress_detail(std::uint64_t files, size_t kept, std::uint64_t shown,
                            std::uint64_t total, std::uint64_t speed) {
  return std::to_string(files) + " из " + std::to_string(kept) + " файлов · " + human_size(shown) +
         " / " + human_size(total) + " · " + human_size(speed) + "/с";
}

// The items whose destinations must be fetched, in list order. Every file in place is read
// for its digest, on as many threads as the run has workers or the computer cores; the check
// ends before the next block once the task is cancelled (then nothing is answered).
std::optional<std::vector<const DownloadItem*>> select_missing(const std::vector<const DownloadItem*>& items,
                                                               unsigned jobs, progress::Reporter& reporter,
                                                               const util::ReadBytes& read) {
  std::vector<char> missing(items.size(), 0);
  std::atomic<size_t> next{0};
  const auto stop = [&reporter] { return reporter.is_cancelled(); };
  const auto check = [&](unsigned) {
    for (size_t i; (i = next.fetch_add(1)) < items.size();) {
      if (stop()) return;
      missing[i] = !in_place(*items[i], items[i]->path, stop, read);
    }
  };
  const unsigned threads =
      static_cast<unsigned>(std::min<size_t>(std::max({jobs, std::thread::hardware_concurrency(), 1u}), items.size()));
  util::WorkerPool pool;
  if (threads <= 1 || pool.start(threads, check) == 0) check(0);  // also when no thread may start
  pool.join();
  if (reporter.is_cancelled()) return std::nullopt;
  std::vector<const DownloadItem*> kept;
  for (size_t i = 0; i < items.size(); ++i)
    if (missing[i]) kept.push_back(items[i]);
  return kept;
}

}  // namespace

bool needs_download(const DownloadItem& item) { return !in_place(item, item.path, {}); }

util::Result<DownloadSummary> download_all(const std::vector<DownloadItem>& items, unsigned jobs,
                                           std::string_view stage, std::string_view title,
                                           progress::Reporter& reporter, bool fail_fast,
                                           const util::ReadBytes& read_in_place) {
  using progress::ProgressEvent;
  reporter.report(ProgressEvent::from_strs(stage, title, "Проверка файлов…", std::nullopt));

  std::vector<const DownloadItem*> unique;
  std::set<fs::path> destinations;
  for (const DownloadItem& item : items) {
    // Two items for one destination would race on its partial file: the first one counts.
    if (destinations.insert(item.path).second) unique.push_back(&item);
  }
  auto selected = select_missing(unique, jobs, reporter, read_in_place);
  if (!selected) return util::cancelled();
  const std::vector<const DownloadItem*>& kept = *selected;
  std::uint64_t total = 0;
  for (const DownloadItem* item : kept) total += item->size.value_or(0);
  if (kept.empty()) {
    reporter.report(ProgressEvent::from_strs(stage, title, "Всё уже на месте", 1.0));
    return DownloadSummary{};
  }

  Run run(kept, reporter, fail_fast);
  const auto start = steady_clock::now();
  const unsigned workers = static_cast<unsigned>(std::min<size_t>(std::max(jobs, 1u), kept.size()));
  run.running = workers;
  util::WorkerPool threads;
  const unsigned started = threads.start(workers, [&run](unsigned) { download_worker(run); });
  if (started == 0)
    return util::error(util::ErrorKind::Failed, util::thread_start_text(threads.start_failure()));
  if (started < workers) {
    std::lock_guard lock(run.done_mutex);
    run.running -= workers - started;
  }

  for (;;) {
    bool finished;
    {
      std::unique_lock lock(run.done_mutex);
      finished = run.done_cv.wait_for(lock, 100ms, [&] { return run.running == 0; });
    }
    const std::uint64_t files = run.files_done.load();
    const std::uint64_t shown = std::min<std::uint64_t>(run.bytes_done.load(), total);
    double fraction = total > 0 ? double(shown) / double(total) : double(files) / double(kept.size());
    fraction = std::min(fraction, 0.999);
    const double secs = std::max(duration<double>(steady_clock::now() - start).count(), 0.1);
    const double rate = double(shown) / secs;
    const std::uint64_t speed = rate >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(rate);
    reporter.report(ProgressEvent::from_strs(stage, title, progress_detail(files, kept.size(), shown, total, speed),
                                             fraction));
    if (finished) break;
  }
  threads.join();

  if (reporter.is_cancelled()) return util::cancelled();
  if (fail_fast && run.first_error) return *run.first_error;
  reporter.report(ProgressEvent::from_strs(stage, title, "Готово", 1.0));
  DownloadSummary summary;
  if (run.first_error) summary.first_error = run.first_error->message;
  summary.copied = run.copied;
  summary.failed = run.failed;
  summary.downloaded = run.files_done - run.copied - run.failed;
  return summary;
}

std::string human_size(std::uint64_t n) {
  if (n < 1024) return std::to_string(n) + " Б";
  static const char* units[] = {"КБ", "МБ", "ГБ"};
  double value = double(n) / 1024.0;
  int unit = 0;
  while (value >= 1024.0 && unit < 2) {
    value /= 1024.0;
    ++unit;
  }
  return util::fixed_point(value, 1) + " " + units[unit];
}

}  // namespace net
