// The signed-out save of the page's profile object into one profile folder: the page's
// revision must be the folder's, the pictures are checked before anything is written, and
// a write that fails puts the three files back as they were.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "util/json.h"
#include "util/result.h"

namespace account {

inline constexpr const char* kProfileChanged = "Профиль изменён. Загрузите изменения перед сохранением";

// `data`: {revision, model, skin?, cape?, capeCode?}; `cape_preview`: the cape picture
// used when `data` changes the cape without a picture of its own. Answers the new revision.
util::Result<std::uint64_t> save_local_profile(const std::filesystem::path& dir, const util::Json& data,
                                               const std::optional<std::string>& cape_preview);

// The bytes of one file as found before a change (none: there was no file), and putting
// them back. Any read failure but a missing file is the system's error text.
struct FileBackup {
  std::filesystem::path path;
  std::optional<std::string> bytes;
};
util::Result<FileBackup> backup_profile_file(const std::filesystem::path& path);
void restore_profile_file(const FileBackup& backup);  // failures are ignored

}  // namespace account
