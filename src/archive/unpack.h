// Checked unpacking of a Horizon build archive (zip, read with libzip).
//
// `check_archive` opens the archive and looks at everything it declares before a byte is
// written: the number of entries, each entry's name (it must stay inside the archive and be
// a safe relative path, with no NUL hidden in the stored bytes), its kind (no symbolic
// links) and its declared size, and the sum of the sizes. `unpack_checked` then writes the
// entries into a staging folder: never through an existing link, each file through
// "<name>.partial" with its size bounded while it is written and its CRC-32 checked by the
// reader, then renamed into place. It answers only when every file and folder it wrote is
// synced to disk. The caller turns the staging folder into the build and removes it when
// anything fails.
//
// Called on the setup task's thread, which reports progress; the unpack runs on threads of
// its own (a few extracting the entries, a few syncing them) and joins them before it
// answers. The reporter's cancel flag is tested by those threads between entries and
// between chunks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "progress/progress.h"
#include "util/result.h"

namespace archive {

inline constexpr std::uint64_t kMaxArchiveEntries = 100'000;
inline constexpr std::uint64_t kMaxEntrySize = 1ull << 30;     // 1 GiB
inline constexpr std::uint64_t kMaxUnpackedSize = 4ull << 30;  // 4 GiB

inline constexpr const char* kTooManyEntriesText = "Слишком много файлов в архиве";
inline constexpr const char* kEntryTooLargeText = "Файл в архиве превышает допустимый размер";
inline constexpr const char* kUnpackedTooLargeText = "Слишком большой распакованный архив";
inline constexpr const char* kSizeOverflowText = "Некорректный размер архива";
inline constexpr const char* kEntryOverrunText = "Неверный размер файла в архиве";
inline constexpr const char* kEntrySizeMismatchText = "Размер файла не совпадает с архивом";
inline constexpr const char* kLinkEntryText = "Символические ссылки в ZIP запрещены";
inline constexpr const char* kUnsafeEntryText = "Небезопасный путь в архиве";
inline constexpr const char* kStagingLinkText = "Папка распаковки не должна быть ссылкой";
inline constexpr const char* kThroughLinkText = "Распаковка через ссылку запрещена";

// One entry that passed the checks.
struct CheckedEntry {
  std::uint64_t index = 0;               // in the archive
  std::string name;                      // as the archive names it, in UTF-8
  std::uint64_t size = 0;                // declared uncompressed size
  std::optional<std::uint32_t> unix_mode;  // the stored Unix mode, when the archive keeps one

  bool is_directory() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }
};

// An open archive whose every entry passed the checks. Move-only; closes the archive.
class CheckedArchive {
 public:
  struct Reader;
  explicit CheckedArchive(std::unique_ptr<Reader> reader, std::vector<CheckedEntry> entries);
  CheckedArchive(CheckedArchive&&) noexcept;
  CheckedArchive& operator=(CheckedArchive&&) noexcept;
  ~CheckedArchive();

  const std::vector<CheckedEntry>& entries() const { return entries_; }
  Reader& reader() { return *reader_; }

 private:
  std::unique_ptr<Reader> reader_;
  std::vector<CheckedEntry> entries_;
};

// Opens the archive and checks what it declares; writes nothing. Errors: "<path>: <text>"
// when it cannot be opened or its directory read, else one of the refusal texts above or
// the safe-path check's "Небезопасный путь \"…\" в манифесте".
util::Result<CheckedArchive> check_archive(const std::filesystem::path& archive);

// Writes the entries into `staging` (created when missing; refused when it is a link).
// When every name lies in one top folder, that folder is left out. Files written directly
// at the top whose names start with "horizon-" are made executable. Progress: "install",
// "Установка Horizon", "Распаковка: i из n", every 16 entries and at the last one.
util::Status unpack_checked(CheckedArchive& archive, const std::filesystem::path& staging,
                            progress::Reporter& reporter);

// Writes one file entry's bytes to `out` at its current offset, bounded by the entry's
// declared size, its CRC-32 checked by the reader; the reporter's cancel flag is tested
// between chunks. A folder entry is refused.
util::Status copy_entry(CheckedArchive& archive, const CheckedEntry& entry, int out,
                        const progress::Reporter& reporter);

// `check_archive`, then `unpack_checked`.
util::Status unpack_archive(const std::filesystem::path& archive, const std::filesystem::path& staging,
                            progress::Reporter& reporter);

// True when the name cannot reach outside the archive's root: no NUL, no root, and no ".."
// that climbs above the start.
bool is_enclosed_name(std::string_view name);

// The first component to leave out of every name: set when all names share it and at least
// one name goes deeper. Empty otherwise.
std::string common_top_folder(const std::vector<CheckedEntry>& entries);

}  // namespace archive
