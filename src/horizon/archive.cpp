/*
 * Checks a ZIP archive with libzip before anything is written, then unpacks it into a staging
 * folder. check_archive opens the file for libzip and keeps a second descriptor for reading the
 * raw central directory. It compares each entry's stored name with libzip's name and refuses
 * unsafe names, links, oversized entries and oversized totals. unpack_checked then walks the
 * checked entries in order and strips one shared top folder. It refuses links already on disk
 * along each path and writes each file through a partial file that is renamed into place.
 */
#include "horizon/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "horizon/zip_directory.h"
#include "util/atomic_write.h"
#include "util/safe_path.h"
#include "util/unique_fd.h"

namespace fs = std::filesystem;
using util::ErrorKind;

namespace horizon {

namespace {

constexpr std::size_t kChunk = 64 * 1024;
// The file-type bits of a Unix mode, and the symbolic-link type within them, as found in an
// entry's external attributes.
constexpr std::uint16_t kUnixMode = 0170000;
constexpr std::uint16_t kLinkMode = 0120000;

std::error_code last_error() { return {errno, std::system_category()}; }

util::Error io_error(const std::error_code& ec) { return util::error(ErrorKind::Io, ec.message()); }
util::Error io_error(const fs::path& path, const std::error_code& ec) {
  return util::error(ErrorKind::Io, util::file_error(path, ec));
}
// Refusals are BadInput, blaming the archive; io_error is kept for failures of the local file
// system.
util::Error refused(const char* text) { return util::error(ErrorKind::BadInput, text); }

// The reader's failures as one short sentence; its system errors keep the system's text.
std::string reader_text(const zip_error_t* error) {
  // A system error with a nonzero errno keeps the system's own message; every other failure is
  // mapped from the libzip code.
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

// Builds a temporary zip_error_t so that a bare libzip code gets the same text as a full error,
// and releases it before returning.
std::string reader_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = reader_text(&error);
  zip_error_fini(&error);
  return text;
}

struct ZipCloser {
  // zip_discard closes the archive without writing anything back, which suits a read-only archive.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Path components the way the unpacking walks them: "" and "." parts are not components.
std::vector<std::string_view> components(std::string_view name) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // The <= visits a trailing empty part, so "a/" gives ["a"] and "a//./b" gives ["a","b"].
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
  // A NUL would make libzip's C string end early and name the entry differently from its bytes, so
  // the entry is refused before any comparison.
  if (has_nul(stored.name) || (stored.unicode_name && has_nul(*stored.unicode_name))) return false;
  return reader_name == stored.name || (stored.unicode_name && reader_name == *stored.unicode_name);
}

}  // namespace

struct CheckedArchive::Reader {
  util::UniqueFd fd;  // our own view of the file, for the raw directory walk
  std::unique_ptr<zip_t, ZipCloser> zip;
};

CheckedArchive::CheckedArchive(std::unique_ptr<Reader> reader, std::vector<CheckedEntry> entries)
    : reader_(std::move(reader)), entries_(std::move(entries)) {}
CheckedArchive::CheckedArchive(CheckedArchive&&) noexcept = default;
CheckedArchive& CheckedArchive::operator=(CheckedArchive&&) noexcept = default;
CheckedArchive::~CheckedArchive() = default;

bool is_enclosed_name(std::string_view name) {
  // Keeps a depth over the components: ".." steps up and fails below zero. For example, "a/../b"
  // passes (1, 0, 1) while "a/../../b" fails at -1. Empty, absolute and NUL-bearing names are
  // refused outright.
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

// Gives the shared first component only when every entry starts with it and at least one lies
// below it. ["pkg/", "pkg/bin/x"] gives "pkg". A lone file "pkg", or entries "a/x" and "b/y", give
// empty, so nothing is stripped.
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

util::Result<std::unique_ptr<CheckedArchive::Reader>> open_reader(const fs::path& archive) {
  auto reader = std::make_unique<CheckedArchive::Reader>();
  reader->fd.reset(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  if (!reader->fd) return io_error(archive, last_error());
  // libzip gets its own duplicate descriptor, because fdopen hands its descriptor to the FILE and
  // closing that must not close `fd`, which the raw directory walk still reads.
  const int own = ::fcntl(reader->fd.get(), F_DUPFD_CLOEXEC, 0);
  std::FILE* file = own >= 0 ? ::fdopen(own, "rb") : nullptr;
  if (!file) {
    const auto ec = last_error();
    if (own >= 0) ::close(own);
    return io_error(archive, ec);
  }
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_filep_create(file, 0, -1, &error);  // owns `file` from here
  if (!source) {
    std::fclose(file);
    std::string text = reader_text(&error);
    zip_error_fini(&error);
    return util::error(ErrorKind::BadInput, archive.string() + ": " + text);
  }
  zip_t* zip = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!zip) {
    zip_source_free(source);
    std::string text = reader_text(&error);
    zip_error_fini(&error);
    return util::error(ErrorKind::BadInput, archive.string() + ": " + text);
  }
  zip_error_fini(&error);
  reader->zip.reset(zip);
  return reader;
}

std::optional<std::vector<StoredName>> stored_names(int fd, std::uint64_t expected) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  // pread reads at explicit offsets and never moves the descriptor's position. Short reads
  // continue from where they stopped, EINTR retries, and an error or end of file gives false. The
  // libzip entry count is passed along as `expected`.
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
  // An entry whose size libzip cannot state is refused, since the size caps and the exact-length
  // check during extraction rely on it.
  if (zip_stat_index(zip, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
    return util::error(ErrorKind::BadInput, reader_text(zip_get_error(zip)));
  }
  const char* raw = zip_get_name(zip, index, ZIP_FL_ENC_RAW);
  const char* name = zip_get_name(zip, index, ZIP_FL_ENC_GUESS);
  // The raw bytes are compared with the directory's own record. The guessed-encoding name is the
  // one checked for escapes and later used as the path, so "x/../../y" is refused here.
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
    // For Unix and macOS creators the mode sits in the upper 16 bits of the attributes; entries
    // from other systems keep no unix_mode.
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
  // A negative count means libzip could not read the directory; it is reported as an inconsistent
  // archive.
  if (count < 0) return util::error(ErrorKind::BadInput, archive.string() + ": " + reader_text(ZIP_ER_INCONS));
  const auto n = static_cast<std::uint64_t>(count);
  if (n > kMaxArchiveEntries) return refused(kTooManyEntriesText);

  const auto stored = stored_names((*reader)->fd.get(), n);
  // Failing to read the raw names, one per libzip index, refuses the whole archive, since
  // check_entry compares against them.
  if (!stored) return refused(kUnsafeEntryText);
  std::vector<CheckedEntry> entries;
  entries.reserve(n);
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    auto entry = check_entry(zip, i, (*stored)[i]);
    if (!entry) return std::move(entry).take_error();
    // Overflow is checked before the cap, so sizes near 2^64 cannot wrap to a small total and slip
    // under kMaxUnpackedSize.
    if (__builtin_add_overflow(total, entry->size, &total)) return refused(kSizeOverflowText);
    if (total > kMaxUnpackedSize) return refused(kUnpackedTooLargeText);
    entries.push_back(std::move(entry).value());
  }
  return CheckedArchive(std::move(reader).value(), std::move(entries));
}

namespace {

// Refuses an existing link anywhere on the way from the root to the destination.
util::Status refuse_links_on_the_way(const fs::path& root, const std::vector<std::string_view>& parts) {
  // lstat on each prefix sees a link instead of following it. For parts ["lib","x.so"] it checks
  // root/lib, then root/lib/x.so.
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

util::Status write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error(last_error());
    }
    // write may take fewer bytes than asked, so the loop continues with the rest.
    data += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

// One file entry: "<dest>.partial", bounded while written, synced, then renamed over `dest`.
// On failure the caller removes the partial file.
util::Status extract_entry(zip_t* zip, const CheckedEntry& entry, const fs::path& partial, const fs::path& dest,
                           std::vector<char>& buffer, progress::Reporter& reporter) {
  // O_NOFOLLOW refuses a link at the partial path itself, and O_TRUNC empties any partial file
  // already there.
  util::UniqueFd out(::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!out) return io_error(last_error());
  if (reporter.is_cancelled()) return util::cancelled();
  std::unique_ptr<zip_file_t, ZipFileCloser> in(zip_fopen_index(zip, entry.index, 0));
  if (!in) return util::error(ErrorKind::BadInput, reader_text(zip_get_error(zip)));
  std::uint64_t written = 0;
  for (;;) {
    const zip_int64_t n = zip_fread(in.get(), buffer.data(), buffer.size());
    if (n < 0) return util::error(ErrorKind::BadInput, reader_text(zip_file_get_error(in.get())));
    if (n == 0) {
      // At the end of the data the written count must equal the declared size exactly; a shorter
      // stream is refused.
      if (written != entry.size) return refused(kEntrySizeMismatchText);
      break;
    }
    written += static_cast<std::uint64_t>(n);
    // Checked before writing, so nothing beyond the declared size or kMaxEntrySize reaches disk.
    if (written > kMaxEntrySize || written > entry.size) return refused(kEntryOverrunText);
    if (auto w = write_all(out.get(), buffer.data(), static_cast<size_t>(n)); !w) return w;
    if (reporter.is_cancelled()) return util::cancelled();
  }
  // The data is synced before the rename so the renamed file has its contents on disk. close is
  // checked because it can report a delayed write error.
  if (::fsync(out.get()) != 0) return io_error(last_error());
  if (::close(out.release()) != 0) return io_error(last_error());
  if (auto ec = util::rename_with_retry(partial, dest)) return io_error(ec);
  return {};
}

// Top-level "horizon-*" programs are always executable; other files take their stored bits.
std::optional<mode_t> mode_for(const CheckedEntry& entry, bool at_root, std::string_view file_name) {
  // Only the permission bits are kept, so setuid, setgid and sticky bits are dropped. Stored 0644
  // on a root-level "horizon-cli" gives 0755, as does no stored mode. Stored 0600 on a nested file
  // stays 0600.
  const mode_t stored = entry.unix_mode ? (*entry.unix_mode & 0777) : 0;
  if (at_root && file_name.starts_with("horizon-")) return stored ? (stored | 0755) : 0755;
  if (stored) return stored;
  // Without a stored mode the file keeps what creation with 0666 under the umask gave it.
  return std::nullopt;
}

util::Result<fs::path> unpacking_root(const fs::path& staging) {
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) return io_error(ec);
  struct stat st{};
  if (::lstat(staging.c_str(), &st) != 0) return io_error(last_error());
  // The staging folder must not itself be a link; canonical then fixes the resolved root that
  // every destination is built under.
  if (S_ISLNK(st.st_mode)) return refused(kStagingLinkText);
  fs::path root = fs::canonical(staging, ec);
  if (ec) return io_error(ec);
  return root;
}

util::Status unpack_one(zip_t* zip, const CheckedEntry& entry, const fs::path& root, std::string_view top,
                        std::vector<char>& buffer, progress::Reporter& reporter) {
  // Checked again where the name becomes a path on disk, since the destination is built from it.
  if (!is_enclosed_name(entry.name)) return refused(kUnsafeEntryText);
  auto parts = components(entry.name);
  // With a shared top folder its component is dropped: "pkg/bin/x" lands at root/bin/x, and the
  // entry "pkg/" leaves nothing to do.
  if (!top.empty()) parts.erase(parts.begin());
  if (parts.empty()) return {};
  if (auto links = refuse_links_on_the_way(root, parts); !links) return links;
  fs::path dest = root;
  for (std::string_view part : parts) dest /= part;
  std::error_code ec;
  if (entry.is_directory()) {
    fs::create_directories(dest, ec);
    if (ec) return io_error(dest, ec);
    return {};
  }
  fs::create_directories(dest.parent_path(), ec);
  if (ec) return io_error(ec);
  const fs::path partial = util::partial_path(dest);
  // On failure the partial file is removed, ignoring any removal error, and the extraction's own
  // error is returned.
  if (auto status = extract_entry(zip, entry, partial, dest, buffer, reporter); !status) {
    fs::remove(partial, ec);
    return status;
  }
  // One part left after stripping means a file directly in the root, which is where the "horizon-"
  // rule applies.
  if (auto mode = mode_for(entry, parts.size() == 1, parts.back())) {
    if (::chmod(dest.c_str(), *mode) != 0) return io_error(dest, last_error());
  }
  return {};
}

}  // namespace

