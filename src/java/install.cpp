/*
 * Installs what the game needs for one research lock in three steps: the game files, then the Java
 * runtime of the lock's major version, then the assets. The later two steps read the version file
 * and root that the first step produced, and the first error ends the run.
 */
#include "java/install.h"

#include <algorithm>

#include "java/runtime.h"
#include "mojang/assets.h"

namespace java {

util::Result<JavaInstall> install_minecraft(const std::filesystem::path& data, const versions::MinecraftLock& lock,
                                            const mojang::InstallOptions& options, progress::Reporter& reporter,
                                            bool with_server) {
  auto files = mojang::install_game_files(data, lock, options, reporter, with_server);
  if (!files) return std::move(files).take_error();
  // A download_jobs setting of 0 is raised to 1.
  const unsigned jobs = std::max<unsigned>(options.download_jobs, 1);
  auto home = install_runtime(
      {files->version_file, lock.java_major, files->minecraft_root, files->reuse, jobs, options.endpoints}, reporter);
  if (!home) return std::move(home).take_error();
  if (auto assets = mojang::install_assets(files->version_file, files->minecraft_root, files->reuse, jobs,
                                             options.endpoints, reporter);
      !assets)
    return std::move(assets).take_error();
  return JavaInstall{files->minecraft_root, *home, files->server_jar};
}

}  // namespace java
