// Start-up benchmark: time from process start to the first screen drawn, and idle memory of
// all the program's processes (WebKit's included), for the launcher and for a bare WebKitGTK
// window that loads one static page, in one run under one virtual display. Prints both
// ratios (launcher / baseline); the targets are 1.2 or less for the first screen and 1.1 or
// less for idle memory. An argument names another launcher binary to measure in place of the
// one built beside it.
//
// Idle memory is read the same way for both programs: once the whole process tree has stopped
// growing, that is when its samples in a row stay within a small band, so a program still
// starting a process or decoding a picture is not read early (a loaded machine slows both).
//
// "Drawn" is the moment the window's area on the screen first holds more than one colour:
// before that it is the empty display, or the window's plain background.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "quick.h"
#include "window_bench.h"

#ifndef CUBREL_BINARY
int main() {
  std::cerr << "startup_bench needs the shell (CUBREL_SHELL=ON)\n";
  return 1;
}
#else

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using namespace window_bench;

constexpr int kRounds = 5;
constexpr auto kDrawTimeout = std::chrono::seconds(60);
// Memory is steady when kSteadySamples samples in a row, kSampleGap apart, lie within
// kBandShare of their mean (or kBandFloorKb, when more); after kSettleLimit it is read anyway.
constexpr auto kSampleGap = std::chrono::milliseconds(500);
constexpr int kSteadySamples = 8;
constexpr double kBandShare = 0.01;
constexpr long kBandFloorKb = 1024;
constexpr auto kSettleLimit = std::chrono::seconds(120);

// The process and all its descendants.
std::vector<pid_t> process_tree(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state;
    int ppid;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) == 2)
      children[ppid].push_back(std::stoi(name));
  }
  std::vector<pid_t> tree{root};
  for (size_t i = 0; i < tree.size(); ++i)
    for (pid_t c : children[tree[i]]) tree.push_back(c);
  return tree;
}

struct Memory {
  long pss_kb = 0, rss_kb = 0;
};

Memory memory_of(pid_t root) {
  Memory total;
  for (pid_t pid : process_tree(root)) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line)) {
      long value = 0;
      if (std::sscanf(line.c_str(), "Pss: %ld", &value) == 1) total.pss_kb += value;
      if (std::sscanf(line.c_str(), "Rss: %ld", &value) == 1) total.rss_kb += value;
    }
  }
  return total;
}

// The tree's memory once it has stopped growing; `settled_s` is how long that took after the
// first screen, `steady` false when the limit ran out first.
struct Idle {
  Memory memory;
  double settled_s = 0;
  bool steady = false;
};

Idle idle_memory(pid_t root) {
  const auto from = Clock::now();
  std::vector<Memory> recent;
  while (true) {
    recent.push_back(memory_of(root));
    if (recent.size() > size_t(kSteadySamples)) recent.erase(recent.begin());
    const auto [low, high] = std::minmax_element(recent.begin(), recent.end(),
                                                 [](const Memory& a, const Memory& b) { return a.pss_kb < b.pss_kb; });
    long sum = 0;
    for (const Memory& m : recent) sum += m.pss_kb;
    const long band = std::max(kBandFloorKb, long(kBandShare * double(sum) / double(recent.size())));
    const bool steady = recent.size() == size_t(kSteadySamples) && high->pss_kb - low->pss_kb <= band;
    const double elapsed = std::chrono::duration<double>(Clock::now() - from).count();
    if (steady || Clock::now() - from >= kSettleLimit) return Idle{recent.back(), elapsed, steady};
    std::this_thread::sleep_for(kSampleGap);
  }
}

struct Sample {
  double draw_ms;
  Idle idle;
};

std::optional<Sample> measure(Display* display, const std::vector<std::string>& argv,
                              const std::map<std::string, std::string>& env, bool settle) {
  while (drawn(display)) std::this_thread::sleep_for(std::chrono::milliseconds(50));  // screen clear
  const auto start = Clock::now();
  const Child child = spawn(argv, env);
  if (child.pid < 0) return std::nullopt;
  std::optional<double> draw_ms;
  while (Clock::now() - start < kDrawTimeout) {
    if (drawn(display)) {
      draw_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::optional<Sample> sample;
  if (draw_ms) {
    sample = Sample{*draw_ms, settle ? idle_memory(child.pid) : Idle{memory_of(child.pid)}};
  }
  for (pid_t pid : process_tree(child.pid)) kill(pid, SIGKILL);
  waitpid(child.pid, nullptr, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  return sample;
}

}  // namespace

int main(int argc, char** argv) {
  // A quick run: one round, memory read at once.
  const bool quick = bench::take_quick(argc, argv);
  Session session = start_session();
  Display* display = session.display;
  if (!display || session.bus_address.empty()) {
    std::cerr << "startup_bench: no virtual display or session bus\n";
    return 1;
  }
  char home_template[] = "/tmp/cubrel-bench-XXXXXX";
  const std::string home = mkdtemp(home_template);
  const std::map<std::string, std::string> env{
      {"DISPLAY", session.display_name}, {"DBUS_SESSION_BUS_ADDRESS", session.bus_address},
      {"CUBREL_HOME", home}, {"NO_AT_BRIDGE", "1"}};

  std::vector<double> draw[2], pss[2], rss[2], settled[2];
  int unsteady[2] = {0, 0};
  const std::vector<std::string> programs[2] = {{BASELINE_BINARY}, {argc > 1 ? argv[1] : CUBREL_BINARY}};
  for (int round = 0; round < (quick ? 1 : kRounds); ++round) {
    for (int which = 0; which < 2; ++which) {
      std::optional<Sample> s = measure(display, programs[which], env, !quick);
      if (!s) {
        std::cerr << "startup_bench: " << programs[which][0] << " drew nothing\n";
        continue;
      }
      draw[which].push_back(s->draw_ms);
      pss[which].push_back(double(s->idle.memory.pss_kb));
      rss[which].push_back(double(s->idle.memory.rss_kb));
      settled[which].push_back(s->idle.settled_s);
      if (!quick && !s->idle.steady) ++unsteady[which];
    }
  }
  stop_session(session);
  fs::remove_all(home);
  if (draw[0].empty() || draw[1].empty()) return 1;

  const char* names[2] = {"bare WebKitGTK window", "Cubrel"};
  for (int which = 0; which < 2; ++which) {
    std::printf(
        "%-22s first screen %7.0f ms   idle PSS %7.1f MiB   RSS %7.1f MiB   steady %4.1f s after it   (median of "
        "%zu)\n",
        names[which], median(draw[which]), median(pss[which]) / 1024, median(rss[which]) / 1024,
        median(settled[which]), draw[which].size());
    if (unsteady[which] > 0)
      std::printf("  %d of its rounds still changed after %lld s; read then\n", unsteady[which],
                  static_cast<long long>(kSettleLimit.count()));
  }
  std::printf("ratio first screen: %.2fx (target 1.2x or less)\n", median(draw[1]) / median(draw[0]));
  std::printf("ratio idle memory (PSS): %.2fx (target 1.1x or less)\n", median(pss[1]) / median(pss[0]));
  return 0;
}

#endif
