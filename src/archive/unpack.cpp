#include "archive/unpack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "archive/durable_writes.h"
#include "archive/zip_directory.h"
#include "util/atomic_write.h"
#include "util/safe_path.h"
#include "util/unique_fd.h"
#include "util/worker_pool.h"
#include "util/write_all.h"
#include "util/system_error.h"

namespace fs = std::filesystem;
using util::ErrorKind;

namespace archive {

using util::last_error;

namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr std::uint16_t kUnixMode = 0170000;
constexpr std::uint16_t kLinkMode = 0120000;

util::Error io_error(const std::error_code& ec) { return util::error(ErrorKind::Io, ec.message()); }
util::Error io_error(const fs::path& path, const std::error_code& ec) {
  return util::error(ErrorKind::Io, util::file_error(path, ec));
}
util::Error refused(const char* text) { return util::error(ErrorKind::BadInput, text); }

// The reader's failures as one short sentence; its system errors keep the system's text.
std::string reader_text(const zip_error_t* error) {
  if (zip_error_system_type(error) == ZIP_ET_SYS && zip_error_code_system(error) != 0) {
    return std::error_code(zip_error_code_system(error), std::system_category()).message();
  }
  switch (zip_error_code_zip(error)) {
    case ZIP_ER_NOZIP: return "Файл не является ZIP-архивом";
    case ZIP_ER_INCONS: return "Архив повреждён";
    case ZIP_ER_CRC: return "Архив повреждён: не сошлась контрольная сумма файла";
    case ZIP_ER_ZLIB: return "Архив повреждён: сжатые данные не читаются";
    case ZIP_ER_EOF: return "Архив обрезан";
    case ZIP_ER_COMPNOTSUPP: return "Архив сжат неподдерживаемым способом";
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD: return "Архив зашифрован";
    case ZIP_ER_MEMORY: return "Не хватает памяти для распаковки";
    case ZIP_ER_MULTIDISK: return "Многотомные архивы не поддерживаются";
    default: return std::string("Ошибка чтения архива: ") + zip_error_strerror(const_cast<zip_error_t*>(error));
  }
}

std::string reader_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = reader_text(&error);
  zip_error_fini(&error);
  return text;
}

struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Path components the way the unpacking walks them: "" and "." parts are not components.
std::vector<std::string_view> components(std::string_view name) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

// The stored bytes must show no NUL, and must be what the reader names the entry.
bool stored_name_agrees(const StoredName& stored, std::string_view reader_name) {
  const auto has_nul = [](std::string_view s) { return s.find('\0') != std::string_view::npos; };
  if (has_nul(stored.name) || (stored.unicode_name && has_nul(*stored.unicode_name))) return false;
  return reader_name == stored.name || (stored.unicode_name && reader_name == *stored.unicode_name);
}

}  // namespace

struct CheckedArchive::Reader {
  fs::path path;
  util::UniqueFd fd;  // the open file every reader of it goes through
  std::unique_ptr<zip_t, ZipCloser> zip;
};

CheckedArchive::CheckedArchive(std::unique_ptr<Reader> reader, std::vector<CheckedEntry> entries)
    : reader_(std::move(reader)), entries_(std::move(entries)) {}
CheckedArchive::CheckedArchive(CheckedArchive&&) noexcept = default;
CheckedArchive& CheckedArchive::operator=(CheckedArchive&&) noexcept = default;
CheckedArchive::~CheckedArchive() = default;

bool is_enclosed_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos || name.empty() || name.front() == '/') return false;
  std::int64_t depth = 0;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return true;
}

std::string common_top_folder(const std::vector<CheckedEntry>& entries) {
  if (entries.empty()) return {};
  std::string_view top;
  bool deeper = false;
  for (const CheckedEntry& entry : entries) {
    const auto parts = components(entry.name);
    if (parts.empty()) return {};
    if (&entry == &entries.front()) top = parts.front();
    if (parts.front() != top) return {};
    if (parts.size() >= 2) deeper = true;
  }
  return deeper ? std::string(top) : std::string();
}

