// One complete Minecraft Java installation pinned by a MinecraftLock, in the launcher's own
// Minecraft directory: version file, client jar, libraries, logging configuration, (on
// request) the server jar, then the Java runtime and the assets. Identical files of another
// Minecraft directory are taken from there. Runs on the task thread; only the downloads are
// parallel. Cancellation arrives through the reporter ("Отменено").
#pragma once

#include <filesystem>
#include <optional>

#include "lib/settings.h"
#include "progress/progress.h"
#include "util/result.h"
#include "versions/research_lock.h"

namespace mojang {

struct JavaInstall {
  std::filesystem::path minecraft_root;
  std::filesystem::path java_home;   // its "bin/java" exists
  std::filesystem::path server_jar;  // <data>/"server-jars"/<version>.jar
};

// Only `minecraft_dir` and `download_jobs` of the settings are read.
util::Result<JavaInstall> install_minecraft(const std::filesystem::path& data,
                                            const versions::MinecraftLock& lock,
                                            const lib::Settings& settings,
                                            progress::Reporter& reporter, bool with_server);

// The other Minecraft directory to reuse files from: the setting when not empty, else the
// platform's usual folder; only an existing directory that is not `own`.
std::optional<std::filesystem::path> reuse_directory(const std::string& setting,
                                                     const std::filesystem::path& own);

}  // namespace mojang
