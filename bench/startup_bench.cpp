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
// It is judged on the tree's own pages (each resident page once), which other programs on the
// machine do not move; PSS and RSS are printed beside it.
//
// "Drawn" is the moment the window's area on the screen first holds more than one colour:
// before that it is the empty display, or the window's plain background.
#include <algorithm>
#include <chrono>
#include <cstdint>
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
#include <unordered_set>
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

// Pages resident in any of the processes, each counted once, in KiB: what the program holds
// by itself. PSS divides a shared library's pages among every process on the machine that maps
// them, so it moves with whatever else runs there; this does not. 0 without the right to read
// page frame numbers (CAP_SYS_ADMIN).
long own_kb(const std::vector<pid_t>& pids) {
  constexpr size_t kChunk = 1 << 16;  // pagemap entries read at once
  const long page = sysconf(_SC_PAGESIZE);
  std::unordered_set<uint64_t> frames;
  std::vector<uint64_t> entries(kChunk);
  for (pid_t pid : pids) {
    const std::string dir = "/proc/" + std::to_string(pid);
    const int pagemap = ::open((dir + "/pagemap").c_str(), O_RDONLY);
    if (pagemap < 0) continue;
    std::ifstream smaps(dir + "/smaps");
    std::string line;
    unsigned long low = 0, high = 0;
    while (std::getline(smaps, line)) {
      unsigned long a = 0, b = 0;
      long rss = 0;
      if (std::sscanf(line.c_str(), "%lx-%lx ", &a, &b) == 2) {
        low = a, high = b;
        continue;
      }
      if (std::sscanf(line.c_str(), "Rss: %ld", &rss) != 1 || rss == 0) continue;  // untouched reservations
      for (unsigned long at = low / page; at < high / page; at += kChunk) {
        const size_t count = std::min<size_t>(kChunk, high / page - at);
        const ssize_t got = pread(pagemap, entries.data(), count * 8, off_t(at * 8));
        for (ssize_t i = 0; i < got / 8; ++i) {
          const uint64_t frame = entries[i] & ((uint64_t(1) << 55) - 1);
          if ((entries[i] >> 63) != 0 && frame != 0) frames.insert(frame);
        }
      }
    }
    ::close(pagemap);
  }
  return long(frames.size()) * page / 1024;
}

struct Memory {
  long own_kb = 0, pss_kb = 0, rss_kb = 0;
  // What steadiness and the ratio are judged on: the program's own pages where they can be
  // read, else PSS.
  long judged_kb() const { return own_kb > 0 ? own_kb : pss_kb; }
};

Memory memory_of(pid_t root) {
  Memory total;
  const std::vector<pid_t> tree = process_tree(root);
  total.own_kb = own_kb(tree);
  for (pid_t pid : tree) {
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
    const auto [low, high] = std::minmax_element(
        recent.begin(), recent.end(), [](const Memory& a, const Memory& b) { return a.judged_kb() < b.judged_kb(); });
    long sum = 0;
    for (const Memory& m : recent) sum += m.judged_kb();
    const long band = std::max(kBandFloorKb, long(kBandShare * double(sum) / double(recent.size())));
    const bool steady = recent.size() == size_t(kSteadySamples) && high->judged_kb() - low->judged_kb() <= band;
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

  std::vector<double> draw[2], own[2], pss[2], rss[2], settled[2];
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
      own[which].push_back(double(s->idle.memory.own_kb));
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
        "%-22s first screen %7.0f ms   idle: own %7.1f MiB, PSS %7.1f MiB, RSS %7.1f MiB, steady %4.1f s after it"
        "   (median of %zu)\n",
        names[which], median(draw[which]), median(own[which]) / 1024, median(pss[which]) / 1024,
        median(rss[which]) / 1024, median(settled[which]), draw[which].size());
    if (unsteady[which] > 0)
      std::printf("  %d of its rounds still changed after %lld s; read then\n", unsteady[which],
                  static_cast<long long>(kSettleLimit.count()));
  }
  std::printf("ratio first screen: %.2fx (target 1.2x or less)\n", median(draw[1]) / median(draw[0]));
  const bool owned = median(own[0]) > 0 && median(own[1]) > 0;
  if (owned)
    std::printf("ratio idle memory (own pages): %.2fx (target 1.1x or less)\n", median(own[1]) / median(own[0]));
  else
    std::printf("idle memory: own pages unreadable here (needs CAP_SYS_ADMIN); judged by PSS\n");
  std::printf("ratio idle memory (PSS): %.2fx%s\n", median(pss[1]) / median(pss[0]),
              owned ? " (moves with what else runs on the machine)" : " (target 1.1x or less)");
  return 0;
}

#endif