namespace {

// The archive read with pread on one shared descriptor, so that several readers can go
// over the same open file side by side, each at its own place. The reader asks for small
// pieces, so they come out of a read-ahead buffer.
class FileSource {
 public:
  FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size), ahead_(kReadAhead) { zip_error_init(&error_); }
  ~FileSource() { zip_error_fini(&error_); }

  static zip_int64_t call(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    return static_cast<FileSource*>(state)->handle(data, length, command);
  }

 private:
  static constexpr size_t kReadAhead = 256 * 1024;

  zip_int64_t handle(void* data, zip_uint64_t length, zip_source_cmd_t command) {
    switch (command) {
      case ZIP_SOURCE_OPEN: offset_ = 0; return 0;
      case ZIP_SOURCE_READ: return read(static_cast<char*>(data), length);
      case ZIP_SOURCE_CLOSE: return 0;
      case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = size_;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR: return zip_error_to_data(&error_, data, length);
      case ZIP_SOURCE_SEEK: {
        const zip_int64_t at = zip_source_seek_compute_offset(offset_, size_, data, length, &error_);
        if (at < 0) return -1;
        offset_ = static_cast<std::uint64_t>(at);
        return 0;
      }
      case ZIP_SOURCE_TELL: return static_cast<zip_int64_t>(offset_);
      case ZIP_SOURCE_ACCEPT_EMPTY: return 0;  // an empty file is no archive
      case ZIP_SOURCE_FREE: delete this; return 0;
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                              ZIP_SOURCE_ACCEPT_EMPTY, ZIP_SOURCE_FREE, ZIP_SOURCE_SUPPORTS, -1);
      default: zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
  }

  // Fills `out` up to `length` bytes or to the end of the file.
  zip_int64_t read(char* out, zip_uint64_t length) {
    length = std::min<std::uint64_t>(length, size_ - std::min(offset_, size_));
    zip_uint64_t done = 0;
    while (done < length) {
      if (offset_ < ahead_at_ || offset_ >= ahead_at_ + ahead_size_) {
        if (!fill()) return -1;
        if (ahead_size_ == 0) break;  // the file ended early
      }
      const size_t from = static_cast<size_t>(offset_ - ahead_at_);
      const size_t n = std::min<std::uint64_t>(length - done, ahead_size_ - from);
      std::memcpy(out + done, ahead_.data() + from, n);
      done += n;
      offset_ += n;
    }
    return static_cast<zip_int64_t>(done);
  }

  bool fill() {
    ahead_at_ = offset_;
    ahead_size_ = 0;
    for (;;) {
      const ssize_t got = ::pread(fd_, ahead_.data(), ahead_.size(), static_cast<off_t>(offset_));
      if (got >= 0) {
        ahead_size_ = static_cast<size_t>(got);
        return true;
      }
      if (errno != EINTR) {
        zip_error_set(&error_, ZIP_ER_READ, errno);
        return false;
      }
    }
  }

  const int fd_;
  const std::uint64_t size_;
  std::uint64_t offset_ = 0;
  std::vector<char> ahead_;
  std::uint64_t ahead_at_ = 0;
  size_t ahead_size_ = 0;
  zip_error_t error_;
};

// A reader over the open archive `fd`. Errors: "<archive>: <text>".
util::Result<std::unique_ptr<zip_t, ZipCloser>> open_zip(int fd, const fs::path& archive) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return io_error(archive, last_error());
  auto* state = new FileSource(fd, static_cast<std::uint64_t>(st.st_size));
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_function_create(&FileSource::call, state, &error);  // owns `state` from here
  if (!source) delete state;
  zip_t* zip = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  if (!zip) {
    if (source) zip_source_free(source);
    std::string text = reader_text(&error);
    zip_error_fini(&error);
    return util::error(ErrorKind::BadInput, archive.string() + ": " + text);
  }
  zip_error_fini(&error);
  return std::unique_ptr<zip_t, ZipCloser>(zip);
}

