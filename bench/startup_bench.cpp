// Start-up benchmark: time from process start to the first screen drawn, and idle memory of
// all the program's processes (WebKit's included), for the launcher and for a bare WebKitGTK
// window that loads one static page, in one run under one virtual display. Prints both
// ratios (launcher / baseline); the target is 1.2 or less for each. An argument names another
// launcher binary to measure in place of the one built beside it.
//
// "Drawn" is the moment the window's area on the screen first holds more than one colour:
// before that it is the empty display, or the window's plain background.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

#ifndef CUBREL_BINARY
int main() {
  std::cerr << "startup_bench needs the shell (CUBREL_SHELL=ON)\n";
  return 1;
}
#else

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 5;
constexpr int kScreenW = 1600, kScreenH = 1000;
constexpr int kWinW = 1180, kWinH = 720;
constexpr auto kDrawTimeout = std::chrono::seconds(60);
constexpr auto kSettle = std::chrono::seconds(6);  // idle time before memory is read

struct Child {
  pid_t pid = -1;
  int out = -1;  // read end of the child's output pipe, when asked for
};

// Starts `argv` with `env` added to this process's environment; `out_fd` of the child (when
// not -1) is a pipe whose read end is returned.
Child spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            int out_fd = -1) {
  int pipe_fds[2] = {-1, -1};
  if (out_fd >= 0 && pipe(pipe_fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    if (out_fd >= 0) {
      if (pipe_fds[0] != out_fd) close(pipe_fds[0]);
      if (pipe_fds[1] != out_fd) {
        dup2(pipe_fds[1], out_fd);
        close(pipe_fds[1]);
      }
    }
    const int null = ::open("/dev/null", O_RDWR);
    if (out_fd != 1) dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  if (out_fd >= 0) close(pipe_fds[1]);
  return {pid, pipe_fds[0]};
}

std::string read_line(int fd) {
  std::string line;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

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

// Whether the window's area (centred on the screen) holds more than one colour.
bool drawn(Display* display) {
  const int x = (kScreenW - kWinW) / 2, y = (kScreenH - kWinH) / 2;
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, kWinW, kWinH, AllPlanes, ZPixmap);
  if (!image) return false;
  const unsigned long first = XGetPixel(image, 0, 0);
  bool varied = false;
  for (int py = 0; py < kWinH && !varied; py += 4)
    for (int px = 0; px < kWinW && !varied; px += 4) varied = XGetPixel(image, px, py) != first;
  XDestroyImage(image);
  return varied;
}

struct Sample {
  double draw_ms;
  Memory memory;
};

std::optional<Sample> measure(Display* display, const std::vector<std::string>& argv,
                              const std::map<std::string, std::string>& env) {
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
    std::this_thread::sleep_for(kSettle);
    sample = Sample{*draw_ms, memory_of(child.pid)};
  }
  for (pid_t pid : process_tree(child.pid)) kill(pid, SIGKILL);
  waitpid(child.pid, nullptr, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  return sample;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // One display and one session bus for the whole run, private to it.
  const Child xvfb = spawn({"Xvfb", "-displayfd", "3", "-screen", "0",
                            std::to_string(kScreenW) + "x" + std::to_string(kScreenH) + "x24", "-nolisten", "tcp"},
                           {}, 3);
  const std::string display_name = ":" + read_line(xvfb.out);
  const Child bus = spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, {}, 1);
  const std::string bus_address = read_line(bus.out);
  Display* display = XOpenDisplay(display_name.c_str());
  if (!display || bus_address.empty()) {
    std::cerr << "startup_bench: no virtual display or session bus\n";
    return 1;
  }
  char home_template[] = "/tmp/cubrel-bench-XXXXXX";
  const std::string home = mkdtemp(home_template);
  const std::map<std::string, std::string> env{
      {"DISPLAY", display_name}, {"DBUS_SESSION_BUS_ADDRESS", bus_address},
      {"CUBREL_HOME", home}, {"NO_AT_BRIDGE", "1"}};

  std::vector<double> draw[2], pss[2], rss[2];
  const std::vector<std::string> programs[2] = {{BASELINE_BINARY}, {argc > 1 ? argv[1] : CUBREL_BINARY}};
  for (int round = 0; round < kRounds; ++round) {
    for (int which = 0; which < 2; ++which) {
      std::optional<Sample> s = measure(display, programs[which], env);
      if (!s) {
        std::cerr << "startup_bench: " << programs[which][0] << " drew nothing\n";
        continue;
      }
      draw[which].push_back(s->draw_ms);
      pss[which].push_back(double(s->memory.pss_kb));
      rss[which].push_back(double(s->memory.rss_kb));
    }
  }
  XCloseDisplay(display);
  kill(bus.pid, SIGTERM);
  kill(xvfb.pid, SIGTERM);
  fs::remove_all(home);
  if (draw[0].empty() || draw[1].empty()) return 1;

  const char* names[2] = {"bare WebKitGTK window", "Cubrel"};
  for (int which = 0; which < 2; ++which)
    std::printf("%-22s first screen %7.0f ms   idle PSS %7.1f MiB   RSS %7.1f MiB   (median of %zu)\n",
                names[which], median(draw[which]), median(pss[which]) / 1024, median(rss[which]) / 1024,
                draw[which].size());
  std::printf("ratio first screen: %.2fx (target 1.2x or less)\n", median(draw[1]) / median(draw[0]));
  std::printf("ratio idle memory (PSS): %.2fx (target 1.2x or less)\n", median(pss[1]) / median(pss[0]));
  return 0;
}

#endif
