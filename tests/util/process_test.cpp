#include "util/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <string>
#include <thread>

namespace {

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

util::SpawnOptions sh(const std::string& script) {
  util::SpawnOptions o;
  o.argv = {"/bin/sh", "-c", script};
  return o;
}

TEST(Process, ExitCodesAndSignals) {
  auto ok = util::run_quiet({"/bin/true"});
  ASSERT_TRUE(ok.ok());
  EXPECT_TRUE(ok->success());
  auto three = util::run_quiet({"/bin/sh", "-c", "exit 3"});
  ASSERT_TRUE(three.ok());
  EXPECT_EQ(three->code, 3);
  auto killed = util::run_quiet({"/bin/sh", "-c", "kill -9 $$"});
  ASSERT_TRUE(killed.ok());
  EXPECT_FALSE(killed->code);
  EXPECT_EQ(killed->signal, SIGKILL);
}

TEST(Process, MissingProgramIsAnError) {
  util::SpawnOptions o;
  o.argv = {"/nonexistent/prog"};
  auto r = util::Child::spawn(o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("/nonexistent/prog: ", 0), 0u) << r.error();
}

TEST(Process, PipesEnvironmentAndDirectory) {
  auto o = sh("echo \"$CUBREL_X\"; pwd; echo err >&2; cat");
  o.in = o.out = o.err = util::Stdio::Pipe;
  o.env = std::map<std::string, std::string>{{"CUBREL_X", "hello"}, {"PATH", "/usr/bin:/bin"}};
  o.cwd = "/tmp";
  auto child = util::Child::spawn(o);
  ASSERT_TRUE(child.ok()) << child.error();
  {
    util::UniqueFd in = (*child)->take_stdin();
    ASSERT_EQ(::write(in.get(), "piped\n", 6), 6);
  }
  util::UniqueFd out = (*child)->take_stdout();
  util::UniqueFd err = (*child)->take_stderr();
  EXPECT_EQ(read_all(out.get()), "hello\n/tmp\npiped\n");
  EXPECT_EQ(read_all(err.get()), "err\n");
  EXPECT_TRUE((*child)->wait().success());
}

// The allocator setting the shell gives WebKit's processes stays out of the launcher's own
// children, with the inherited environment or a copy of it; one the user made reaches them.
TEST(Process, HelperAllocatorSettingStaysOutOfChildren) {
  const struct {
    std::string value, seen;
  } cases[] = {{util::kHelperTunables, "unset"}, {"glibc.malloc.check=3", "glibc.malloc.check=3"}};
  for (const auto& c : cases) {
    ::setenv(util::kTunablesVariable, c.value.c_str(), 1);
    EXPECT_EQ(util::current_environment().count(util::kTunablesVariable), c.seen == "unset" ? 0u : 1u);
    auto o = sh("echo \"${GLIBC_TUNABLES-unset}\"");
    o.out = util::Stdio::Pipe;
    auto child = util::Child::spawn(o);
    ASSERT_TRUE(child.ok()) << child.error();
    util::UniqueFd out = (*child)->take_stdout();
    EXPECT_EQ(read_all(out.get()), c.seen + "\n") << c.value;
    EXPECT_TRUE((*child)->wait().success());
  }
  ::unsetenv(util::kTunablesVariable);
}

// The parent's pipe ends must not leak into other children, or readers would never see EOF.
TEST(Process, PipeEndsDoNotLeakIntoLaterChildren) {
  auto o = sh("echo first");
  o.out = util::Stdio::Pipe;
  auto first = util::Child::spawn(o);
  ASSERT_TRUE(first.ok());
  auto sleeper = util::Child::spawn(sh("sleep 5"));
  ASSERT_TRUE(sleeper.ok());
  util::UniqueFd out = (*first)->take_stdout();
  EXPECT_EQ(read_all(out.get()), "first\n");  // returns although the sleeper still runs
  (*sleeper)->kill();
  (*sleeper)->wait();
}

TEST(Process, KillReachesTheWholeGroupAndOnlyOnce) {
  auto o = sh("sleep 30 & sleep 30; wait");
  o.out = util::Stdio::Pipe;
  auto child = util::Child::spawn(o);
  ASSERT_TRUE(child.ok());
  EXPECT_FALSE((*child)->try_wait());
  EXPECT_TRUE((*child)->kill());
  // The grandchild held the pipe; EOF proves it died with the group.
  util::UniqueFd out = (*child)->take_stdout();
  EXPECT_EQ(read_all(out.get()), "");
  auto status = (*child)->wait();
  EXPECT_EQ(status.signal, SIGKILL);
  EXPECT_FALSE((*child)->kill());  // collected: no signal to a reused id
  EXPECT_EQ((*child)->try_wait()->signal, SIGKILL);
}

// A leader that ends leaves its group behind unless the group is to go with it; either
// collection (a look or a wait) ends the group first.
TEST(Process, TheGroupGoesWithItsLeaderWhenAsked) {
  for (const bool end_group : {false, true}) {
    for (const bool by_wait : {false, true}) {
      auto o = sh("sleep 30 & echo $!");
      o.out = util::Stdio::Pipe;
      o.end_group_with_leader = end_group;
      auto child = util::Child::spawn(o);
      ASSERT_TRUE(child.ok());
      util::UniqueFd out = (*child)->take_stdout();
      std::string line;
      for (char c; ::read(out.get(), &c, 1) == 1 && c != '\n';) line += c;
      const pid_t grandchild = std::stoi(line);
      if (by_wait) {
        EXPECT_TRUE((*child)->wait().success());
      } else {
        while (!(*child)->try_wait()) ::usleep(1000);
      }
      // The grandchild held the pipe: EOF means it has gone.
      if (end_group) {
        EXPECT_EQ(read_all(out.get()), "");
      } else {
        EXPECT_EQ(::kill(grandchild, 0), 0) << "the grandchild lives on";
        ::kill(grandchild, SIGKILL);
      }
    }
  }
}

TEST(Process, WaitDoesNotBlockKillFromAnotherThread) {
  auto child = util::Child::spawn(sh("sleep 30"));
  ASSERT_TRUE(child.ok());
  std::thread killer([c = *child] {
    ::usleep(100000);
    c->kill();
  });
  EXPECT_EQ((*child)->wait().signal, SIGKILL);
  killer.join();
}

// A child collected behind the Child's back: the wait cannot read a status and says why.
TEST(Process, AnUnreadableStatusCarriesTheWaitError) {
  auto child = util::Child::spawn(sh("exit 0"));
  ASSERT_TRUE(child.ok());
  int raw = 0;
  ASSERT_EQ(::waitpid((*child)->pid(), &raw, 0), (*child)->pid());
  const util::ExitStatus status = (*child)->wait();
  EXPECT_FALSE(status.code);
  EXPECT_FALSE(status.signal);
  EXPECT_EQ(status.wait_error, ECHILD);
}

}  // namespace