util::Result<std::unique_ptr<CheckedArchive::Reader>> open_reader(const fs::path& archive) {
  auto reader = std::make_unique<CheckedArchive::Reader>();
  reader->path = archive;
  reader->fd.reset(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  if (!reader->fd) return io_error(archive, last_error());
  auto zip = open_zip(reader->fd.get(), archive);
  if (!zip) return std::move(zip).take_error();
  reader->zip = std::move(zip).value();
  return reader;
}

std::optional<std::vector<StoredName>> stored_names(int fd, std::uint64_t expected) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return read_stored_names(static_cast<std::uint64_t>(st.st_size), [fd](std::uint64_t at, void* out, size_t n) {
    auto* p = static_cast<char*>(out);
    while (n > 0) {
      const ssize_t got = ::pread(fd, p, n, static_cast<off_t>(at));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      p += got;
      n -= static_cast<size_t>(got);
      at += static_cast<std::uint64_t>(got);
    }
    return true;
  }, expected);
}

// One entry's declarations, checked in the order the refusals are documented.
util::Result<CheckedEntry> check_entry(zip_t* zip, std::uint64_t index, const StoredName& stored) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(zip, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
    return util::error(ErrorKind::BadInput, reader_text(zip_get_error(zip)));
  }
  const char* raw = zip_get_name(zip, index, ZIP_FL_ENC_RAW);
  const char* name = zip_get_name(zip, index, ZIP_FL_ENC_GUESS);
  if (!raw || !name || !stored_name_agrees(stored, raw) || !is_enclosed_name(name)) {
    return refused(kUnsafeEntryText);
  }
  if (auto safe = util::is_safe_relative_path(name); !safe) {
    return util::error(ErrorKind::BadInput, safe.error());
  }
  CheckedEntry entry{index, name, st.size, std::nullopt};
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(zip, index, 0, &system, &attributes) == 0 &&
      (system == ZIP_OPSYS_UNIX || system == ZIP_OPSYS_OS_X)) {
    entry.unix_mode = attributes >> 16;
    if ((*entry.unix_mode & kUnixMode) == kLinkMode) return refused(kLinkEntryText);
  }
  if (entry.size > kMaxEntrySize) return refused(kEntryTooLargeText);
  return entry;
}

}  // namespace

util::Result<CheckedArchive> check_archive(const fs::path& archive) {
  auto reader = open_reader(archive);
  if (!reader) return std::move(reader).take_error();
  zip_t* zip = (*reader)->zip.get();
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  if (count < 0) return util::error(ErrorKind::BadInput, archive.string() + ": " + reader_text(ZIP_ER_INCONS));
  const auto n = static_cast<std::uint64_t>(count);
  if (n > kMaxArchiveEntries) return refused(kTooManyEntriesText);

  const auto stored = stored_names((*reader)->fd.get(), n);
  if (!stored) return refused(kUnsafeEntryText);
  std::vector<CheckedEntry> entries;
  entries.reserve(n);
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    auto entry = check_entry(zip, i, (*stored)[i]);
    if (!entry) return std::move(entry).take_error();
    if (__builtin_add_overflow(total, entry->size, &total)) return refused(kSizeOverflowText);
    if (total > kMaxUnpackedSize) return refused(kUnpackedTooLargeText);
    entries.push_back(std::move(entry).value());
  }
  return CheckedArchive(std::move(reader).value(), std::move(entries));
}

namespace {

// Refuses an existing link anywhere on the way from the root to the destination.
util::Status refuse_links_on_the_way(const fs::path& root, const std::vector<std::string_view>& parts) {
  fs::path path = root;
  for (std::string_view part : parts) {
    path /= part;
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return {};  // nothing deeper exists either
      return io_error(last_error());
    }
    if (S_ISLNK(st.st_mode)) return refused(kThroughLinkText);
  }
  return {};
}

// One file entry's bytes into `out`, bounded by its declared size while written; the reader
// checks the CRC-32 at the end.
util::Status copy_bytes(zip_t* zip, const CheckedEntry& entry, int out, std::vector<char>& buffer,
                        const progress::Reporter& reporter) {
  if (reporter.is_cancelled()) return util::cancelled();
  std::unique_ptr<zip_file_t, ZipFileCloser> in(zip_fopen_index(zip, entry.index, 0));
  if (!in) return util::error(ErrorKind::BadInput, reader_text(zip_get_error(zip)));
  std::uint64_t written = 0;
  for (;;) {
    const zip_int64_t n = zip_fread(in.get(), buffer.data(), buffer.size());
    if (n < 0) return util::error(ErrorKind::BadInput, reader_text(zip_file_get_error(in.get())));
    if (n == 0) {
      if (written != entry.size) return refused(kEntrySizeMismatchText);
      return {};
    }
    written += static_cast<std::uint64_t>(n);
    if (written > kMaxEntrySize || written > entry.size) return refused(kEntryOverrunText);
    if (auto ec = util::write_all(out, std::string_view(buffer.data(), static_cast<size_t>(n)))) return io_error(ec);
    if (reporter.is_cancelled()) return util::cancelled();
  }
}

