// The game's own files of a Minecraft Java installation pinned by a MinecraftLock, in the
// launcher's own Minecraft directory: version file, client jar, libraries, logging
// configuration and (on request) the server jar. Identical files of another Minecraft
// directory are taken from there. Runs on the task thread; only the downloads are parallel.
// Cancellation arrives through the reporter ("Отменено"). The Java runtime and the assets
// come after (java/install.h).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "mojang/endpoints.h"
#include "net/download.h"
#include "progress/progress.h"
#include "util/json.h"
#include "util/result.h"
#include "versions/research_lock.h"

namespace mojang {

// What the installation reads of the player's settings.
struct InstallOptions {
  std::string minecraft_dir;  // another Minecraft directory to reuse files from; "" for the usual one
  unsigned download_jobs = 8;
  Endpoints endpoints;  // where the files come from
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

// The version file's jar `downloads` → <which> ("client", "server"): its url and size, the
// digest `sha1` of the lock, placed at `dest`.
util::Result<net::DownloadItem> jar_item(const util::Json& version_file, const char* which,
                                         const std::string& sha1, const std::filesystem::path& dest);

// The logging configuration `logging` → `client` → `file` under <mc>/"assets/log_configs",
// or nothing when the version file names none.
util::Result<std::optional<net::DownloadItem>> logging_item(const util::Json& version_file,
                                                            const std::filesystem::path& mc,
                                                            const std::optional<std::filesystem::path>& reuse);

// The other Minecraft directory to reuse files from: the setting when not empty, else the
// platform's usual folder; only an existing directory that is not `own`.
std::optional<std::filesystem::path> reuse_directory(const std::string& setting,
                                                     const std::filesystem::path& own);

}  // namespace mojang
