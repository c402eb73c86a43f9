// Shared pieces of the benchmarks that start a windowed program under a private virtual
// display: starting children, the display and session bus, and telling when the window has
// drawn. Header-only, since each benchmark is one source file.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace window_bench {

constexpr int kScreenW = 1600, kScreenH = 1000;
constexpr int kWinW = 1180, kWinH = 720;

struct Child {
  pid_t pid = -1;
  int out = -1;  // read end of the child's output pipe, when asked for
};

// Starts `argv` (found on PATH) with `env` added to this process's environment, in a process
// group of its own; `out_fd` of the child (when not -1) is a pipe whose read end is returned,
// its other output goes to the null device. Started with posix_spawn: this process runs
// threads, and a bare fork of it may hang before it executes the program.
inline Child spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                   int out_fd = -1) {
  int pipe_fds[2] = {-1, -1};
  if (out_fd >= 0 && pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) vars.emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }
  for (const auto& [k, v] : env) vars[k] = v;
  std::vector<std::string> entries;
  for (const auto& [k, v] : vars) entries.push_back(k + "=" + v);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out_fd != 1) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The pipe's ends are close-on-exec; the copy at out_fd is not.
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], out_fd);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (out_fd >= 0) close(pipe_fds[1]);
  if (pid < 0 && out_fd >= 0) {
    close(pipe_fds[0]);
    return {};
  }
  return {pid, pipe_fds[0]};
}

inline std::string read_line(int fd) {
  std::string line;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// One display and one session bus for the whole run, private to it. `display` is null (or
// `bus_address` empty) when either could not be started.
struct Session {
  Child xvfb, bus;
  std::string display_name, bus_address;
  Display* display = nullptr;
};

inline Session start_session() {
  Session s;
  s.xvfb = spawn({"Xvfb", "-displayfd", "3", "-screen", "0",
                  std::to_string(kScreenW) + "x" + std::to_string(kScreenH) + "x24", "-nolisten", "tcp"},
                 {}, 3);
  s.display_name = ":" + read_line(s.xvfb.out);
  s.bus = spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, {}, 1);
  s.bus_address = read_line(s.bus.out);
  s.display = XOpenDisplay(s.display_name.c_str());
  return s;
}

inline void stop_session(Session& s) {
  if (s.display) XCloseDisplay(s.display);
  s.display = nullptr;
  for (const pid_t pid : {s.bus.pid, s.xvfb.pid})
    if (pid > 0) kill(pid, SIGTERM);  // never -1, which would reach every process
}

// Whether the window's area (centred on the screen) holds more than one colour.
inline bool drawn(Display* display) {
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

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace window_bench