// One file entry: "<dest>.partial", bounded while written, then renamed over `dest`. Answers
// the file still open, for its mode and its sync. On failure the caller removes the partial
// file.
util::Result<util::UniqueFd> extract_entry(zip_t* zip, const CheckedEntry& entry, const fs::path& partial,
                                           const fs::path& dest, std::vector<char>& buffer,
                                           const progress::Reporter& reporter) {
  util::UniqueFd out = util::create_partial(partial);
  if (!out) return io_error(last_error());
  if (auto copied = copy_bytes(zip, entry, out.get(), buffer, reporter); !copied) return std::move(copied).take_error();
  if (auto ec = util::rename_with_retry(partial, dest)) return io_error(ec);
  return out;
}

// Top-level "horizon-*" programs are always executable; other files take their stored bits.
std::optional<mode_t> mode_for(const CheckedEntry& entry, bool at_root, std::string_view file_name) {
  const mode_t stored = entry.unix_mode ? (*entry.unix_mode & 0777) : 0;
  if (at_root && file_name.starts_with("horizon-")) return stored ? (stored | 0755) : 0755;
  if (stored) return stored;
  return std::nullopt;
}

util::Result<fs::path> unpacking_root(const fs::path& staging) {
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) return io_error(ec);
  struct stat st{};
  if (::lstat(staging.c_str(), &st) != 0) return io_error(last_error());
  if (S_ISLNK(st.st_mode)) return refused(kStagingLinkText);
  fs::path root = fs::canonical(staging, ec);
  if (ec) return io_error(ec);
  return root;
}

// The entry's path components below the root, without the common top folder.
std::vector<std::string_view> target_parts(const CheckedEntry& entry, std::string_view top) {
  auto parts = components(entry.name);
  if (!top.empty() && !parts.empty()) parts.erase(parts.begin());
  return parts;
}

// Notes every folder on the way to an entry (the entry too when it is a folder) for the
// final sync: each holds a new name.
void note_folders(DurableWrites& durable, const fs::path& root, const std::vector<std::string_view>& parts,
                  bool with_last) {
  fs::path folder = root;
  const size_t count = with_last ? parts.size() : parts.size() - 1;
  for (size_t i = 0; i < count; ++i) durable.add_folder(folder /= parts[i]);
}

// What one extracting thread works with.
struct Extractor {
  zip_t* zip = nullptr;
  std::vector<char> buffer = std::vector<char>(kChunk);
};

util::Status unpack_one(Extractor& extractor, const CheckedEntry& entry, const fs::path& root, std::string_view top,
                        DurableWrites& durable, const progress::Reporter& reporter) {
  if (!is_enclosed_name(entry.name)) return refused(kUnsafeEntryText);
  const auto parts = target_parts(entry, top);
  if (parts.empty()) return {};
  if (auto links = refuse_links_on_the_way(root, parts); !links) return links;
  fs::path dest = root;
  for (std::string_view part : parts) dest /= part;
  std::error_code ec;
  if (entry.is_directory()) {
    fs::create_directories(dest, ec);
    if (ec) return io_error(dest, ec);
    note_folders(durable, root, parts, true);
    return {};
  }
  fs::create_directories(dest.parent_path(), ec);
  if (ec) return io_error(ec);
  note_folders(durable, root, parts, false);
  const fs::path partial = util::partial_path(dest);
  auto file = extract_entry(extractor.zip, entry, partial, dest, extractor.buffer, reporter);
  if (!file) {
    fs::remove(partial, ec);
    return std::move(file).take_error();
  }
  // Set on the open file before it is handed over, so that its sync covers the mode too.
  if (auto mode = mode_for(entry, parts.size() == 1, parts.back())) {
    if (::fchmod(file->get(), *mode) != 0) return io_error(dest, last_error());
  }
  durable.add_file(std::move(file).value());
  return {};
}

