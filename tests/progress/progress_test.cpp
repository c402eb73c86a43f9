#include "progress/progress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "support/recording_shell.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;
using progress::ProgressEvent;

namespace {

struct FakeClock {
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point(100s);
  progress::Progress::Clock fn() {
    return [this] { return now; };
  }
};

ProgressEvent at(std::optional<double> f) { return ProgressEvent::from_strs("java", "T", "d", f); }

std::vector<util::Json> fractions(const testkit::RecordingShell& shell) {
  std::vector<util::Json> out;
  for (const auto& e : shell.events("progress")) out.push_back(e.payload["fraction"]);
  return out;
}

}  // namespace

TEST(Progress, ThrottlesOnlyInBetweenReports) {
  testkit::RecordingShell shell;
  testkit::TempDir dir;
  FakeClock clock;
  progress::Progress p(shell, std::make_shared<std::atomic<bool>>(false), dir / "launcher.log",
                       clock.fn());
  p.report(at(0.30));  // the first report is never held back
  clock.now += 10ms;
  p.report(at(0.31));  // dropped: within 50 ms
  p.report(at(0.99));  // dropped
  p.report(at(1.0));   // a step's end always goes out
  p.report(at(0.0));   // and so does a start
  p.report(at(std::nullopt));
  clock.now += 49ms;
  p.report(at(0.5));  // still within 50 ms of the open-ended report
  p.report(at(NAN));  // not a number: thinned like an in-between one
  clock.now += 1ms;
  p.report(at(NAN));  // 50 ms passed: sent, as null
  p.report(at(-0.5));
  clock.now += 50ms;
  p.report(at(INFINITY));  // >= 1: always sent, written as null

  EXPECT_EQ(fractions(shell), (std::vector<util::Json>{0.30, 1.0, 0.0, nullptr, nullptr, nullptr}));
  auto first = shell.events("progress").at(0).payload;
  EXPECT_EQ(first.dump(), R"({"stage":"java","title":"T","detail":"d","fraction":0.3})");
}

TEST(Progress, LogAppendsAcrossTasksAndReachesThePageWithoutAFile) {
  testkit::RecordingShell shell;
  testkit::TempDir dir;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  {
    progress::Progress first(shell, cancel, dir / "launcher.log");
    first.log("одна");
  }
  {
    progress::Progress second(shell, cancel, dir / "launcher.log");
    second.log("две");
    EXPECT_FALSE(second.is_cancelled());
    cancel->store(true);
    EXPECT_TRUE(second.is_cancelled());
  }
  EXPECT_EQ(testkit::slurp(dir / "launcher.log"), "одна\nдве\n");

  progress::Progress orphan(shell, cancel, dir / "missing/dir/launcher.log");
  orphan.log("без файла");
  auto logs = shell.events("log");
  ASSERT_EQ(logs.size(), 3u);
  EXPECT_EQ(logs[2].payload.dump(), R"({"source":"launcher","line":"без файла"})");
}

// Output lines reach the file at once and the page through the feed; whatever is still on
// its way when the task logs again or ends is sent first, in order, so nothing is lost
// without a page that falls behind.
TEST(Progress, OutputGoesOutInOrderBeforeLaterLinesAndTheEnd) {
  testkit::RecordingShell shell;
  testkit::TempDir dir;
  std::string expected;
  {
    progress::Progress p(shell, std::make_shared<std::atomic<bool>>(false), dir / "launcher.log");
    for (int round = 0; round < 2; ++round) {
      for (int i = 0; i < 500; ++i) p.output("вывод " + std::to_string(round) + " " + std::to_string(i));
      if (round == 0) p.log("между");
    }
  }
  std::vector<std::string> lines;
  for (const auto& e : shell.events("log")) {
    EXPECT_EQ(e.payload["source"], "launcher");
    lines.push_back(e.payload["line"]);
    expected += lines.back() + "\n";
  }
  ASSERT_EQ(lines.size(), 1001u);
  EXPECT_EQ(lines[499], "вывод 0 499");
  EXPECT_EQ(lines[500], "между");
  EXPECT_EQ(lines.back(), "вывод 1 499");
  EXPECT_EQ(testkit::slurp(dir / "launcher.log"), expected);
}

// A program that prints without end (a preparation in a loop) leaves the task's first lines in
// the log file and one note of the count of the rest where its output ends; the page still
// gets the lines its feed takes.
TEST(Progress, AFloodOfOutputLeavesItsFirstLinesAndOneNoteInTheFile) {
  testkit::RecordingShell shell;
  testkit::TempDir dir;
  const std::uint64_t flood = progress::kOutputFileLines + 20000;
  {
    progress::Progress p(shell, std::make_shared<std::atomic<bool>>(false), dir / "launcher.log");
    for (std::uint64_t i = 0; i < flood; ++i) p.output("строка " + std::to_string(i));
    p.log("после");
    p.output("ещё одна");
  }
  std::vector<std::string> lines;
  std::istringstream file(testkit::slurp(dir / "launcher.log"));
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), progress::kOutputFileLines + 3);
  EXPECT_EQ(lines[progress::kOutputFileLines - 1], "строка " + std::to_string(progress::kOutputFileLines - 1));
  EXPECT_EQ(lines[progress::kOutputFileLines], progress::unlogged_output_note(20000));
  EXPECT_EQ(lines[progress::kOutputFileLines + 1], "после");
  EXPECT_EQ(lines.back(), progress::unlogged_output_note(1));  // the limit is the task's
  EXPECT_GE(shell.events("log").size(), 2u);
}

// The page tells a cancelled task from a failed one by the kind beside the sentence.
TEST(Progress, TaskDoneEventCarriesTheKind) {
  testkit::RecordingShell shell;
  progress::emit_task_done(shell, "setup", util::cancelled());
  progress::emit_task_done(shell, "play", util::error(util::ErrorKind::Io, "/data/game: Нет места"));
  progress::emit_task_done(shell, "play", util::Status());
  auto done = shell.events("task-done");
  ASSERT_EQ(done.size(), 3u);
  EXPECT_EQ(done[0].payload.dump(), R"({"kind":"setup","ok":false,"error":"Отменено","error_kind":"cancelled"})");
  EXPECT_EQ(done[1].payload.dump(), R"({"kind":"play","ok":false,"error":"/data/game: Нет места","error_kind":"io"})");
  EXPECT_EQ(done[2].payload.dump(), R"({"kind":"play","ok":true,"error":"","error_kind":""})");
}
