// Installing a Horizon build archive against common tools, in the same run: a generated
// archive of about 200 MB and 2,000 entries in one top folder (program files and assets,
// part compressible text, part incompressible data) served by a fake HTTP service on
// 127.0.0.1, downloaded and unpacked.
//
// Each step of a side is one child process started with a command line, so its time and
// its peak memory (ru_maxrss) are its own. Ours runs this program again: `--fetch`
// downloads the archive with the parallel downloader against its SHA-256, `--unpack` runs
// the checked unpack, which leaves every file durable on disk. The baseline is
// `curl -s -o FILE URL` and then `bsdtar -xf FILE`, which syncs nothing; a third side adds
// a sync of every file it wrote, one after another, for a look at unbatched durability.
// The service runs in a process of its own; the sides take turns at going first.
//
// Prints the median of the rounds, the ratio ours/(curl + bsdtar) (lower is better for
// ours; the target is at most 1.0) and our peak memory during the unpack, which must stay
// under 64 MB.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "archive/unpack.h"
#include "quick.h"
#include "net/download.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"
#include "support/zip_maker.h"
#include "util/digest.h"
#include "util/unique_fd.h"

namespace fs = std::filesystem;
using namespace std::chrono;

extern char** environ;

namespace {

constexpr int kRounds = 5;
constexpr const char* kTop = "horizon-linux-x64/";

class QuietReporter : public progress::Reporter {
 public:
  void report(const progress::ProgressEvent&) override {}
  void log(std::string_view) override {}
  bool is_cancelled() const override { return false; }
};

// Text that deflates the way configuration, shaders and JSON do.
std::string compressible(std::mt19937_64& rng, size_t size) {
  static const std::vector<std::string> words = {
      "vertex", "uniform", "texture", "block", "minecraft:", "\"name\": ", "0.0625", "{\n", "}\n",
      "float", "vec3", "stone", "grass_block", "model", "parent", "elements", "faces", "north", "\n"};
  std::string out;
  out.reserve(size + 32);
  while (out.size() < size) {
    out += words[rng() % words.size()];
    out += ' ';
    if (rng() % 8 == 0) out += std::to_string(rng() % 100000);
  }
  out.resize(size);
  return out;
}

std::string incompressible(std::mt19937_64& rng, size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; i += 8) {
    const std::uint64_t v = rng();
    std::memcpy(out.data() + i, &v, std::min<size_t>(8, size - i));
  }
  return out;
}

std::string research_lock() {
  return R"({"minecraft":{"version":"1.21.1","manifest_sha1":")" + std::string(40, 'a') + R"(","client_sha1":")" +
         std::string(40, 'b') + R"(","server_sha1":")" + std::string(40, 'c') + R"("}})";
}

struct ArchiveShape {
  size_t entries = 0;
  std::uint64_t unpacked = 0;
};