// Inflating is most of an unpack, so entries are extracted by several threads, each with a
// reader of its own over the same open file. Every reader holds its own copy of the
// archive's directory, so the extra ones share a memory budget and a big archive gets
// fewer of them (one reader for the 100,000 entries of the limit).
constexpr unsigned kMaxExtractors = 4;
constexpr std::uint64_t kExtraReadersBudget = 16 << 20;
constexpr std::uint64_t kReaderBytesPerEntry = 400;  // measured: about 330 with short names

unsigned extractor_count(size_t entries) {
  const std::uint64_t per_reader = std::max<std::uint64_t>(entries, 1) * kReaderBytesPerEntry;
  const std::uint64_t cores = std::max(std::thread::hardware_concurrency(), 1u);
  return static_cast<unsigned>(
      std::min<std::uint64_t>({kMaxExtractors, cores, 1 + kExtraReadersBudget / per_reader, std::max<size_t>(entries, 1)}));
}

// Entries run side by side only when no two of them can meet on one path: two entries for
// one destination, a file whose path is a folder on another entry's way, or the same with a
// file's "<name>.partial", need the archive's order, which then decides what is left. Letter
// case is ignored, for filesystems that ignore it.
bool paths_can_meet(const std::vector<CheckedEntry>& entries, std::string_view top) {
  std::set<std::string> taken;    // every destination, and every file's ".partial" one
  std::set<std::string> files;    // the destinations of files and of their ".partial" forms
  std::set<std::string> folders;  // every folder on the way to an entry
  for (const CheckedEntry& entry : entries) {
    const auto parts = target_parts(entry, top);
    if (parts.empty()) continue;
    std::string path;
    for (std::string_view part : parts) {
      if (!path.empty()) folders.insert(path);
      for (char c : part) path.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
      path.push_back('/');
    }
    if (!taken.insert(path).second) return true;
    if (entry.is_directory()) continue;
    const std::string partial = path.substr(0, path.size() - 1) + ".partial/";  // "a/b/" → "a/b.partial/"
    if (!taken.insert(partial).second) return true;
    files.insert(path);
    files.insert(partial);
  }
  for (const std::string& folder : folders)
    if (files.count(folder)) return true;
  return false;
}

// The entries shared out to the extracting threads in archive order; the first failure in
// time stops them all.
class Extraction {
 public:
  Extraction(const std::vector<CheckedEntry>& entries, const fs::path& root, std::string top, DurableWrites& durable,
             const progress::Reporter& reporter)
      : entries_(entries), root_(root), top_(std::move(top)), durable_(durable), reporter_(reporter) {}

  // Runs on one extracting thread until the entries run out or one failed. Entries are taken
  // in archive order, and those before a failed one still run, so the error answered is the
  // one of the lowest entry that fails, as one pass in order would meet it.
  void work(Extractor& extractor) {
    for (;;) {
      const size_t i = next_.fetch_add(1);
      if (i >= entries_.size() || i > failed_at_.load()) break;
      util::Status status = reporter_.is_cancelled()
                                ? util::Status(util::cancelled())
                                : unpack_one(extractor, entries_[i], root_, top_, durable_, reporter_);
      if (status) {
        if (auto sync = durable_.failure()) status = io_error(sync);
      }
      std::lock_guard lock(mutex_);
      if (!status) {
        if (i < failed_at_) {
          error_ = std::move(status).take_error();
          failed_at_ = i;
        }
        changed_.notify_all();
      } else if (++done_ % 16 == 1 || done_ == entries_.size()) {
        changed_.notify_all();  // a count the progress waits for
      }
    }
    std::lock_guard lock(mutex_);
    --running_;
    changed_.notify_all();
  }

  void started(unsigned threads) { running_ = threads; }
  // Of the threads announced to started(), `count` could not be started after all.
  void not_started(unsigned count) {
    std::lock_guard lock(mutex_);
    running_ -= count;
    changed_.notify_all();
  }

