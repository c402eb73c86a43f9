// One complete Minecraft Java installation: the game's own files (mojang/install.h), then the
// Java runtime the version file asks for, then the assets. Runs on the task thread.
#pragma once

#include <filesystem>

#include "mojang/install.h"
#include "progress/progress.h"
#include "util/result.h"
#include "versions/research_lock.h"

namespace java {

struct JavaInstall {
  std::filesystem::path minecraft_root;
  std::filesystem::path java_home;   // its "bin/java" exists
  std::filesystem::path server_jar;  // <data>/"server-jars"/<version>.jar
};

util::Result<JavaInstall> install_minecraft(const std::filesystem::path& data, const versions::MinecraftLock& lock,
                                            const mojang::InstallOptions& options, progress::Reporter& reporter,
                                            bool with_server);

}  // namespace java