// The programs, the lock and 2,000 assets from 1 KB to about 1 MB: three in five text. A
// quick run's archive has a hundredth of the programs' size and 20 assets.
ArchiveShape make_archive(const fs::path& path, bool quick) {
  const size_t part = quick ? 100 : 1;
  std::mt19937_64 rng(26'03);
  ArchiveShape shape;
  testkit::ZipWriter zip(path);
  const auto add = [&](const std::string& name, std::string bytes, std::uint32_t mode) {
    shape.unpacked += bytes.size();
    ++shape.entries;
    zip.add_file(kTop + name, std::move(bytes), mode);
  };
  zip.add_directory(kTop);
  ++shape.entries;
  add("horizon-client", incompressible(rng, (72 << 20) / part) + compressible(rng, (24 << 20) / part), 0100755);
  add("horizon-prepare", incompressible(rng, (12 << 20) / part) + compressible(rng, (4 << 20) / part), 0100755);
  add("research-lock.json", research_lock(), 0100644);
  std::lognormal_distribution<double> sizes(10.5, 1.3);
  for (int i = 0; i < (quick ? 20 : 2000); ++i) {
    const size_t size = std::clamp<size_t>(static_cast<size_t>(sizes(rng)), 1024, 1 << 20);
    const std::string name = "assets/" + std::to_string(i % 40) + "/" + std::to_string(i) + (i % 5 < 3 ? ".json" : ".png");
    add(name, i % 5 < 3 ? compressible(rng, size * 2) : incompressible(rng, size), 0100644);
  }
  zip.close();
  return shape;
}

struct Measure {
  double seconds = 0;
  long peak_kib = 0;
  int status = 0;
};

// Runs one command line as a child and waits for it. Started with fork, not posix_spawn:
// a child that shares this process's memory until it executes its program keeps all of it
// in its peak (ru_maxrss), a forked one only the pages it copied. This process has no
// other threads.
Measure run_child(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) {
    std::fprintf(stderr, "cannot start %s\n", args[0]);
    std::exit(1);
  }
  if (pid == 0) {
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  return {duration<double>(steady_clock::now() - start).count(), usage.ru_maxrss, status};
}

// Where one run of a side takes its archive from and puts it.
struct Paths {
  fs::path self;
  std::string url;
  std::string sha256;
  fs::path download;  // the downloaded archive
  fs::path dest;      // the unpacked folder
};

enum class StepKind { Download, Unpack, Other };

struct Step {
  StepKind kind;
  std::vector<std::string> argv;
};

// One side of the comparison: the steps that bring the archive from the loopback service
// into a folder, each a command line.
struct Side {
  const char* name;
  std::vector<Step> (*steps)(const Paths& paths);
};

std::vector<Step> our_steps(const Paths& p) {
  return {{StepKind::Download, {p.self.string(), "--fetch", p.url, p.sha256, p.download.string()}},
          {StepKind::Unpack, {p.self.string(), "--unpack", p.download.string(), p.dest.string()}}};
}

std::vector<Step> bsdtar_steps(const Paths& p) {
  return {{StepKind::Download, {"curl", "-s", "-o", p.download.string(), p.url}},
          {StepKind::Other, {"mkdir", "-p", p.dest.string()}},
          {StepKind::Unpack, {"bsdtar", "-xf", p.download.string(), "-C", p.dest.string()}}};
}

// The same, then every file synced to disk one after another (coreutils `sync FILE...`),
// for a look at the cost of durability without batching.
std::vector<Step> bsdtar_synced_steps(const Paths& p) {
  auto steps = bsdtar_steps(p);
  steps.push_back({StepKind::Other, {"sh", "-c", "find \"$0\" -type f -print0 | xargs -0 sync", p.dest.string()}});
  return steps;
}

struct SideRun {
  double seconds = 0;           // every step
  double download_seconds = 0;  // the download step
  long unpack_peak_kib = 0;     // peak memory of the unpack step
  long download_peak_kib = 0;
  int status = 0;
};

// The steps run in order; their times add up.
SideRun run_side(const Side& side, const Paths& paths) {
  SideRun run;
  for (const Step& step : side.steps(paths)) {
    const Measure m = run_child(step.argv);
    run.seconds += m.seconds;
    if (step.kind == StepKind::Download) {
      run.download_seconds += m.seconds;
      run.download_peak_kib = std::max(run.download_peak_kib, m.peak_kib);
    }
    if (step.kind == StepKind::Unpack) run.unpack_peak_kib = std::max(run.unpack_peak_kib, m.peak_kib);
    if (m.status != 0 && run.status == 0) run.status = m.status;
  }
  return run;
}

size_t count_files(const fs::path& root) {
  size_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(root)) n += e.is_regular_file();
  return n;
}

int unpack_mode(const char* archive, const char* dest) {
  QuietReporter reporter;
  auto status = archive::unpack_archive(archive, dest, reporter);
  if (!status) {
    std::fprintf(stderr, "%s\n", status.error().c_str());
    return 1;
  }
  return 0;
}

// The download as an installation does it: one item checked against its SHA-256.
int fetch_mode(const char* url, const char* sha256, const char* path) {
  QuietReporter reporter;
  net::DownloadItem item;
  item.url = url;
  item.path = path;
  item.sha256 = sha256;
  auto summary = net::download_all({item}, 1, "install", "Скачивание Horizon", reporter, true);
  if (!summary || summary->downloaded != 1) {
    std::fprintf(stderr, "%s\n", summary ? "nothing downloaded" : summary.error().c_str());
    return 1;
  }
  return 0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int make_mode(const char* archive, bool quick) {
  const ArchiveShape shape = make_archive(archive, quick);
  std::printf("archive: %zu entries, %.1f MB packed, %.1f MB unpacked\n", shape.entries,
              double(fs::file_size(archive)) / 1e6, double(shape.unpacked) / 1e6);
  return 0;
}

bool have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Serves the archive from the file in pieces, prints "<url> <sha256>" and runs until killed.
int serve_mode(const char* archive) {
  const auto sha256 = util::sha256_file(archive);
  util::UniqueFd fd(::open(archive, O_RDONLY | O_CLOEXEC));
  if (!sha256 || !fd) return 1;
  testkit::FakeService service;
  const int in = fd.get();
  testkit::Reply reply = testkit::Reply::generated(fs::file_size(archive), [in](std::uint64_t at, char* out, size_t n) {
    while (n > 0) {
      const ssize_t got = ::pread(in, out, n, static_cast<off_t>(at));
      if (got <= 0) {
        std::memset(out, 0, n);  // the download's digest check then fails the run
        return;
      }
      out += got;
      n -= static_cast<size_t>(got);
      at += static_cast<std::uint64_t>(got);
    }
  });
  reply.content_type = "application/octet-stream";
  service.route("GET", "/horizon-linux-x64.zip", reply);
  std::printf("%s %s\n", service.url("/horizon-linux-x64.zip").c_str(), sha256->c_str());
  std::fflush(stdout);
  for (;;) ::pause();
}

// The service runs in a process of its own, so this one stays small: a spawned step's peak
// memory (ru_maxrss) counts this process's pages until the step executes its program.
class ServiceProcess {
 public:
  ServiceProcess(const fs::path& self, const fs::path& archive) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string self_s = self.string(), archive_s = archive.string();
    char* args[] = {const_cast<char*>(self_s.c_str()), const_cast<char*>("--serve"),
                    const_cast<char*>(archive_s.c_str()), nullptr};
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args, environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string line;
    char c = 0;
    while (pid_ > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    const size_t space = line.find(' ');
    if (space != std::string::npos) {
      url_ = line.substr(0, space);
      sha256_ = line.substr(space + 1);
    }
  }
  ~ServiceProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  bool ready() const { return !url_.empty() && sha256_.size() == 64; }
  const std::string& url() const { return url_; }
  const std::string& sha256() const { return sha256_; }

 private:
  pid_t pid_ = 0;
  std::string url_, sha256_;
};

}  // namespace

