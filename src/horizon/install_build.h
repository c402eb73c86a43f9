// Turns a build source into an installed Horizon build, and keeps the number of installed
// builds small.
//
// A build is staged in <data>/"versions"/<tag>".partial" and renamed to "versions"/<tag>
// only when it is complete: a mirror build is downloaded to <data>/"downloads" first, an
// archive is checked whole before anything is written and then unpacked, a folder is
// copied. The record goes to "versions.json". Everything takes the data directory, the
// task's reporter and the downloader as arguments.
//
// Runs on the setup task's thread only; the busy flag of the application state keeps the
// staging folder, the download cache and "versions.json" to one writer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/unpack.h"
#include "horizon/build_source.h"
#include "progress/progress.h"
#include "util/result.h"
#include "versions/installed.h"

namespace horizon {

inline constexpr const char* kInstallTitle = "Установка Horizon";
inline constexpr const char* kNotHorizonText = "В сборке нет horizon-client — это не архив Horizon?";
inline constexpr const char* kDownloadMismatchText = "Скачанный архив Horizon не сошёлся по sha256";
inline constexpr const char* kBadChecksumText = "Некорректная контрольная сумма сборки Horizon";
inline constexpr const char* kFolderEntryNotFileText = "не обычный файл — такую папку сборки не скопировать";

// What the mirror's archive download is asked to do.
struct ArchiveDownload {
  std::string url;
  std::filesystem::path destination;  // the download cache file
  std::string sha256;                 // expected, lowercase hex
  std::uint64_t max_bytes = archive::kMaxUnpackedSize;  // the most the archive may hold
};

// The downloader seam: brings `url` to `destination` (through its ".partial" sibling, which
// it removes on cancellation), reporting "install" / "Скачивание Horizon" and answering
// "Отменено" when the task is cancelled. Request errors read "<url>: <text>". The archive
// is hashed again after it returns, so a downloader that does not verify is still safe.
using FetchArchive = std::function<util::Status(const ArchiveDownload&, progress::Reporter&)>;

// "nightly-" (mirror) or "local-" (archive, folder) and the first ten hex digits of the
// source's checksum. Refuses a checksum that does not start with ten of them: the tag is
// a folder name.
util::Result<std::string> build_tag(const BuildSource& source);

// <data>/"downloads"/"horizon-linux-x64.zip".
std::filesystem::path download_cache_path(const std::filesystem::path& data);
// <data>/"versions"/<tag>".partial".
std::filesystem::path staging_dir(const std::filesystem::path& data, std::string_view tag);

// The newest present build installed from this checksum (byte for byte), if any.
std::optional<versions::Installed> find_installed_by_sha256(const std::filesystem::path& data,
                                                            std::string_view sha256);

// Installs the source (or answers the build already installed from it). Errors are one
// text for the setup task; "Отменено" on cancellation. A refused or failed installation
// leaves no staging folder and no new build folder behind.
util::Result<versions::Installed> install_build(const std::filesystem::path& data, const BuildSource& source,
                                                progress::Reporter& reporter, const FetchArchive& fetch);

// Copies a build folder into the staging folder, without its ".local" folder of
// prepared resources: each file found by `walk_dir` with its permission bits. Only regular
// files are copied (a link to one as the file it names): anything else (a pipe, a device,
// a socket, a link to one of those) ends the copy with "<path>: не обычный файл — такую
// папку сборки не скопировать", without a wait or a read. At most `max_bytes` in all ("Папка
// сборки больше <max_bytes> байт"); "Отменено" once the task is cancelled, looked at between
// chunks. Other errors read "<source>: <system text>". Reports "Копирование: i из n" every
// 16 files.
util::Status copy_build_folder(const std::filesystem::path& folder, const std::filesystem::path& staging,
                               progress::Reporter& reporter, std::uint64_t max_bytes = archive::kMaxUnpackedSize);

// Every non-directory entry below `folder`, directories followed (also through links,
// each real directory once). Unreadable folders and entries are skipped.
std::vector<std::filesystem::path> walk_dir(const std::filesystem::path& folder);

// The list without any record of that tag, the rest in order.
std::vector<versions::Installed> remove_installed_tag(std::vector<versions::Installed> list, std::string_view tag);

// Keeps the current build, the three last-recorded ones and those `in_use` (the local
// server's); removes the other build folders and their records. A folder that cannot be
// removed stays listed. Never fails.
void prune_old_builds(const std::filesystem::path& data, std::string_view current_tag, progress::Reporter& reporter,
                      const std::vector<std::string>& in_use = {});

// The decision for one record: true to keep it listed. Removes the folder of a record that
// is neither current nor protected, logging the outcome.
bool keep_or_remove_build(const std::filesystem::path& data, const versions::Installed& record,
                          std::string_view current_tag, const std::vector<std::string>& protected_tags,
                          progress::Reporter& reporter);

}  // namespace horizon
