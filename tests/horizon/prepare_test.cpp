#include "horizon/prepare.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <thread>

#include "java/install.h"
#include "support/fake_mojang.h"
#include "support/hand_clock.h"
#include "support/recording_reporter.h"
#include "support/recording_shell.h"
#include "support/stub_prepare.h"
#include "support/temp_dir.h"
#include "util/line_reader.h"
#include "versions/paths.h"
#include "versions/readiness.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Line {
  const char* text;
  std::optional<std::string> logged;
  double fraction;
  std::string message;
  std::string last_error;
};

TEST(PrepareLine, FirstMatchingRuleWins) {
  const std::string start = "Запуск…";
  const Line cases[] = {
      {R"({"fraction": 1.5, "message": "x"})", std::nullopt, 1, start, ""},
      {R"({"fraction": -2})", std::nullopt, 0, start, ""},
      {R"({"fraction": 1})", std::nullopt, 1, start, ""},
      {R"( {"fraction": 0.25} )", std::nullopt, 0.25, start, ""},
      {R"({"fraction": 1e300})", std::nullopt, 1, start, ""},
      {R"({"message": "Сборка атласа"})", "[prepare] Сборка атласа", 0.5, "Сборка атласа", ""},
      {R"({"fraction": "0.9", "message": "m"})", "[prepare] m", 0.5, "m", ""},
      {R"({"message": 5, "error": "error: нет места"})", "[prepare] ошибка: error: нет места", 0.5, start,
       "error: нет места"},
      {R"({"fraction": true})", R"([prepare] {"fraction": true})", 0.5, start, ""},
      {R"([{"message": "in an array"}])", R"([prepare] [{"message": "in an array"}])", 0.5, start, ""},
      {R"({"message": "a"} {"message": "b"})", R"([prepare] {"message": "a"} {"message": "b"})", 0.5, start, ""},
      {"plain text", "[prepare] plain text", 0.5, start, ""},
      {"", "[prepare] ", 0.5, start, ""},
  };
  for (const Line& c : cases) {
    horizon::PrepareProgress progress;
    progress.fraction = 0.5;
    EXPECT_EQ(horizon::apply_prepare_line(progress, c.text), c.logged) << c.text;
    EXPECT_EQ(progress.fraction, c.fraction) << c.text;
    EXPECT_EQ(progress.message, c.message) << c.text;
    EXPECT_EQ(progress.last_error, c.last_error) << c.text;
  }
}

TEST(PrepareLine, FailureDetail) {
  const util::ExitStatus code3{3, std::nullopt};
  const util::ExitStatus killed{std::nullopt, SIGKILL};
  using Lines = std::vector<std::string>;
  EXPECT_EQ(horizon::prepare_failure_detail("error: error: нет места", {"stderr"}, code3), "нет места");
  EXPECT_EQ(horizon::prepare_failure_detail("", {"first", "error: second"}, code3), "second");
  EXPECT_EQ(horizon::prepare_failure_detail("", {}, util::ExitStatus{5, std::nullopt}), "код 5");
  EXPECT_EQ(horizon::prepare_failure_detail("", Lines{}, killed), "код -1");
  EXPECT_EQ(horizon::prepare_failure_detail("an error: inside", {}, code3), "an error: inside");
}

TEST(PrepareCommand, PathStartsWithTheJavaBin) {
  const horizon::PrepareFiles java{"/data/minecraft", "/data/runtime", "/data/server-jars/1.21.1.jar"};
  const auto with_path = horizon::prepare_command("/b", java, {{"PATH", "/usr/bin:/bin"}, {"HOME", "/h"}});
  ASSERT_TRUE(with_path.env);
  EXPECT_EQ(with_path.env->at("PATH"), "/data/runtime/bin:/usr/bin:/bin");
  EXPECT_EQ(with_path.env->at("JAVA_HOME"), "/data/runtime");
  EXPECT_EQ(with_path.env->at("HOME"), "/h");
  EXPECT_EQ(horizon::prepare_command("/b", java, {}).env->at("PATH"), "/data/runtime/bin");

  const horizon::PrepareFiles colon{"/m", "/odd:home", "/s.jar"};
  const auto kept = horizon::prepare_command("/b", colon, {{"PATH", "/usr/bin"}});
  EXPECT_EQ(kept.env->at("PATH"), "/usr/bin");
  EXPECT_EQ(kept.env->at("JAVA_HOME"), "/odd:home");
}

