/*
 * Installs a build from a BuildSource into the data folder, and prunes old builds. install_build
 * returns an already recorded build with the same sha256. Otherwise it fills a "<tag>.partial"
 * staging folder, either by copying a local folder or by unpacking an archive that is local or
 * from the mirror (cached or fetched, then digest-checked). It requires a "horizon-client" and a
 * research lock in that folder, renames it to the version folder and only then records it in
 * "versions.json". prune_old_builds removes the folders of records that are not current, in use or
 * among the last three, and rewrites the list with the records it keeps.
 */
#include "horizon/install_build.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <set>
#include <utility>

#include "archive/unpack.h"
#include "platform/horizon_names.h"
#include "util/atomic_write.h"
#include "util/digest.h"
#include "util/regular_file.h"
#include "util/unique_fd.h"
#include "util/write_all.h"
#include "versions/paths.h"
#include "versions/research_lock.h"
#include "util/system_error.h"

namespace fs = std::filesystem;
using util::ErrorKind;
using versions::Installed;

namespace horizon {

using util::last_error;

namespace {

// The number of leading digest digits kept in a tag: an archive with sha256 "0123456789abcdef…"
// gets the tag "local-0123456789".
constexpr std::size_t kTagDigits = 10;
constexpr std::size_t kChunk = 64 * 1024;

util::Error io_error(const std::error_code& ec) { return util::error(ErrorKind::Io, ec.message()); }
util::Error io_error(const fs::path& path, const std::error_code& ec) {
  return util::error(ErrorKind::Io, util::file_error(path, ec));
}

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// A clock set before 1970 gives 0 here, instead of a negative count wrapping to a huge unsigned
// time.
std::uint64_t unix_now() {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

void report_install(progress::Reporter& reporter, std::string detail, std::optional<double> fraction) {
  reporter.report(progress::ProgressEvent{"install", kInstallTitle, std::move(detail), fraction});
}

util::Status create_staging(const fs::path& staging) {
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) return io_error(staging, ec);
  return {};
}

std::string folder_too_large(std::uint64_t max_bytes) {
  return "Папка сборки больше " + std::to_string(max_bytes) + " байт";
}

util::Error not_a_file(const fs::path& path) {
  return util::error(ErrorKind::BadInput, path.string() + ": " + kFolderEntryNotFileText);
}

// The regular file at `from`, links followed as the walk follows them. Nothing else is opened
// in a way that could wait (a pipe's open waits for a writer) or act (a device), and what was
// opened is looked at again. Errors name the file.
util::Result<util::UniqueFd> open_source_file(const fs::path& from) {
  util::UniqueFd in = util::open_regular(from);
  if (in) return in;
  const std::error_code failed = last_error();
  struct stat st{};
  // stat follows links, so a path to a directory, pipe or device is BadInput naming the path,
  // while a missing or unreadable path keeps the open error.
  if (::stat(from.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return not_a_file(from);
  return io_error(from, failed);
}

// Copies one file through a 64 KiB buffer and gives the copy the source's permission bits.
// `room` is what the whole copy may still write; the cancel flag is looked at before each
// chunk. Errors read "<source>: <system text>".
util::Status copy_file_with_mode(const fs::path& from, const fs::path& to, const progress::Reporter& reporter,
                                 std::uint64_t& room, std::uint64_t max_bytes) {
  // Reads errno when it is called, so it must run right after the call that failed.
  const auto fail = [&] { return io_error(from, last_error()); };
  auto in = open_source_file(from);
  if (!in) return std::move(in).take_error();
  struct stat st{};
  if (::fstat(in->get(), &st) != 0) return fail();
  // O_NOFOLLOW refuses a link at the destination; 0666 is only the creation mode, and the source's
  // bits are set by fchmod after the data is written.
  util::UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!out) return fail();
  std::vector<char> buffer(kChunk);
  for (;;) {
    if (reporter.is_cancelled()) return util::cancelled();
    const ssize_t n = ::read(in->get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail();
    if (n == 0) break;
    // room is shared by every file of the copy: with 100 bytes left, a 150-byte chunk fails before
    // any of it is written.
    if (static_cast<std::uint64_t>(n) > room) return util::error(ErrorKind::BadInput, folder_too_large(max_bytes));
    room -= static_cast<std::uint64_t>(n);
    if (util::write_all(out.get(), std::string_view(buffer.data(), static_cast<size_t>(n)))) return fail();
  }
  // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
  if (::fchmod(out.get(), st.st_mode & 07777) != 0) return fail();
  // release lets ::close take the descriptor exactly once, and a close error fails the copy.
  if (::close(out.release()) != 0) return fail();
  return {};
}

// The archive is checked whole before the staging folder exists, so a refused archive
// leaves nothing behind.
util::Status unpack_into(const fs::path& archive, const fs::path& staging, progress::Reporter& reporter) {
  auto checked = archive::check_archive(archive);
  if (!checked) return std::move(checked).take_error();
  if (auto created = create_staging(staging); !created) return created;
  return archive::unpack_checked(*checked, staging, reporter);
}

// The mirror's archive: the cached copy when it still matches, else a fresh download,
// checked again here whatever the downloader did.
util::Result<fs::path> mirror_archive(const fs::path& data, const BuildSource& source, progress::Reporter& reporter,
                                      const FetchArchive& fetch) {
  const fs::path cache = download_cache_path(data);
  std::error_code ec;
  // The cache is reused only when its digest equals the source's; anything else falls through to a
  // download.
  if (fs::exists(cache, ec) && util::sha256_file(cache) == source.sha256) return cache;
  reporter.log("Скачиваю " + *source.url);
  // stage_build calls here only when source.url is set; without a fetch callback there is no way
  // to download.
  if (!fetch) return util::error(ErrorKind::Failed, *source.url + ": скачивание недоступно");
  if (auto fetched = fetch(ArchiveDownload{*source.url, cache, source.sha256}, reporter); !fetched) {
    return std::move(fetched).take_error();
  }
  // The file is hashed again whatever fetch reported; a mismatching file is removed so that it
  // does not stay in the cache.
  if (util::sha256_file(cache) != source.sha256) {
    fs::remove(cache, ec);
    return util::error(ErrorKind::BadInput, kDownloadMismatchText);
  }
  return cache;
}

// Steps that fill the staging folder; the caller removes it when they fail.
util::Status stage_build(const fs::path& data, const BuildSource& source, const fs::path& staging,
                         progress::Reporter& reporter, const FetchArchive& fetch) {
  // The folder kind is copied; otherwise a set url means the mirror, and no url means source.path
  // is a local archive.
  if (source.kind == kSourceFolder) {
    if (auto created = create_staging(staging); !created) return created;
    if (auto copied = copy_build_folder(fs::path(source.path), staging, reporter); !copied) return copied;
  } else if (source.url) {
    auto archive = mirror_archive(data, source, reporter, fetch);
    if (!archive) return std::move(archive).take_error();
    if (auto unpacked = unpack_into(*archive, staging, reporter); !unpacked) return unpacked;
  } else {
    if (auto unpacked = unpack_into(fs::path(source.path), staging, reporter); !unpacked) return unpacked;
  }
  std::error_code ec;
  // The staging root must hold a regular "horizon-client" and a readable research lock;
  // record_build reads the lock again from the final folder.
  if (!fs::is_regular_file(staging / "horizon-client", ec)) return util::error(ErrorKind::BadInput, kNotHorizonText);
  if (auto lock = versions::read_research_lock(staging); !lock) return std::move(lock).take_error();
  return {};
}

// Steps after the build folder is in place: its record goes to "versions.json".
util::Result<Installed> record_build(const fs::path& data, const BuildSource& source, const std::string& tag) {
  auto lock = versions::read_research_lock(versions::version_dir(data, tag));
  if (!lock) return std::move(lock).take_error();
  Installed record{tag, source.label, source.sha256, lock->version, unix_now()};
  auto list = versions::read_installed_list(versions::versions_json_path(data));
  // An unreadable list counts as empty; any record with this tag is replaced, and the new one goes
  // last, where pruning looks for the newest.
  auto records = remove_installed_tag(list ? std::move(list).value() : std::vector<Installed>{}, tag);
  records.push_back(record);
  if (auto written = versions::write_installed_list(data, records); !written) return std::move(written).take_error();
  return record;
}

}  // namespace

util::Result<std::string> build_tag(const BuildSource& source) {
  const std::string_view sha = source.sha256;
  // Fewer than 10 characters, or any of the first 10 not lowercase hex, is BadInput, e.g. "ABC…"
  // or "12345".
  if (sha.size() < kTagDigits || !std::all_of(sha.begin(), sha.begin() + kTagDigits, is_lower_hex)) {
    return util::error(ErrorKind::BadInput, kBadChecksumText);
  }
  // Only the mirror kind gets "nightly-"; archives and folders both get "local-".
  const char* prefix = source.kind == kSourceGithub ? "nightly-" : "local-";
  return prefix + std::string(sha.substr(0, kTagDigits));
}

// There is one fixed file per data folder, so each mirror download replaces the last one.
fs::path download_cache_path(const fs::path& data) {
  return data / "downloads" / std::string(platform::kHorizonArchive);
}

fs::path staging_dir(const fs::path& data, std::string_view tag) {
  return versions::versions_dir(data) / (std::string(tag) + ".partial");
}

std::optional<Installed> find_installed_by_sha256(const fs::path& data, std::string_view sha256) {
  for (Installed& record : versions::list_installed(data)) {
    if (record.source_sha256 == sha256) return std::move(record);
  }
  return std::nullopt;
}

util::Result<Installed> install_build(const fs::path& data, const BuildSource& source, progress::Reporter& reporter,
                                      const FetchArchive& fetch) {
  // A build with the same identity is returned as it stands: nothing is staged or reported.
  if (auto found = find_installed_by_sha256(data, source.sha256)) return *found;
  auto tag = build_tag(source);
  if (!tag) return std::move(tag).take_error();
  const fs::path build = versions::version_dir(data, *tag);
  const fs::path staging = staging_dir(data, *tag);
  std::error_code ec;
  fs::remove_all(staging, ec);  // left by a crash, if anything

  // Any failed step, a cancel included, removes the staging folder.
  if (auto staged = stage_build(data, source, staging, reporter, fetch); !staged) {
    fs::remove_all(staging, ec);
    return std::move(staged).take_error();
  }
  // A folder with this tag but no matching record is replaced; once it is removed, a failed rename
  // leaves neither it nor the staging folder.
  fs::remove_all(build, ec);
  if (auto moved = util::rename_with_retry(staging, build)) {
    fs::remove_all(staging, ec);
    return io_error(build, moved);
  }
  // If the record cannot be written, the build folder stays in place and the error is returned.
  auto record = record_build(data, source, *tag);
  if (!record) return record;
  reporter.log("Установлена сборка " + source.label + " (" + *tag + ")");
  report_install(reporter, "Готово", 1.0);
  return record;
}

util::Status copy_build_folder(const fs::path& folder, const fs::path& staging, progress::Reporter& reporter,
                               std::uint64_t max_bytes) {
  // The files are listed first so that the total is known for the progress text.
  const auto files = walk_dir(folder);
  const size_t n = std::max<size_t>(files.size(), 1);
  std::uint64_t room = max_bytes;
  for (size_t i = 0; i < files.size(); ++i) {
    if (reporter.is_cancelled()) return util::cancelled();
    const fs::path relative = files[i].lexically_relative(folder);
    // Only a first-level ".local" is skipped: "folder/.local/x" stays behind, while
    // "folder/a/.local/x" is copied.
    if (relative.empty() || *relative.begin() == ".local") continue;  // prepared resources stay behind
    const fs::path dest = staging / relative;
    std::error_code ec;
    fs::create_directories(dest.parent_path(), ec);
    if (ec) return io_error(ec);
    if (auto copied = copy_file_with_mode(files[i], dest, reporter, room, max_bytes); !copied) return copied;
    // Every 16th file is reported: out of 40 files, i = 16 shows "17 из 40" and the fraction 0.4.
    if (i % 16 == 0) {
      report_install(reporter, "Копирование: " + std::to_string(i + 1) + " из " + std::to_string(n), double(i) / double(n));
    }
  }
  return {};
}

// Lists every non-directory below `folder`, following links to directories. A directory reached
// twice, by a cycle or by two links, is walked once, and an unreadable one is skipped.
std::vector<fs::path> walk_dir(const fs::path& folder) {
  std::vector<fs::path> files;
  std::set<std::pair<dev_t, ino_t>> seen;  // a cycle of links must not recurse without end
  const auto walk = [&](const auto& self, const fs::path& dir) -> void {
    struct stat st{};
    if (::stat(dir.c_str(), &st) != 0 || !seen.emplace(st.st_dev, st.st_ino).second) return;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code kind;
      // A link to a directory counts as a directory. A failed check counts as no directory, so the
      // entry is listed as a file for the copy to open.
      if (it->is_directory(kind)) {
        self(self, it->path());
      } else {
        files.push_back(it->path());
      }
    }
  };
  walk(walk, folder);
  return files;
}

std::vector<Installed> remove_installed_tag(std::vector<Installed> list, std::string_view tag) {
  std::erase_if(list, [&](const Installed& record) { return record.tag == tag; });
  return list;
}

// Returning true keeps the record in the list; the current and protected tags keep their folders
// untouched.
bool keep_or_remove_build(const fs::path& data, const Installed& record, std::string_view current_tag,
                          const std::vector<std::string>& protected_tags, progress::Reporter& reporter) {
  if (record.tag == current_tag ||
      std::find(protected_tags.begin(), protected_tags.end(), record.tag) != protected_tags.end()) {
    return true;
  }
  const fs::path dir = versions::version_dir(data, record.tag);
  std::error_code ec;
  // symlink_status looks at a link at `dir` itself, so a dangling link still counts as present and
  // is removed.
  if (!fs::exists(fs::symlink_status(dir, ec))) return false;  // already gone: drop it quietly
  fs::remove_all(dir, ec);
  if (!ec) {
    reporter.log("Удалена старая сборка " + record.tag);
    return false;
  }
  std::error_code exists_ec;
  // A failed removal keeps the record only while something remains at `dir`; if it vanished
  // anyway, the record is dropped.
  if (fs::exists(fs::symlink_status(dir, exists_ec))) {
    reporter.log("Старая сборка " + record.tag + " не удалилась: " + ec.message());
    return true;
  }
  return false;
}

void prune_old_builds(const fs::path& data, std::string_view current_tag, progress::Reporter& reporter,
                      const std::vector<std::string>& in_use) {
  auto read = versions::read_installed_list(versions::versions_json_path(data));
  const std::vector<Installed> list = read ? std::move(read).value() : std::vector<Installed>{};
  std::vector<std::string> protected_tags = in_use;  // and the three most recently installed builds
  // The last three records are protected because record_build appends: with 5 records, i starts at
  // 2, which protects list[2] to list[4].
  for (size_t i = list.size() > 3 ? list.size() - 3 : 0; i < list.size(); ++i) protected_tags.push_back(list[i].tag);
  std::vector<Installed> kept;
  for (const Installed& record : list) {
    if (keep_or_remove_build(data, record, current_tag, protected_tags, reporter)) kept.push_back(record);
  }
  (void)versions::write_installed_list(data, kept);  // pruning never fails the setup
}

}  // namespace horizon
