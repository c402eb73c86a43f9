// The Java runtime that a version file asks for, installed file by file from Mojang's
// Java-runtime service under <mc>/"runtime"/<component>/<platform>/<component>. A marker
// ".cubrel-ok" written last makes later calls skip the network; it is written as a new file
// that replaces whatever is at its name (never through a link there), and only a regular
// file counts as one. Runs on the task thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mojang/endpoints.h"
#include "net/download.h"
#include "progress/progress.h"
#include "util/json.h"
#include "util/result.h"

namespace java {

struct RuntimeInputs {
  const util::Json& version_file;
  std::uint32_t java_major;  // for the log only
  std::filesystem::path minecraft;
  std::optional<std::filesystem::path> reuse;
  unsigned jobs;
  const mojang::Endpoints& at;  // the runtime list's address
};

// The Java home directory.
util::Result<std::filesystem::path> install_runtime(const RuntimeInputs& in, progress::Reporter& reporter);

// The build of `component` that the runtime list offers this platform: its first element.
struct RuntimeBuild {
  std::string manifest_url;
  std::string manifest_sha1;
  std::optional<std::uint64_t> manifest_size;  // `manifest` → `size`, when a non-negative integer
  std::string version_name;  // `version` → `name`, else the component
};
util::Result<RuntimeBuild> runtime_build(const util::Json& list, std::string_view component);

// What a runtime manifest's `files` object asks for, in key order: the files to fetch, the
// links to make and the files to mark executable ("В манифесте Java нет файлов" without an
// object). Paths are checked here; link targets when the links are made. An entry at the
// marker's name or below it is refused: "Путь \"…\" в манифесте Java занят меткой установки".
struct RuntimePlan {
  std::vector<net::DownloadItem> files;
  std::vector<std::pair<std::string, std::string>> links;  // path, target
  std::vector<std::pair<std::string, std::string>> executables;  // path, SHA-1
};
util::Result<RuntimePlan> plan_runtime_files(const util::Json& manifest, const std::filesystem::path& runtime,
                                             const std::filesystem::path& sub,
                                             const std::optional<std::filesystem::path>& reuse);

// `javaVersion` → `component`, else "java-runtime-epsilon".
std::string runtime_component(const util::Json& version_file);
// <mc>/"runtime"/<component>/<platform>/<component>
std::filesystem::path runtime_dir(const std::filesystem::path& mc, std::string_view component);

// The home inside the runtime directory whose "bin/java" exists: the directory itself, then
// "jre.bundle/Contents/Home".
std::optional<std::filesystem::path> java_executable(const std::filesystem::path& runtime);

// A link target that stays inside the runtime directory, judged from the link's own depth.
bool is_safe_link_target(std::string_view link_path, std::string_view target);

// <reuse>/"runtime"/<sub>/<file>, or nothing without a reuse directory.
std::optional<std::filesystem::path> reuse_runtime_path(const std::optional<std::filesystem::path>& reuse,
                                                        const std::filesystem::path& sub,
                                                        const std::filesystem::path& file);

// Gives the file mode 0o755. A file already so is left alone. A file that is not ours alone
// (a hard link to a twin in another launcher's folder, or another account's file) is first
// replaced by a private copy whose SHA-1 must be `sha1`, so the change never reaches that
// file. Errors read as the system's text or "sha1 <got>, ждали <sha1>".
util::Status make_executable(const std::filesystem::path& path, std::string_view sha1);

}  // namespace java
