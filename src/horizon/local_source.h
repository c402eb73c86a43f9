// Local Horizon builds: a zip archive, or an unpacked build folder (one holding both
// "horizon-client" and "research-lock.json" as regular files), found in the place the
// settings name or in a "game-source" folder near the program or in the data directory.
// Blocking file reads; the setup task's thread (the candidate list also for open_folder).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "horizon/build_source.h"
#include "util/result.h"

namespace horizon {

inline constexpr std::string_view kGameSourceDir = "game-source";

// Where a local build may lie, in the order they are looked at: `local_source` when not
// empty; <exe dir>/../Resources/game-source (an application bundle's resources);
// "game-source" in the executable's folder and its ancestors, nearest first, at most 6;
// <data dir>/game-source last. Nothing is created or tested.
std::vector<std::filesystem::path> game_source_candidates(std::string_view local_source,
                                                          const std::optional<std::filesystem::path>& exe_dir,
                                                          const std::filesystem::path& data_dir);

// Both "horizon-client" and "research-lock.json" are regular files in `dir` (links followed).
bool is_build_folder(const std::filesystem::path& dir);

// An "archive" source: the archive's SHA-256 ("Не прочитать <path>" when it cannot be read),
// checked against a readable UTF-8 "SHA256SUMS" beside it when that lists the archive's
// own name ("Архив <path> повреждён: …" when they differ).
util::Result<BuildSource> local_build_identity(const std::filesystem::path& archive);

// A "folder" source for a build folder: the SHA-256 of its "horizon-client"
// ("Не прочитать horizon-client" when it cannot be read).
util::Result<BuildSource> folder_build_identity(const std::filesystem::path& folder);

// The first candidate that holds a build: a regular file is an archive; a folder holding
// the archive (by its fixed name) gives that archive, else the folder itself or its
// subfolder named like the unpacked archive, when it is a build folder. Missing places
// and folders without a build are passed over; the first source or error ends the walk.
// None found: "Локальная сборка Horizon не найдена. Положите …".
util::Result<BuildSource> resolve_local_source(const std::vector<std::filesystem::path>& candidates);

}  // namespace horizon
