/*
 * Decides whether a build can start now. Horizon builds run their own check program, polled until
 * it exits, is stopped or runs out of time. The Java client reads a marker file naming the
 * runtime, then looks for the client jar. cached_readiness puts either check behind a ReadyCache.
 */
#include "versions/readiness.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <system_error>
#include <thread>

#include "util/json.h"
#include "util/process.h"
#include "util/unique_fd.h"
#include "versions/paths.h"

namespace fs = std::filesystem;

namespace versions {

namespace {

// Reads the whole file in 4 KiB chunks, retrying reads interrupted by a signal; errors carry the
// system's text.
util::Result<std::string> read_bytes(const fs::path& path) {
  util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd)
    return util::error(util::ErrorKind::Io,
                       std::error_code(errno, std::generic_category()).message());
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      return util::error(util::ErrorKind::Io,
                         std::error_code(errno, std::generic_category()).message());
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

std::optional<bool> horizon_build_ready(const fs::path& data, std::string_view tag, const CheckWatch& watch) {
  const fs::path program = horizon_prepare_path(data, tag);
  std::error_code ec;
  // No check program means not ready, rather than a check that gave no answer.
  if (!fs::exists(program, ec)) return false;
  util::SpawnOptions options;
  options.argv = {program.string(), "--check", "--root", version_dir(data, tag).string()};
  auto spawned = util::Child::spawn(options);
  if (!spawned) return false;
  const std::shared_ptr<util::Child> child = *spawned;
  // Published before polling so that a cancel can kill the child while this loop waits.
  if (watch.child) watch.child->set(child);
  // With the default 60 s limit and 25 ms poll, the loop runs at most about 2400 times.
  const auto deadline = std::chrono::steady_clock::now() + watch.limit;
  std::optional<bool> answer;
  for (;;) {
    if (auto status = child->try_wait()) {
      answer = status->success();
      break;
    }
    // A stop leaves the answer empty.
    if (watch.stopped && watch.stopped()) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      answer = false;
      break;
    }
    std::this_thread::sleep_for(kCheckPoll);
  }
  // Out of the slot only while it is still this check's: a later step's child stays there.
  if (watch.child)
    watch.child->with([&](std::shared_ptr<util::Child>& held) {
      if (held == child) held.reset();
    });
  // Still running after a stop or the deadline: it is killed and then waited for, so it has ended
  // before this returns.
  if (!child->try_wait()) {
    child->kill();
    child->wait();
  }
  // A cancel's kill may have ended it: that is not an answer either.
  if (watch.stopped && watch.stopped()) return std::nullopt;
  return answer;
}

util::Result<fs::path> java_home_ready(const fs::path& data) {
  auto bytes = read_bytes(java_ready_marker_path(data));
  if (!bytes) return std::move(bytes).take_error();
  auto parsed = util::parse_json(*bytes);
  if (!parsed) return std::move(parsed).take_error();
  const util::Json& marker = *parsed;
  // Any other marker shape means Java is not installed yet.
  if (!marker.is_object() || !marker.contains("java_home") || !marker["java_home"].is_string())
    return util::error(util::ErrorKind::Refused, "Java ещё не установлена");
  fs::path java = fs::path(marker["java_home"].get<std::string>()) / "bin" / "java";
  std::error_code ec;
  if (!fs::exists(java, ec))
    return util::error(util::ErrorKind::Refused, "Java 21 не найдена: проверьте файлы");
  return java;
}

bool java_ready(const fs::path& data) {
  // The runtime check comes first; the jar is looked for only once it passes.
  if (!java_home_ready(data)) return false;
  std::error_code ec;
  return fs::exists(java_client_jar(data), ec);
}

std::optional<Installed> java_installed_record(const fs::path& data) {
  if (!java_ready(data)) return std::nullopt;
  return java_record();
}

bool cached_readiness(ReadyCache& cache, std::string_view tag, const std::function<std::optional<bool>()>& check) {
  const ReadyCache::Lookup cached = cache.lookup(tag);
  if (cached.ready) return *cached.ready;
  const std::optional<bool> ready = check();
  // Nothing is stored, so the next call checks again.
  if (!ready) return false;
  // Emptied while we checked: the answer may describe files that have changed since.
  cache.store(cached.generation, tag, *ready);
  return *ready;
}

}  // namespace versions
