// Whether a build can be started at once: the Java client's files and runtime, or a Horizon
// build's own check program. Answers are kept in a ReadyCache.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "versions/ready_cache.h"
#include "util/guarded.h"
#include "util/process.h"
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

inline constexpr std::chrono::seconds kCheckLimit{60};
inline constexpr std::chrono::milliseconds kCheckPoll{25};

// How the check program of a build is watched while it runs: `child` (when given) holds it
// meanwhile, where the task's cancel kills it; `stopped` (when given) is asked every
// kCheckPoll and ends it (the task's cancel, the launcher's close); after `limit` it is
// killed and the build counts as not ready.
struct CheckWatch {
  util::Guarded<std::shared_ptr<util::Child>>* child = nullptr;
  std::function<bool()> stopped;
  std::chrono::milliseconds limit = kCheckLimit;
};

// A Horizon build is ready when "horizon-prepare --check --root <build dir>" exits with 0.
// Nothing when the check was stopped before it answered.
std::optional<bool> horizon_build_ready(const std::filesystem::path& data, std::string_view tag,
                                        const CheckWatch& watch = {});

// The cached answer for `tag`, else `check`'s answer, kept in the cache; a check that gave
// no answer (it was stopped) reads as not ready and is not kept. Never fails; the cache's
// lock is not held while checking.
bool cached_readiness(ReadyCache& cache, std::string_view tag, const std::function<std::optional<bool>()>& check);

}  // namespace versions
