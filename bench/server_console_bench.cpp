// A local server printing 20,000 console lines a second for 10 s, followed through the real
// start, readers and event feed into a shell that only counts. Printed: the lines that
// reached the page against the lines printed (every line before the backlog bound arrives;
// the ratio is 1.00 unless the bound was hit, when the dropped count is printed as well),
// the resident memory at the start and the end of the flood (flat: a ratio near 1), and the
// time `snapshot` takes meanwhile (target: every answer within 100 ms). `--quick`: 2,000
// lines in one second; it fails only when no line arrived or the server did not stop.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "quick.h"
#include "lib/app.h"
#include "lib/router.h"
#include "server/config.h"
#include "server/control.h"
#include "support/stub_server.h"
#include "support/temp_dir.h"
#include "support/test_env.h"

using namespace std::chrono;

namespace {

constexpr long kPerSecond = 20000;
constexpr long kSeconds = 10;

class CountingShell : public util::Shell {
 public:
  bool emit(std::string_view event, const util::Json& payload) override {
    if (event == "server-log") {
      const std::string& line = payload["line"].get_ref<const std::string&>();
      if (line.find("]: flood ") != std::string::npos) ++flood;
      else if (line.find("пропущено") != std::string::npos) ++notes;
    } else if (event == "server-state" && payload["phase"] == "running") {
      running = true;
    } else if (event == "server-state" && payload["phase"] == "stopped") {
      stopped = true;
    }
    return true;
  }
  bool window(util::WindowOp) override { return true; }
  std::optional<bool> is_visible() override { return true; }

  std::atomic<long> flood{0}, notes{0};
  std::atomic<bool> running{false}, stopped{false};
};

double rss_mb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1 << 20);
}

const lib::Command& command(std::string_view name) {
  for (const lib::Command& c : lib::command_table())
    if (c.name == name) return c;
  std::abort();
}

bool wait_for(const std::atomic<bool>& flag, seconds limit) {
  const auto until = steady_clock::now() + limit;
  while (!flag && steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  return flag;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = bench::take_quick(argc, argv);
  const long per_second = quick ? 2000 : kPerSecond, flood_seconds = quick ? 1 : kSeconds;
  testkit::TempDir data;
  CountingShell shell;
  brand::Brand builtin;
  builtin.admin = true;
  auto app = testkit::make_app(shell, data.path(), builtin);
  testkit::install_stub_server(data.path());
  app->state.ready.store(app->state.ready.generation(), "horizon-stub", true);
  server::ServerConfig config;
  config.port = testkit::free_port();  // one the system gave, not one picked from its own range
  config.eula = true;
  (void)server::save_server_config(data.path(), config);

  const util::Json none = util::Json::object();
  auto started = command("server_start").body(*app, lib::Args(none));
  if (!started) {
    std::fprintf(stderr, "start: %s\n", started.error().c_str());
    return 1;
  }
  if (!wait_for(shell.running, 10s)) return 1;
  (void)server::send_server_line(*app->state.server,
                                 "flood " + std::to_string(per_second) + " " + std::to_string(flood_seconds));

  std::vector<double> answers;
  const double rss_start = rss_mb();
  double rss_peak = rss_start;
  const auto flood_start = steady_clock::now();
  while (steady_clock::now() - flood_start < seconds(flood_seconds) + 500ms) {
    const auto t0 = steady_clock::now();
    auto snap = command("snapshot").body(*app, lib::Args(none));
    answers.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
    if (!snap) std::fprintf(stderr, "snapshot: %s\n", snap.error().c_str());
    rss_peak = std::max(rss_peak, rss_mb());
    std::this_thread::sleep_for(100ms);
  }
  const double rss_end = rss_mb();
  (void)server::send_server_line(*app->state.server, "stop");
  const bool stopped = wait_for(shell.stopped, 20s);

  const long printed = per_second * flood_seconds;
  std::sort(answers.begin(), answers.end());
  std::printf("console lines: %ld of %ld reached the page (ratio %.4f), dropped at the bound: %llu lines in %ld notes\n",
              shell.flood.load(), printed, static_cast<double>(shell.flood.load()) / printed,
              static_cast<unsigned long long>(printed - shell.flood.load()), shell.notes.load());
  std::printf("memory: %.1f MB at the start, %.1f MB at the end, peak %.1f MB (end/start %.2f)\n", rss_start, rss_end,
              rss_peak, rss_end / rss_start);
  std::printf("snapshot during the flood: %zu answers, median %.1f ms, worst %.1f ms (target <= 100 ms)\n",
              answers.size(), answers[answers.size() / 2], answers.back());
  if (quick) {
    if (shell.flood.load() == 0 || !stopped) std::fprintf(stderr, "no console line arrived, or the server did not stop\n");
    return shell.flood.load() > 0 && stopped ? 0 : 2;
  }
  return answers.back() <= 100 && shell.flood.load() == printed ? 0 : 2;
}
