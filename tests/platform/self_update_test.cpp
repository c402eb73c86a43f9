// The restart of the self-update: the process keeps its id, and nothing it had open, blocked
// or ignored reaches the program that replaces it.
#include "platform/self_update.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/temp_dir.h"

namespace {

// Runs `before` and then replace_process(program) in a child whose standard output is a
// pipe; answers what the program printed.
std::string output_of_replaced_child(const std::string& program, void (*before)()) {
  int out[2];
  if (::pipe(out) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    before();
    (void)platform::replace_process(program);
    ::_exit(99);
  }
  ::close(out[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return text + "exit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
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
  const std::string seen = output_of_replaced_child(script, [] {
    // A descriptor left open on purpose, high up, without close-on-exec; a blocked and an
    // ignored signal.
    ::dup2(::open("/dev/null", O_RDONLY), 57);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    std::printf("child=%d\n", static_cast<int>(::getpid()));
    std::fflush(stdout);
  });
  EXPECT_EQ(seen.find(" 57 "), std::string::npos) << seen;
  EXPECT_NE(seen.find("SigBlk: 0000000000000000"), std::string::npos) << seen;
  EXPECT_NE(seen.find("SigIgn: 0000000000000000"), std::string::npos) << seen;
  // Same process: the id printed before the exec is the shell's own.
  const size_t at = seen.find("child=");
  ASSERT_NE(at, std::string::npos) << seen;
  const std::string pid = seen.substr(at + 6, seen.find('\n', at) - at - 6);
  EXPECT_NE(seen.find("pid=" + pid + " args=0"), std::string::npos) << seen;
  EXPECT_NE(seen.find("exit 0"), std::string::npos) << seen;
}

TEST(Restart, AProgramThatCannotStartIsAnError) {
  const std::string seen = output_of_replaced_child("/nonexistent/cubrel", [] {});
  EXPECT_NE(seen.find("exit 99"), std::string::npos) << seen;  // replace_process returned
}
