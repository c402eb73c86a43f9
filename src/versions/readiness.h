// Whether a build can be started at once: the Java client's files and runtime, or a Horizon
// build's own check program. Answers are kept in a ReadyCache.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "versions/ready_cache.h"
#include "util/result.h"
#include "versions/installed.h"

namespace versions {

// <java_home>/"bin"/"java" from "java-1.21.1-ready.json", or one of: the system's read
// text, the JSON reader's text, "Java ещё не установлена", "Java 21 не найдена: проверьте файлы".
util::Result<std::filesystem::path> java_home_ready(const std::filesystem::path& data);
// The Java runtime is present and the client jar exists.
bool java_ready(const std::filesystem::path& data);
// The Java record while java_ready holds.
std::optional<Installed> java_installed_record(const std::filesystem::path& data);

// A Horizon build is ready when "horizon-prepare --check --root <build dir>" exits with 0.
bool horizon_build_ready(const std::filesystem::path& data, std::string_view tag);

// The cached answer for `tag`, else `check`'s answer, kept in the cache. Never fails; the
// cache's lock is not held while checking.
bool cached_readiness(ReadyCache& cache, std::string_view tag, const std::function<bool()>& check);

}  // namespace versions
