// The checked unpack of a Horizon build archive against `bsdtar -xf` of the same file, in
// the same run: a generated archive of about 200 MB and 2,000 entries in one top folder
// (program files and assets, part compressible text, part incompressible data).
//
// Each side is one child process started with a command line, so its time and its peak
// memory (ru_maxrss) are its own. Ours runs this program again in `--unpack` mode. A side
// is a list of steps; a download over loopback goes in front of the unpack on both sides
// (a fetch step for ours, curl piped into bsdtar for the baseline) without changing the rest.
//
// Prints the median of the rounds, the ratio ours/bsdtar (lower is better for ours) and our
// peak memory, which must stay under 64 MB. Our unpack syncs every file to disk before it
// renames it and bsdtar syncs nothing, so a third side runs bsdtar and then syncs every
// file it wrote, for the ratio at equal durability.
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

#include "horizon/archive.h"
#include "support/temp_dir.h"
#include "support/zip_maker.h"

namespace fs = std::filesystem;
using namespace std::chrono;

extern char** environ;

namespace {

constexpr int kRounds = 3;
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

// The programs, the lock and 2,000 assets from 1 KB to about 1 MB: three in five text.
ArchiveShape make_archive(const fs::path& path) {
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
  add("horizon-client", incompressible(rng, 72 << 20) + compressible(rng, 24 << 20), 0100755);
  add("horizon-prepare", incompressible(rng, 12 << 20) + compressible(rng, 4 << 20), 0100755);
  add("research-lock.json", research_lock(), 0100644);
  std::lognormal_distribution<double> sizes(10.5, 1.3);
  for (int i = 0; i < 2000; ++i) {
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

// Runs one command line as a child and waits for it.
Measure run_child(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", args[0]);
    std::exit(1);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  return {duration<double>(steady_clock::now() - start).count(), usage.ru_maxrss, status};
}

// One side of the comparison: the steps that bring the archive into a folder, each a
// command line. A download step goes first once the bench serves the archive on loopback.
struct Side {
  const char* name;
  std::vector<std::vector<std::string>> (*steps)(const fs::path& self, const fs::path& archive, const fs::path& dest);
};

std::vector<std::vector<std::string>> our_steps(const fs::path& self, const fs::path& archive, const fs::path& dest) {
  return {{self.string(), "--unpack", archive.string(), dest.string()}};
}

std::vector<std::vector<std::string>> bsdtar_steps(const fs::path&, const fs::path& archive, const fs::path& dest) {
  return {{"mkdir", "-p", dest.string()}, {"bsdtar", "-xf", archive.string(), "-C", dest.string()}};
}

// The same, then every file synced to disk as ours does (coreutils `sync FILE...`).
std::vector<std::vector<std::string>> bsdtar_synced_steps(const fs::path& self, const fs::path& archive,
                                                          const fs::path& dest) {
  auto steps = bsdtar_steps(self, archive, dest);
  steps.push_back({"sh", "-c", "find \"$0\" -type f -print0 | xargs -0 sync", dest.string()});
  return steps;
}

// The steps run in order; time adds up, peak memory is the largest.
Measure run_side(const Side& side, const fs::path& self, const fs::path& archive, const fs::path& dest) {
  Measure total;
  for (const auto& step : side.steps(self, archive, dest)) {
    const Measure m = run_child(step);
    total.seconds += m.seconds;
    total.peak_kib = std::max(total.peak_kib, m.peak_kib);
    if (m.status != 0) total.status = m.status;
  }
  return total;
}

size_t count_files(const fs::path& root) {
  size_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(root)) n += e.is_regular_file();
  return n;
}

int unpack_mode(const char* archive, const char* dest) {
  QuietReporter reporter;
  auto status = horizon::unpack_archive(archive, dest, reporter);
  if (!status) {
    std::fprintf(stderr, "%s\n", status.error().c_str());
    return 1;
  }
  return 0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int make_mode(const char* archive) {
  const ArchiveShape shape = make_archive(archive);
  std::printf("archive: %zu entries, %.1f MB packed, %.1f MB unpacked\n", shape.entries,
              double(fs::file_size(archive)) / 1e6, double(shape.unpacked) / 1e6);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--unpack") return unpack_mode(argv[2], argv[3]);
  if (argc == 3 && std::string(argv[1]) == "--make") return make_mode(argv[2]);
  if (std::system("command -v bsdtar >/dev/null 2>&1") != 0) {
    std::printf("bsdtar not installed (Debian package libarchive-tools), skipped\n");
    return 0;
  }
  const fs::path self = fs::read_symlink("/proc/self/exe");
  testkit::TempDir dir;
  const fs::path archive = dir / "horizon-linux-x64.zip";
  std::fflush(stdout);
  // Made by a child, so this process stays small: a spawned side's peak memory counts the
  // parent's pages until it executes its program.
  if (run_child({self.string(), "--make", archive.string()}).status != 0) return 1;
  std::system(("cat '" + archive.string() + "' > /dev/null").c_str());  // both sides read it from the cache

  const std::vector<Side> sides = {{"ours", our_steps}, {"bsdtar -xf", bsdtar_steps},
                                    {"bsdtar -xf + sync", bsdtar_synced_steps}};
  std::vector<std::vector<double>> times(sides.size());
  std::vector<long> peaks(sides.size(), 0);
  for (int round = 0; round < kRounds; ++round) {
    for (size_t s = 0; s < sides.size(); ++s) {
      const fs::path dest = dir / ("out-" + std::to_string(round) + "-" + std::to_string(s));
      const Measure m = run_side(sides[s], self, archive, dest);
      if (m.status != 0) {
        std::printf("%s failed (status %d)\n", sides[s].name, m.status);
        return 1;
      }
      std::printf("round %d %-18s %6.2f s, peak %5.1f MB, %zu files\n", round + 1, sides[s].name, m.seconds,
                  m.peak_kib / 1024.0, count_files(dest));
      std::fflush(stdout);
      times[s].push_back(m.seconds);
      peaks[s] = std::max(peaks[s], m.peak_kib);
      fs::remove_all(dest);
    }
  }
  const double ours = median(times[0]), plain = median(times[1]), synced = median(times[2]);
  std::printf("unpack (medians of %d): ours %.2f s, bsdtar -xf %.2f s, bsdtar -xf + sync of each file %.2f s\n",
              kRounds, ours, plain, synced);
  std::printf("ours/bsdtar = %.2f; ours/(bsdtar + sync) = %.2f (lower is better for ours)\n", ours / plain,
              ours / synced);
  std::printf("peak memory: ours %.1f MB (target < 64 MB), bsdtar %.1f MB\n", peaks[0] / 1024.0, peaks[1] / 1024.0);
  return 0;
}