struct PrepareRun : ::testing::Test {
  testkit::TempDir dir;
  fs::path build = dir / "versions/test-build";
  horizon::PrepareFiles java{dir / "minecraft", dir / "runtime", dir / "server-jars/1.21.1.jar"};
  testkit::RecordingReporter reporter;
  horizon::ChildSlot slot;
  testkit::HandClock clock;

  util::Status run(const std::vector<std::string>& steps) {
    testkit::install_stub_prepare(build, steps);
    // A clock a second further at each look: every change of the progress is due at once.
    return horizon::run_prepare_program(horizon::prepare_command(build, java, util::current_environment()), reporter,
                                        slot, [this] { return clock.step(1s), clock.now(); });
  }

  // Starts a run on its own thread; `started` is ready once it reports the detail "работаю".
  std::future<util::Status> start(const std::vector<std::string>& steps, std::future<void>& started) {
    auto promise = std::make_shared<std::promise<void>>();
    started = promise->get_future();
    reporter.on_report = [promise, fired = false](const progress::ProgressEvent& e) mutable {
      if (e.detail == "работаю" && !std::exchange(fired, true)) promise->set_value();
    };
    return std::async(std::launch::async, [this, steps] { return run(steps); });
  }

  // What cancel_task does: the flag, then a kill of the child in the slot.
  void cancel_task() {
    reporter.cancel = true;
    slot.with([](std::shared_ptr<util::Child>& child) {
      if (child) child->kill();
    });
  }
};

TEST_F(PrepareRun, ProgressLinesBecomeReportsAndLogLines) {
  const fs::path record = dir / "record.txt";
  auto status = run({"record=" + record.string(), R"(out={"message": "Распаковка"})", R"(out={"fraction": 0.5})",
                     "err=warning one", "out=plain text", "out=\\xff\\xfe not utf-8",
                     R"(out={"fraction": 1.5, "message": "x"})", "err=\\xc3 not utf-8 either", "err=warning two",
                     "long=300000", R"(out={"message": "Проверка"})", "exit=0"});
  ASSERT_TRUE(status.ok()) << status.error();

  using Step = std::pair<std::string, double>;
  std::vector<Step> steps;
  for (const auto& e : reporter.events()) {
    EXPECT_EQ(e.stage, "prepare");
    EXPECT_EQ(e.title, "Подготовка мира");
    ASSERT_TRUE(e.fraction);
    steps.emplace_back(e.detail, *e.fraction);
  }
  // One report per change (a line that changes nothing sends none); bad lines are skipped
  // and reading goes on; only the last says 1.
  EXPECT_EQ(steps, (std::vector<Step>{{"Запуск…", 0},
                                      {"Распаковка", 0},
                                      {"Распаковка", 0.5},
                                      {"Распаковка", 0.999},
                                      {"Проверка", 0.999},
                                      {"Готово", 1}}));
  // The endless line arrives cut, and standard error only after the program has ended.
  EXPECT_EQ(reporter.lines(), (std::vector<std::string>{"Подготовка ресурсов Horizon (horizon-prepare)…",
                                                        "[prepare] Распаковка", "[prepare] plain text",
                                                        "[prepare] " + std::string(util::kMaxLineBytes, 'x'),
                                                        "[prepare] Проверка", "[prepare] warning one",
                                                        "[prepare] warning two"}));

  const auto started = testkit::read_prepare_record(record);
  EXPECT_EQ(started.cwd, build.string());
  EXPECT_EQ(started.args, (std::vector<std::string>{"--root", build.string(), "--prepare", "--server-jar",
                                                    java.server_jar.string(), "--minecraft-dir",
                                                    java.minecraft_root.string(), "--java-home",
                                                    java.java_home.string(), "--complete", "--progress", "json"}));
  EXPECT_EQ(started.env.at("JAVA_HOME"), java.java_home.string());
  EXPECT_TRUE(started.env.at("PATH").starts_with((java.java_home / "bin").string() + ":"));
  EXPECT_FALSE(slot.get());
}

TEST_F(PrepareRun, FailureTexts) {
  struct Case {
    std::vector<std::string> steps;
    std::string error;
  };
  const Case cases[] = {
      {{R"(out={"error": "error: error: нет места"})", "err=ignored", "exit=3"}, "Подготовка не удалась: нет места"},
      {{"err=first", "err=second", "exit=2"}, "Подготовка не удалась: second"},
      {{"exit=5"}, "Подготовка не удалась: код 5"},
      {{"err=\\xff", "signal=9"}, "Подготовка не удалась: код -1"},
  };
  for (const Case& c : cases) {
    auto status = run(c.steps);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), c.error);
    EXPECT_EQ(status.kind(), util::ErrorKind::Failed);
  }
  EXPECT_TRUE(reporter.logged("[prepare] ошибка: error: error: нет места"));
  for (const auto& e : reporter.events()) EXPECT_NE(e.fraction, 1.0);  // no end report on a failure
}

