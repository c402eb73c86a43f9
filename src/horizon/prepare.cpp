#include "horizon/prepare.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "horizon/prepare_protocol.h"
#include "util/line_reader.h"
#include "versions/paths.h"

namespace fs = std::filesystem;

namespace horizon {

namespace {

// How often the end of a program that closed its output is looked for.
constexpr std::chrono::milliseconds kExitPoll{25};

void report_prepare(progress::Reporter& reporter, std::string_view detail, double fraction) {
  reporter.report(progress::ProgressEvent::from_strs(kPrepareStage, kPrepareTitle, detail, fraction));
}

// The program's progress on its way to the reporter, at the reporter's pace for in-between
// reports (which it cannot apply itself to the fraction 0 that every line carries until the
// first `fraction`): a changed state goes out once kReportGap has passed since the last one
// sent, or later at the next line or wait for one, or at the end of the output.
class PacedProgress {
 public:
  PacedProgress(progress::Reporter& reporter, const PrepareClock& clock) : reporter_(reporter), clock_(clock) {
    last_sent_ = clock_();  // the start's report has just gone out
  }

  void update(const PrepareProgress& progress) {
    const double fraction = std::min(progress.fraction, 0.999);
    if (progress.message == detail_ && fraction == fraction_) return;
    detail_ = progress.message;
    fraction_ = fraction;
    held_ = true;
    tick();
  }
  void tick() {
    if (held_ && clock_() - last_sent_ >= progress::kReportGap) send();
  }
  void finish() {
    if (held_) send();
  }

 private:
  void send() {
    report_prepare(reporter_, detail_, fraction_);
    last_sent_ = clock_();
    held_ = false;
  }

