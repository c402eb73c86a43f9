// The preparation run of a Horizon build: its own program "horizon-prepare" builds the
// game's resources from the Minecraft files that the build's research lock pins.
//
// The program runs in a process group of its own with its output on two pipes. Its
// standard output speaks the progress protocol, one JSON value a line, turned into
// "prepare" reports and "[prepare] " log lines on the task's thread, both paced so that a
// program printing without end floods neither the page nor the launcher's memory; its standard error is
// collected by a thread of its own and its last lines are logged once the program has ended. While it runs,
// the child sits in the task's child slot, where cancel_task kills its whole group; the run
// also watches the cancel flag itself, so it ends at once even when that kill cannot reach
// every holder of the pipes. Lines are read as util/line_reader.h says (bounded, lines that
// are not UTF-8 skipped); the protocol itself is horizon/prepare_protocol.h. Runs on the
// setup task's thread; holds no state between runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "horizon/prepare_protocol.h"
#include "progress/progress.h"
#include "util/guarded.h"
#include "util/process.h"
#include "util/result.h"
#include "util/unique_fd.h"
#include "versions/research_lock.h"

namespace horizon {

// Where the running task keeps its child for cancel_task (the task slot's child).
using ChildSlot = util::Guarded<std::shared_ptr<util::Child>>;

// The Minecraft Java files the program works from.
struct PrepareFiles {
  std::filesystem::path minecraft_root;
  std::filesystem::path java_home;   // its "bin/java" exists
  std::filesystem::path server_jar;
};

// Installs the Minecraft Java files a research lock pins, the server jar too, reporting to
// the task's reporter. The caller hands in the Java installation, which lives above this module.
using InstallPinned = std::function<util::Result<PrepareFiles>(const versions::MinecraftLock&, progress::Reporter&)>;

// Empties the readiness cache and asks the build's check mode again (cached_readiness).
using ReadyCheck = std::function<bool()>;

inline constexpr std::string_view kPrepareStage = "prepare";
inline constexpr std::string_view kPrepareTitle = "Подготовка мира";

// <build dir>/"horizon-prepare" --root <build dir> --prepare --server-jar <jar>
// --minecraft-dir <root> --java-home <home> --complete --progress json, run in the build
// directory with `env` plus JAVA_HOME and <java_home>/bin before the PATH entries (PATH
// stays as it is when that directory holds ":"); input from the null device, output piped.
util::SpawnOptions prepare_command(const std::filesystem::path& build_dir, const PrepareFiles& java,
                                   std::map<std::string, std::string> env);

// The end of the program's standard error kept for the log: its last lines within
// kStderrKeptLines and kStderrKeptBytes, in order, and the count of earlier lines let go, so
// a program that writes without end cannot grow the launcher.
struct StderrTail {
  std::deque<std::string> lines;
  std::size_t bytes = 0;
  std::uint64_t dropped = 0;
  void add(std::string_view line);
};
inline constexpr std::size_t kStderrKeptLines = 200;
inline constexpr std::size_t kStderrKeptBytes = 256 * 1024;

// "[prepare] … пропущено строк: {count}", logged before the kept lines when some went.
std::string stderr_dropped_note(std::uint64_t count);

// The standard-error reader thread: every line, in order, into `tail` until the end of the
// stream, a read error or `stop`; then closes the pipe.
void collect_prepare_stderr(util::UniqueFd pipe, util::Guarded<StderrTail>& tail, const std::function<bool()>& stop);

// The clock of the run's report pace; none: the steady clock. Tests step one by hand.
using PrepareClock = std::function<std::chrono::steady_clock::time_point()>;

// Runs the program to its end: keeps the child in `task_child` meanwhile, hands each log
// line of its output to the reporter's `output` (paced to the page there) and reports each
// change of its progress, at most one report per progress::kReportGap (a change held back
// goes out once due, at the latest at the end of the output); then logs the end of its
// standard error. Ends with the final report ("Готово", fraction 1) on exit code 0, else
// fails with one of "Не запустить horizon-prepare: {system text}", "Отменено", the system's
// text of a failed wait, or "Подготовка не удалась: {detail}".
util::Status run_prepare_program(const util::SpawnOptions& command, progress::Reporter& reporter,
                                 ChildSlot& task_child, PrepareClock clock = {});

// The whole run for the installed build `tag` in the data directory: reads its research
// lock, installs the Minecraft files it pins through `install_pinned`, runs the program and
// asks `ready_again` afterwards. Errors: those of the research lock, the installation and
// run_prepare_program, and "Ресурсы подготовлены не полностью — нажмите «Проверить файлы»
// в настройках" when the check mode still says not ready.
util::Status run_horizon_prepare(const std::filesystem::path& data, std::string_view tag,
                                 const InstallPinned& install_pinned, progress::Reporter& reporter,
                                 ChildSlot& task_child, const ReadyCheck& ready_again);

}  // namespace horizon
