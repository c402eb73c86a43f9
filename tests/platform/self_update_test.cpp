// The restart of the self-update: the process keeps its id, and nothing it had open, blocked
// or ignored reaches the program that replaces it.
#include "platform/self_update.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "support/child_step.h"
#include "support/temp_dir.h"

namespace {

// ---- the child side: the restart, in a fresh process of this test program ----

// With CUBREL_RESTART_LEFTOVERS set, first leaves what the new program must not get: a
// descriptor open on purpose, high up, without close-on-exec; a blocked and an ignored signal.
// Then replaces the process with CUBREL_RESTART_PROGRAM; exits 99 when that returned.
TEST(RestartChild, Step) {
  const char* program = std::getenv("CUBREL_RESTART_PROGRAM");
  if (!program) GTEST_SKIP() << "started by Restart only";
  if (std::getenv("CUBREL_RESTART_LEFTOVERS")) {
    ::dup2(::open("/dev/null", O_RDONLY), 57);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
  }
  std::printf("child=%d\n", static_cast<int>(::getpid()));
  std::fflush(stdout);
  (void)platform::replace_process(program);
  ::_exit(99);
}

// ---- the parent side ----

// Runs the restart into `program` in a child whose standard output is a pipe; answers what
// the child printed, then how it ended.
std::string output_of_replaced_child(const std::string& program, bool leftovers) {
  std::map<std::string, std::string> env = {{"CUBREL_RESTART_PROGRAM", program}};
  if (leftovers) env["CUBREL_RESTART_LEFTOVERS"] = "1";
  const auto child = testkit::start_child_step("RestartChild.Step", env, util::Stdio::Pipe);
  if (!child) return "not started";
  const util::UniqueFd out = child->take_stdout();
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(out.get(), buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  const util::ExitStatus status = child->wait();
  return text + "exit " + std::to_string(status.code.value_or(-1));
}

}  // namespace

TEST(Restart, TheNewProgramGetsNoDescriptorOrSignalStateOfTheOld) {
  testkit::TempDir dir;
  // The program started without arguments: a script that reports what it inherited.
  const std::string script = (dir / "report").string();
  testkit::write_file(script,
                      "#!/bin/sh\n"
                      "ls /proc/$$/fd | sort -n | tr '\\n' ' '\n"
                      "grep -E '^(SigBlk|SigIgn)' /proc/$$/status | tr '\\t\\n' '  '\n"
                      "echo \"pid=$$ args=$#\"\n");
  ::chmod(script.c_str(), 0755);
  const std::string seen = output_of_replaced_child(script, true);
  EXPECT_EQ(seen.find(" 57 "), std::string::npos) << seen;
  EXPECT_NE(seen.find("SigBlk: 0000000000000000"), std::string::npos) << seen;
  // The C library's own signals (from 32 up to SIGRTMIN) aside: no program can change what they
  // do, and a posix_spawn leaves them ignored in the program it starts (this test's child).
  const size_t ignored_at = seen.find("SigIgn: ");
  ASSERT_NE(ignored_at, std::string::npos) << seen;
  std::uint64_t library_own = 0;
  for (int sig = 32; sig < SIGRTMIN; ++sig) library_own |= std::uint64_t{1} << (sig - 1);
  EXPECT_EQ(std::stoull(seen.substr(ignored_at + 8, 16), nullptr, 16) & ~library_own, 0u) << seen;
  // Same process: the id printed before the exec is the shell's own.
  const size_t at = seen.find("child=");
  ASSERT_NE(at, std::string::npos) << seen;
  const std::string pid = seen.substr(at + 6, seen.find('\n', at) - at - 6);
  EXPECT_NE(seen.find("pid=" + pid + " args=0"), std::string::npos) << seen;
  EXPECT_NE(seen.find("exit 0"), std::string::npos) << seen;
}

TEST(Restart, AProgramThatCannotStartIsAnError) {
  const std::string seen = output_of_replaced_child("/nonexistent/cubrel", false);
  EXPECT_NE(seen.find("exit 99"), std::string::npos) << seen;  // replace_process returned
}