  // Waits until the entries done reach `count` or every thread has ended; the entries done.
  size_t wait_for(size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done_ >= count || running_ == 0; });
    return done_;
  }

  std::optional<util::Error> error() const {
    std::lock_guard lock(mutex_);
    return error_;
  }

 private:
  const std::vector<CheckedEntry>& entries_;
  const fs::path& root_;
  const std::string top_;
  DurableWrites& durable_;
  const progress::Reporter& reporter_;
  std::atomic<size_t> next_{0};
  std::atomic<size_t> failed_at_{SIZE_MAX};  // the lowest entry that failed; written under mutex_
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  size_t done_ = 0;
  unsigned running_ = 0;
  std::optional<util::Error> error_;
};

// Progress after the first entry, every 16 entries and at the last one.
void report_unpacked(progress::Reporter& reporter, size_t done, size_t n) {
  reporter.report(progress::ProgressEvent::from_strs(
      "install", "Установка Horizon", "Распаковка: " + std::to_string(done) + " из " + std::to_string(n),
      double(done) / double(n) * 0.999));
}

size_t next_report(size_t reported, size_t n) { return std::min(reported == 0 ? 1 : reported + 16, n); }

}  // namespace

util::Status unpack_checked(CheckedArchive& archive, const fs::path& staging, progress::Reporter& reporter) {
  auto root = unpacking_root(staging);
  if (!root) return std::move(root).take_error();
  const auto& entries = archive.entries();
  const size_t n = entries.size();
  if (n == 0) return {};
  if (reporter.is_cancelled()) return util::cancelled();
  const std::string top = common_top_folder(entries);

  CheckedArchive::Reader& own = archive.reader();
  unsigned count = extractor_count(n);
  if (count > 1 && paths_can_meet(entries, top)) count = 1;
  std::vector<std::unique_ptr<zip_t, ZipCloser>> more;
  for (unsigned i = 1; i < count; ++i) {
    auto zip = open_zip(own.fd.get(), own.path);
    if (!zip) return std::move(zip).take_error();
    if (zip_get_num_entries(zip->get(), 0) != static_cast<zip_int64_t>(n)) {
      return util::error(ErrorKind::BadInput, own.path.string() + ": " + reader_text(ZIP_ER_INCONS));
    }
    more.push_back(std::move(zip).value());
  }
  std::vector<Extractor> extractors(count);
  extractors[0].zip = own.zip.get();
  for (unsigned i = 1; i < count; ++i) extractors[i].zip = more[i - 1].get();

  DurableWrites durable;
  if (auto refused = durable.start_failure())
    return util::error(util::ErrorKind::Failed, util::thread_start_text(*refused));
  durable.add_folder(*root);
  Extraction extraction(entries, *root, top, durable, reporter);
  extraction.started(count);
  util::WorkerPool threads;
  const unsigned running = threads.start(count, [&](unsigned i) { extraction.work(extractors[i]); });
  if (running == 0)
    return util::error(util::ErrorKind::Failed, util::thread_start_text(threads.start_failure()));
  extraction.not_started(count - running);
  for (size_t reported = 0; reported < n;) {
    const size_t goal = next_report(reported, n);
    const size_t done = extraction.wait_for(goal);
    if (done < goal) break;  // the threads have ended early
    for (; reported < n && next_report(reported, n) <= done; reported = next_report(reported, n)) {
      report_unpacked(reporter, next_report(reported, n), n);
    }
  }
  threads.join();
  if (auto error = extraction.error()) return std::move(*error);
  return durable.finish();
}

util::Status copy_entry(CheckedArchive& archive, const CheckedEntry& entry, int out,
                        const progress::Reporter& reporter) {
  if (entry.is_directory()) return refused(kUnsafeEntryText);
  std::vector<char> buffer(kChunk);
  return copy_bytes(archive.reader().zip.get(), entry, out, buffer, reporter);
}

util::Status unpack_archive(const fs::path& archive, const fs::path& staging, progress::Reporter& reporter) {
  auto checked = check_archive(archive);
  if (!checked) return std::move(checked).take_error();
  return unpack_checked(*checked, staging, reporter);
}

}  // namespace archive
