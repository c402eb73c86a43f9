// Whether a build can be started at once: the Java client's files and runtime, or a Horizon
// build's own check program. Answers are kept in the one-entry cache of AppState; emptying
// the cache raises its generation, so a check that started before drops its answer.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "lib/app_state.h"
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

// Cached per tag. "java-1.21.1": java_ready; any other tag: "horizon-prepare --check
// --root <build dir>" exits with 0. Never fails; the lock is not held while checking.
bool is_version_ready(lib::AppState& state, const std::filesystem::path& data, std::string_view tag);

// Empties the readiness cache.
void clear_ready_cache(lib::AppState& state);

}  // namespace versions