// A program that writes its standard error without end: only its last lines stay, and the
// failure still reads the very last one.
TEST_F(PrepareRun, OnlyTheEndOfStandardErrorIsKept) {
  auto status = run({"err_lines=50000", "exit=2"});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "Подготовка не удалась: err 50000");
  std::vector<std::string> logged;
  for (const std::string& line : reporter.lines())
    if (line.starts_with("[prepare] ")) logged.push_back(line);
  ASSERT_EQ(logged.size(), horizon::kStderrKeptLines + 1);
  EXPECT_EQ(logged.front(), horizon::stderr_dropped_note(50000 - horizon::kStderrKeptLines));
  EXPECT_EQ(logged[1], "[prepare] err " + std::to_string(50000 - horizon::kStderrKeptLines + 1));
  EXPECT_EQ(logged.back(), "[prepare] err 50000");

  // Long lines are bounded by their bytes as well.
  horizon::StderrTail tail;
  for (int i = 0; i < 10; ++i) tail.add(std::string(util::kMaxLineBytes, 'x'));
  EXPECT_LE(tail.bytes, horizon::kStderrKeptBytes);
  EXPECT_EQ(tail.lines.size() + tail.dropped, 10u);
}

// A preparation that prints without end while the page takes nothing: the program is never
// held up by it, the page later gets the newest lines with the dropped ones counted in their
// place and before what the run logs after them, and the progress goes out at the
// reporter's pace rather than once a line. "launcher.log" keeps the task's first
// kOutputFileLines lines and the count of the rest.
TEST(PrepareFeed, AFloodOfLinesIsPacedToThePage) {
  constexpr int kLines = 50000;
  testkit::TempDir dir;
  const fs::path build = dir / "versions/test-build";
  const horizon::PrepareFiles java{dir / "minecraft", dir / "runtime", dir / "server-jars/1.21.1.jar"};
  testkit::install_stub_prepare(build, {"out_lines=" + std::to_string(kLines), "err=the end", "exit=0"});
  testkit::RecordingShell shell;
  shell.hold_batches(true);
  const fs::path log_file = dir / "launcher.log";
  progress::Progress reporter(shell, std::make_shared<std::atomic<bool>>(false), log_file);
  horizon::ChildSlot slot;
  testkit::HandClock clock;  // never stepped: no change of the progress is due before the end
  auto run = std::async(std::launch::async, [&] {
    return horizon::run_prepare_program(horizon::prepare_command(build, java, util::current_environment()), reporter,
                                        slot, clock.function());
  });

  // Every line is read and the program has ended (it left the slot) while the page took nothing.
  const std::string last = "[prepare] out " + std::to_string(progress::kOutputFileLines);
  const auto read_all = [&] { return testkit::slurp(log_file).find(last + "\n") != std::string::npos; };
  const auto until = std::chrono::steady_clock::now() + 120s;
  while (!(read_all() && !slot.get()) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(read_all()) << "the program was held up by its output";
  shell.hold_batches(false);
  ASSERT_EQ(run.wait_for(60s), std::future_status::ready);
  ASSERT_TRUE(run.get().ok());

  std::uint64_t lines = 0, counted = 0;
  int previous = 0;
  std::vector<std::string> after;
  for (const auto& e : shell.events("log")) {
    EXPECT_EQ(e.payload["source"], "launcher");
    const std::string line = e.payload["line"];
    if (line.starts_with("[prepare] out ")) {
      const int n = std::stoi(line.substr(14));
      EXPECT_GT(n, previous);
      EXPECT_TRUE(after.empty()) << line;
      previous = n;
      ++lines;
    } else if (line.starts_with(progress::skipped_output_note(0).substr(0, 20))) {
      EXPECT_EQ(line, progress::skipped_output_note(std::stoull(line.substr(line.rfind(' ') + 1))));
      counted += std::stoull(line.substr(line.rfind(' ') + 1));
    } else if (previous > 0) {
      after.push_back(line);
    }
  }
  EXPECT_EQ(previous, kLines);
  EXPECT_EQ(lines + counted, static_cast<std::uint64_t>(kLines));
  EXPECT_LE(lines, progress::kOutputBacklog.lines + progress::kOutputBacklog.batch_lines);
  EXPECT_EQ(after, (std::vector<std::string>{"[prepare] the end"}));

  std::vector<std::string> details;
  for (const auto& e : shell.events("progress")) details.push_back(e.payload["detail"]);
  EXPECT_EQ(details, (std::vector<std::string>{"Запуск…", "out " + std::to_string(kLines), "Готово"}));

  const std::string written = testkit::slurp(log_file);
  // The start line, the first lines, the count of the rest where the output ends, the end.
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), progress::kOutputFileLines + 3);
  EXPECT_NE(written.find(last + "\n" + progress::unlogged_output_note(kLines - progress::kOutputFileLines) +
                         "\n[prepare] the end\n"),
            std::string::npos);
}