util::Status unpack_checked(CheckedArchive& archive, const fs::path& staging, progress::Reporter& reporter) {
  auto root = unpacking_root(staging);
  if (!root) return std::move(root).take_error();
  const auto& entries = archive.entries();
  const std::string top = common_top_folder(entries);
  zip_t* zip = archive.reader().zip.get();
  std::vector<char> buffer(kChunk);
  const size_t n = entries.size();
  for (size_t i = 0; i < n; ++i) {
    // Cancellation is checked before each entry as well as between chunks, so a stop lands between
    // files too.
    if (reporter.is_cancelled()) return util::cancelled();
    if (auto status = unpack_one(zip, entries[i], *root, top, buffer, reporter); !status) return status;
    // Progress is reported for the first entry, every 16th, and the last. The fraction stops below
    // 1: 10 of 10 gives 0.999.
    if (i % 16 == 0 || i + 1 == n) {
      reporter.report(progress::ProgressEvent::from_strs(
          "install", "Установка Horizon", "Распаковка: " + std::to_string(i + 1) + " из " + std::to_string(n),
          double(i + 1) / double(n) * 0.999));
    }
  }
  return {};
}

util::Status unpack_archive(const fs::path& archive, const fs::path& staging, progress::Reporter& reporter) {
  // The whole archive is checked before the staging folder is even created, so an entry refused
  // late in the list leaves nothing written.
  auto checked = check_archive(archive);
  if (!checked) return std::move(checked).take_error();
  return unpack_checked(*checked, staging, reporter);
}

}  // namespace horizon