  progress::Reporter& reporter_;
  const PrepareClock& clock_;
  std::chrono::steady_clock::time_point last_sent_;
  std::string detail_ = PrepareProgress().message;
  double fraction_ = 0;
  bool held_ = false;
};

// The system's text of a spawn error, which reads "<program>: <system text>".
std::string spawn_error_text(const std::string& error, const std::string& program) {
  const std::string prefix = program + ": ";
  return error.starts_with(prefix) ? error.substr(prefix.size()) : error;
}

// Takes the child out of the slot when it is still this run's one.
bool take_own_child(ChildSlot& slot, const std::shared_ptr<util::Child>& child) {
  return slot.with([&](std::shared_ptr<util::Child>& held) {
    if (held != child) return false;
    held.reset();
    return true;
  });
}

}  // namespace

util::SpawnOptions prepare_command(const fs::path& build_dir, const PrepareFiles& java,
                                   std::map<std::string, std::string> env) {
  util::SpawnOptions command;
  command.argv = {(build_dir / "horizon-prepare").string(),
                  "--root", build_dir.string(),
                  "--prepare",
                  "--server-jar", java.server_jar.string(),
                  "--minecraft-dir", java.minecraft_root.string(),
                  "--java-home", java.java_home.string(),
                  "--complete",
                  "--progress", "json"};
  env["JAVA_HOME"] = java.java_home.string();
  // A directory holding the separator cannot be put on PATH; the program then finds Java
  // through JAVA_HOME alone.
  const std::string java_bin = (java.java_home / "bin").string();
  if (java_bin.find(':') == std::string::npos) {
    const auto path = env.find("PATH");
    env["PATH"] = path == env.end() || path->second.empty() ? java_bin : java_bin + ":" + path->second;
  }
  command.env = std::move(env);
  command.cwd = build_dir;
  command.in = util::Stdio::Null;
  command.out = util::Stdio::Pipe;
  command.err = util::Stdio::Pipe;
  return command;
}

void StderrTail::add(std::string_view line) {
  lines.emplace_back(line);
  bytes += line.size();
  while (lines.size() > kStderrKeptLines || (bytes > kStderrKeptBytes && lines.size() > 1)) {
    bytes -= lines.front().size();
    lines.pop_front();
    ++dropped;
  }
}

std::string stderr_dropped_note(std::uint64_t count) {
  return std::string(kLogPrefix) + "… пропущено строк: " + std::to_string(count);
}

void collect_prepare_stderr(util::UniqueFd pipe, util::Guarded<StderrTail>& tail, const std::function<bool()>& stop) {
  util::read_lines_until(pipe, [&](std::string_view line) { tail.with([&](StderrTail& t) { t.add(line); }); }, stop);
}

util::Status run_prepare_program(const util::SpawnOptions& command, progress::Reporter& reporter,
                                 ChildSlot& task_child, PrepareClock clock) {
  if (!clock) clock = [] { return std::chrono::steady_clock::now(); };
  reporter.log("Подготовка ресурсов Horizon (horizon-prepare)…");
  report_prepare(reporter, "Запуск…", 0);
  auto spawned = util::Child::spawn(command);
  if (!spawned) {
    return util::error(util::ErrorKind::Io,
                       "Не запустить horizon-prepare: " + spawn_error_text(spawned.error(), command.argv.front()));
  }
  const std::shared_ptr<util::Child> child = *spawned;
  util::UniqueFd out = child->take_stdout();
  util::UniqueFd err = child->take_stderr();
  task_child.set(child);

  // Either reader stops on a cancel: a holder of the pipes outside the killed group must
  // not keep the task waiting.
  const std::function<bool()> cancelled = [&reporter] { return reporter.is_cancelled(); };
  util::Guarded<StderrTail> stderr_tail;
  std::jthread stderr_reader;
  try {
    stderr_reader = std::jthread(
        [&, pipe = std::move(err)]() mutable { collect_prepare_stderr(std::move(pipe), stderr_tail, cancelled); });
  } catch (const std::system_error&) {
    child->kill();
    take_own_child(task_child, child);
    child->wait();
    return util::error(util::ErrorKind::Failed, "Не удалось прочитать вывод horizon-prepare");
  }

  PrepareProgress progress;
  PacedProgress paced(reporter, clock);
  util::read_lines_until(
      out,
      [&](std::string_view line) {
        if (auto logged = apply_prepare_line(progress, line)) reporter.output(*logged);
        paced.update(progress);
      },
      [&] {
        paced.tick();
        return cancelled();
      });
  out.reset();
  paced.finish();
  stderr_reader.join();

  // The program may live on after closing its output: it stays in the slot until it ends,
  // where cancel_task reaches it, and its end is awaited watching the cancel flag. A cancel
  // that came before the child reached the slot, or a slot emptied by someone else, leaves
  // the child to this run: it is ended here, so nothing is left unreaped.
  std::optional<util::ExitStatus> ended;
  while (!(ended = child->try_wait())) {
    if (reporter.is_cancelled() || task_child.get() != child) child->kill();
    std::this_thread::sleep_for(kExitPoll);
  }
  const bool held = take_own_child(task_child, child);
  const util::ExitStatus status = *ended;
  const StderrTail tail = stderr_tail.take();
  if (tail.dropped > 0) reporter.log(stderr_dropped_note(tail.dropped));
  const std::vector<std::string> errors(tail.lines.begin(), tail.lines.end());
  for (const std::string& line : errors) reporter.log(std::string(kLogPrefix) + line);

  if (reporter.is_cancelled() || !held) return util::cancelled();
  if (!status.code && !status.signal) {
    return util::error(util::ErrorKind::Io,
                       std::error_code(status.wait_error, std::generic_category()).message());
  }
  if (status.success()) {
    report_prepare(reporter, "Готово", 1);
    return {};
  }
  return util::error(
      util::ErrorKind::Failed,
      "Подготовка не удалась: " + prepare_failure_detail(progress.last_error, errors, status));
}

util::Status run_horizon_prepare(const fs::path& data, std::string_view tag, const InstallPinned& install_pinned,
                                 progress::Reporter& reporter, ChildSlot& task_child, const ReadyCheck& ready_again) {
  const fs::path build_dir = versions::version_dir(data, tag);
  auto lock = versions::read_research_lock(build_dir);
  if (!lock) return std::move(lock).take_error();
  auto java = install_pinned(*lock, reporter);
  if (!java) return std::move(java).take_error();

  const util::SpawnOptions command = prepare_command(build_dir, *java, util::current_environment());
  if (auto ran = run_prepare_program(command, reporter, task_child); !ran) return ran;

  const bool ready = ready_again();
  if (reporter.is_cancelled()) return util::cancelled();
  if (!ready)
    return util::error(
        util::ErrorKind::Failed,
        "Ресурсы подготовлены не полностью — нажмите «Проверить файлы» в настройках");
  reporter.log("Ресурсы готовы");
  return {};
}

}  // namespace horizon