TEST_F(PrepareRun, CancelEndsTheWholeGroupAndEveryHolderOfThePipes) {
  // One leftover child stays in the group, one escapes to a session of its own; both hold
  // the pipes for a minute.
  const fs::path in_group = dir / "grandchild.pid";
  const fs::path escaped = dir / "escaped.pid";
  std::future<void> started;
  auto run = start({"grandchild=" + in_group.string(), "escaped_grandchild=" + escaped.string(),
                    R"(out={"message": "работаю"})", "hang=1"},
                   started);
  ASSERT_EQ(started.wait_for(20s), std::future_status::ready);
  ASSERT_TRUE(slot.get());
  cancel_task();

  // Far less than the minute the pipes stay open; generous for slow sanitizer builds.
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
  auto status = run.get();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "Отменено");
  EXPECT_EQ(status.kind(), util::ErrorKind::Cancelled);
  EXPECT_TRUE(testkit::process_ends(testkit::read_pid(in_group), 5));
  EXPECT_FALSE(slot.get());
  const pid_t outside = testkit::read_pid(escaped);
  ASSERT_GT(outside, 0);
  ::kill(outside, SIGKILL);  // outside every group the run owns
}

TEST_F(PrepareRun, CancelFlagAloneEndsTheProgram) {
  // As when cancel_task comes before the child reaches the slot: only the flag is seen.
  const fs::path in_group = dir / "grandchild.pid";
  std::future<void> started;
  auto run = start({"grandchild=" + in_group.string(), R"(out={"message": "работаю"})", "hang=1"}, started);
  ASSERT_EQ(started.wait_for(20s), std::future_status::ready);
  reporter.cancel = true;
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(run.get().error(), "Отменено");
  EXPECT_TRUE(testkit::process_ends(testkit::read_pid(in_group), 5));
}

// What a descriptor of a process is ("pipe:[<inode>]" for a pipe).
std::string fd_target(const std::string& process, int fd) {
  std::error_code ec;
  return fs::read_symlink("/proc/" + process + "/fd/" + std::to_string(fd), ec).string();
}

// Whether this process still holds either of these pipes.
bool holds_pipe(const std::string& a, const std::string& b) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    const std::string target = fs::read_symlink(entry.path(), ec).string();
    if (target == a || target == b) return true;
  }
  return false;
}

