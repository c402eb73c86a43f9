// Idle background benchmark: processor time taken by the launcher while its home page sits
// idle with the animated background drawing, against a bare WebKitGTK window with one static
// page, in one run under one virtual display (software rendering: Xvfb has no GPU). Prints the
// web process's share of one core and the whole process tree's, for both; the target is under
// 15% of one core for the launcher's web process. An argument names another launcher binary
// to measure in place of the one built beside it.
//
// The launcher runs on an empty data directory with a catalogue whose services are all a
// closed loopback port, so nothing leaves the machine; its first-start setup fails at once
// and its toast is gone before the measurement starts.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quick.h"
#include "window_bench.h"

#ifndef CUBREL_BINARY
int main() {
  std::cerr << "background_cpu_bench needs the shell (CUBREL_SHELL=ON)\n";
  return 1;
}
#else

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using namespace window_bench;

constexpr int kRounds = 3;
constexpr auto kDrawTimeout = std::chrono::seconds(60);
constexpr auto kSettle = std::chrono::seconds(15);  // boot, the 3D chunk, the setup's toast
constexpr auto kWindow = std::chrono::seconds(10);  // the measured idle time

// A closed port: every request of the launcher is refused at once.
constexpr const char* kNowhere = "http://127.0.0.1:9";

struct Proc {
  pid_t pid;
  pid_t ppid;
  std::string name;
  double cpu_s;  // user + system time so far
};

std::vector<Proc> all_processes() {
  const double tick = double(sysconf(_SC_CLK_TCK));
  std::vector<Proc> list;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const size_t open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    char state;
    int ppid;
    unsigned long utime = 0, stime = 0;
    // Fields after the name: state ppid pgrp session tty tpgid flags minflt cminflt majflt
    // cmajflt utime stime.
    if (std::sscanf(text.c_str() + close + 1, " %c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &state, &ppid,
                    &utime, &stime) == 4)
      list.push_back({std::stoi(name), ppid, text.substr(open + 1, close - open - 1), double(utime + stime) / tick});
  }
  return list;
}

// Processor seconds so far of the tree under `root`: the web process's and everything's.
struct Usage {
  double web_s = 0, tree_s = 0;
};

Usage usage_of(pid_t root) {
  const std::vector<Proc> list = all_processes();
  std::vector<pid_t> tree{root};
  for (size_t i = 0; i < tree.size(); ++i)
    for (const Proc& p : list)
      if (p.ppid == tree[i]) tree.push_back(p.pid);
  Usage usage;
  for (const Proc& p : list) {
    if (std::find(tree.begin(), tree.end(), p.pid) == tree.end()) continue;
    usage.tree_s += p.cpu_s;
    if (p.name.rfind("WebKitWebProces", 0) == 0) usage.web_s += p.cpu_s;
  }
  return usage;
}

struct Sample {
  double web_share, tree_share;  // of one core
};

// The idle time waited for and then measured.
struct Timing {
  std::chrono::seconds settle, window;
};

std::optional<Sample> measure(Display* display, const std::vector<std::string>& argv,
                              const std::map<std::string, std::string>& env, Timing timing) {
  while (drawn(display)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto start = Clock::now();
  const Child child = spawn(argv, env);
  if (child.pid < 0) return std::nullopt;
  bool shown = false;
  while (!shown && Clock::now() - start < kDrawTimeout) {
    shown = drawn(display);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::optional<Sample> sample;
  if (shown) {
    std::this_thread::sleep_for(timing.settle);
    const Usage before = usage_of(child.pid);
    const auto from = Clock::now();
    std::this_thread::sleep_for(timing.window);
    const Usage after = usage_of(child.pid);
    const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
    sample = Sample{(after.web_s - before.web_s) / seconds, (after.tree_s - before.tree_s) / seconds};
  }
  for (const Proc& p : all_processes())
    if (p.ppid == child.pid) kill(p.pid, SIGKILL);
  kill(-child.pid, SIGKILL);
  waitpid(child.pid, nullptr, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  return sample;
}

}  // namespace

int main(int argc, char** argv) {
  // A quick run: one round, one second measured as soon as the window is drawn.
  const bool quick = bench::take_quick(argc, argv);
  const Timing timing = quick ? Timing{std::chrono::seconds(0), std::chrono::seconds(1)} : Timing{kSettle, kWindow};
  Session session = start_session();
  Display* display = session.display;
  if (!display || session.bus_address.empty()) {
    std::cerr << "background_cpu_bench: no virtual display or session bus\n";
    return 1;
  }
  char home_template[] = "/tmp/cubrel-bench-XXXXXX";
  const std::string home = mkdtemp(home_template);
  const std::string brand = home + "-brand.json";
  std::ofstream(brand) << R"({"name": "Cubrel", "servers": [{"id": "north-1", "client": "java", "version": "1.21.1",)"
                       << R"( "enabled": true, "name": "North", "address": "127.0.0.1:9"}], "api_url": ")" << kNowhere
                       << R"(/"})";
  const std::map<std::string, std::string> env{
      {"DISPLAY", session.display_name}, {"DBUS_SESSION_BUS_ADDRESS", session.bus_address}, {"CUBREL_HOME", home},
      {"NO_AT_BRIDGE", "1"},     {"CUBREL_TEST_BRAND", brand},             {"CUBREL_TEST_MOJANG", kNowhere},
      {"CUBREL_TEST_MIRROR", kNowhere}};

  std::vector<double> web[2], tree[2];
  const std::vector<std::string> programs[2] = {{BASELINE_BINARY}, {argc > 1 ? argv[1] : CUBREL_BINARY}};
  for (int round = 0; round < (quick ? 1 : kRounds); ++round) {
    for (int which = 0; which < 2; ++which) {
      std::optional<Sample> s = measure(display, programs[which], env, timing);
      if (!s) {
        std::cerr << "background_cpu_bench: " << programs[which][0] << " drew nothing\n";
        continue;
      }
      web[which].push_back(s->web_share * 100);
      tree[which].push_back(s->tree_share * 100);
    }
  }
  stop_session(session);
  fs::remove_all(home);
  fs::remove(brand);
  if (web[0].empty() || web[1].empty()) return 1;

  const char* names[2] = {"bare WebKitGTK window", "Cubrel, home idle"};
  for (int which = 0; which < 2; ++which)
    std::printf("%-22s web process %5.1f%% of one core   all processes %5.1f%%   (median of %zu, %lld s each)\n",
                names[which], median(web[which]), median(tree[which]), web[which].size(),
                static_cast<long long>(kWindow.count()));
  std::printf("launcher web process: %.1f%% of one core (target under 15%%); %+.1f points over the bare window\n",
              median(web[1]), median(web[1]) - median(web[0]));
  return 0;
}

#endif
