// The game's own files of a Minecraft Java installation pinned by a MinecraftLock, in the
// launcher's own Minecraft directory: version file, client jar, libraries, logging
// configuration and (on request) the server jar. Identical files of another Minecraft
// directory are taken from there. Runs on the task thread; only the downloads are parallel.
// Cancellation arrives through the reporter ("Отменено"). The Java runtime and the assets
// come after (java/install.h).
#pragma once

#include <filesystem>
#include <optional>

#include "util/json.h"
#include "progress/progress.h"
#include "util/result.h"
#include "versions/research_lock.h"

namespace mojang {

// What the installation reads of the player's settings.
struct InstallOptions {
  std::string minecraft_dir;  // another Minecraft directory to reuse files from; "" for the usual one
  unsigned download_jobs = 8;
};

struct GameFiles {
  std::filesystem::path minecraft_root;
  util::Json version_file;
  std::optional<std::filesystem::path> reuse;  // the other directory files were taken from
  std::filesystem::path server_jar;            // <data>/"server-jars"/<version>.jar
};

util::Result<GameFiles> install_game_files(const std::filesystem::path& data, const versions::MinecraftLock& lock,
                                           const InstallOptions& options, progress::Reporter& reporter,
                                           bool with_server);

// The other Minecraft directory to reuse files from: the setting when not empty, else the
// platform's usual folder; only an existing directory that is not `own`.
std::optional<std::filesystem::path> reuse_directory(const std::string& setting,
                                                     const std::filesystem::path& own);

}  // namespace mojang