// A program may close its output and live on: it stays in the slot until it ends, so
// cancel_task still reaches it, and the run does not wait for it past a cancel.
TEST_F(PrepareRun, CancelEndsAProgramThatClosedItsOutput) {
  const fs::path closed = dir / "closed.pid";
  auto running = std::async(std::launch::async, [&] { return run({"closed_output=" + closed.string(), "hang=1"}); });
  pid_t pid = 0;
  for (int i = 0; i < 4000 && (pid = testkit::read_pid(closed)) <= 0; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_GT(pid, 0);
  const std::string out = fd_target(std::to_string(pid), 1), err = fd_target(std::to_string(pid), 2);
  ASSERT_TRUE(out.starts_with("pipe:") && err.starts_with("pipe:")) << out << " " << err;
  testkit::write_file(dir / "closed.pid.go", "");
  // The run has read both streams to their end and let go of them: all that is left is the
  // program itself.
  for (int i = 0; i < 4000 && holds_pipe(out, err); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_FALSE(holds_pipe(out, err));
  cancel_task();
  const bool ended = running.wait_for(20s) == std::future_status::ready;
  if (!ended) ::kill(pid, SIGKILL);  // lets the run go, so the failure is reported
  ASSERT_TRUE(ended);
  EXPECT_EQ(running.get().kind(), util::ErrorKind::Cancelled);
  EXPECT_TRUE(testkit::process_ends(pid, 5));
  EXPECT_FALSE(slot.get());
}

TEST_F(PrepareRun, SlotHoldsTheChildWhileItRuns) {
  util::SpawnOptions done;
  done.argv = {"/bin/true"};
  auto old = util::Child::spawn(done);
  ASSERT_TRUE(old.ok());
  (*old)->wait();
  slot.set(*old);
  pid_t seen = 0;
  reporter.on_report = [&](const progress::ProgressEvent& e) {
    if (e.detail == "работаю" && slot.get()) seen = slot.get()->pid();
  };
  ASSERT_TRUE(run({R"(out={"message": "работаю"})"}).ok());
  EXPECT_GT(seen, 0);
  EXPECT_NE(seen, (*old)->pid());
  EXPECT_FALSE(slot.get());

  // A slot emptied by someone else: the run ends its own child and counts as cancelled.
  reporter.on_report = [&](const progress::ProgressEvent& e) {
    if (e.detail == "работаю") slot.take();
  };
  auto taken = run({R"(out={"message": "работаю"})", "sleep=300"});
  EXPECT_EQ(taken.error(), "Отменено");

  reporter.on_report = nullptr;
  fs::remove(build / "horizon-prepare");
  auto missing = horizon::run_prepare_program(horizon::prepare_command(build, java, {}), reporter, slot);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), std::string("Не запустить horizon-prepare: ") + std::strerror(ENOENT));
}

// Runs `fn` on a thread of its own, as the setup task does, so its HTTP handle ends with it.
template <class Fn>
auto on_thread(Fn fn) {
  std::optional<decltype(fn())> out;
  std::thread([&] { out.emplace(fn()); }).join();
  return std::move(*out);
}

TEST(PrepareWholeRun, InstallsThePinnedFilesRunsAndChecksAgain) {
  testkit::FakeMojang mojang;
  testkit::TempDir data;
  testkit::RecordingReporter reporter;
  horizon::ChildSlot slot;
  versions::ReadyCache cache;
  const mojang::InstallOptions options{(data / "no-other-minecraft").string(), 4, mojang.endpoints()};
  const std::string tag = "horizon-26.3";
  const fs::path build = versions::version_dir(data.path(), tag);
  const horizon::InstallPinned install_pinned = [&](const versions::MinecraftLock& lock,
                                                    progress::Reporter& task) -> util::Result<horizon::PrepareFiles> {
    auto java = java::install_minecraft(data.path(), lock, options, task, /*with_server=*/true);
    if (!java) return std::move(java).take_error();
    return horizon::PrepareFiles{java->minecraft_root, java->java_home, java->server_jar};
  };
  const auto ready_again = [&] {
    cache.clear();
    return versions::cached_readiness(cache, tag, [&] { return versions::horizon_build_ready(data.path(), tag); });
  };
  auto prepare = [&] {
    return on_thread(
        [&] { return horizon::run_horizon_prepare(data.path(), tag, install_pinned, reporter, slot, ready_again); });
  };

  const fs::path record = data / "record.txt";
  testkit::install_stub_prepare(build, {"record=" + record.string(), "check=1"});
  auto no_lock = prepare();
  ASSERT_FALSE(no_lock.ok());
  EXPECT_TRUE(no_lock.error().starts_with(versions::research_lock_path(build).string() + ": ")) << no_lock.error();
  EXPECT_FALSE(fs::exists(record));

  mojang.write_lock(versions::research_lock_path(build));
  auto not_ready = prepare();
  ASSERT_FALSE(not_ready.ok());
  EXPECT_EQ(not_ready.error(), "Ресурсы подготовлены не полностью — нажмите «Проверить файлы» в настройках");
  const auto started = testkit::read_prepare_record(record);
  ASSERT_EQ(started.args.size(), 12u);
  EXPECT_EQ(started.args[4], (data / "server-jars/1.21.1.jar").string());
  EXPECT_TRUE(fs::exists(started.args[4]));
  EXPECT_EQ(started.args[6], versions::own_minecraft_dir(data.path()).string());
  EXPECT_TRUE(fs::exists(fs::path(started.args[8]) / "bin/java"));

  testkit::install_stub_prepare(build, {"check=0"});
  auto ready = prepare();
  ASSERT_TRUE(ready.ok()) << ready.error();
  EXPECT_TRUE(reporter.logged("Ресурсы готовы"));
  ASSERT_TRUE(cache.entry());
  EXPECT_TRUE(cache.entry()->ready);
}

}  // namespace