int main(int argc, char** argv) {
  const bool quick = bench::take_quick(argc, argv);
  if (argc == 4 && std::string(argv[1]) == "--unpack") return unpack_mode(argv[2], argv[3]);
  if (argc == 5 && std::string(argv[1]) == "--fetch") return fetch_mode(argv[2], argv[3], argv[4]);
  if (argc == 3 && std::string(argv[1]) == "--make") return make_mode(argv[2], false);
  if (argc == 3 && std::string(argv[1]) == "--make-small") return make_mode(argv[2], true);
  if (argc == 3 && std::string(argv[1]) == "--serve") return serve_mode(argv[2]);
  for (const char* tool : {"bsdtar", "curl"}) {
    if (!have(tool)) {
      std::printf("%s not installed (Debian packages libarchive-tools, curl), skipped\n", tool);
      return quick ? 1 : 0;
    }
  }
  const fs::path self = fs::read_symlink("/proc/self/exe");
  testkit::TempDir dir;
  const fs::path archive = dir / "horizon-linux-x64.zip";
  std::fflush(stdout);
  // Made by a child as well, for the same reason as the service.
  if (run_child({self.string(), quick ? "--make-small" : "--make", archive.string()}).status != 0) return 1;
  const ServiceProcess service(self, archive);
  if (!service.ready()) {
    std::fprintf(stderr, "the archive's service did not start\n");
    return 1;
  }

  const std::vector<Side> sides = {{"ours", our_steps}, {"curl + bsdtar -xf", bsdtar_steps},
                                   {"curl + bsdtar + sync", bsdtar_synced_steps}};
  std::vector<std::vector<double>> times(sides.size()), downloads(sides.size());
  std::vector<long> unpack_peaks(sides.size(), 0), download_peaks(sides.size(), 0);
  const int rounds = quick ? 1 : kRounds;
  for (int round = 0; round < rounds; ++round) {
    for (size_t k = 0; k < sides.size(); ++k) {
      const size_t s = (k + round) % sides.size();  // each side takes every place in turn
      const std::string tag = std::to_string(round) + "-" + std::to_string(s);
      const Paths paths{self, service.url(), service.sha256(), dir / ("dl-" + tag + ".zip"),
                        dir / ("out-" + tag)};
      const SideRun run = run_side(sides[s], paths);
      if (run.status != 0) {
        std::fprintf(stderr, "%s failed (status %d)\n", sides[s].name, run.status);
        return 1;
      }
      std::printf("round %d %-21s %6.2f s (download %5.2f s), unpack peak %5.1f MB, %zu files\n", round + 1,
                  sides[s].name, run.seconds, run.download_seconds, run.unpack_peak_kib / 1024.0,
                  count_files(paths.dest));
      std::fflush(stdout);
      times[s].push_back(run.seconds);
      downloads[s].push_back(run.download_seconds);
      unpack_peaks[s] = std::max(unpack_peaks[s], run.unpack_peak_kib);
      download_peaks[s] = std::max(download_peaks[s], run.download_peak_kib);
      std::error_code ec;
      fs::remove_all(paths.dest, ec);
      fs::remove(paths.download, ec);
    }
  }
  const double ours = median(times[0]), plain = median(times[1]), synced = median(times[2]);
  std::printf("download + unpack (medians of %d): ours %.2f s, curl + bsdtar -xf %.2f s, "
              "curl + bsdtar -xf + sync of each file %.2f s\n",
              rounds, ours, plain, synced);
  std::printf("  of which download: ours %.2f s, curl %.2f s\n", median(downloads[0]), median(downloads[1]));
  std::printf("ours/(curl + bsdtar) = %.2f (target <= 1.0); ours/(curl + bsdtar + sync) = %.2f "
              "(lower is better for ours)\n",
              ours / plain, ours / synced);
  std::printf("peak memory during the unpack: ours %.1f MB (target < 64 MB), bsdtar %.1f MB; "
              "download: ours %.1f MB, curl %.1f MB\n",
              unpack_peaks[0] / 1024.0, unpack_peaks[1] / 1024.0, download_peaks[0] / 1024.0,
              download_peaks[1] / 1024.0);
  return 0;
}
