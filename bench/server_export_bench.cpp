// The server export against `zip -r -6 -X` of the same world-shaped tree (about 300 MB:
// region files of mixed compressibility and a few thousand small files), in the same run.
// Both read from the page cache (a warm-up pass reads the tree first). The target is a ratio
// of at most 1.1 (ours / zip). Also printed: the export on one compression thread.
// `--quick`: a tree of about 10 MB, and only a failed export or zip fails it.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>

#include "quick.h"
#include "server_workspace/export.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// A region file: 4 KiB sectors, some already compressed (random), some plain NBT-like runs.
std::string region_bytes(std::mt19937_64& rng, std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t at = 0; at < size; at += 4096) {
    const std::size_t n = std::min<std::size_t>(4096, size - at);
    if (rng() % 10 < 6) {
      for (std::size_t i = 0; i < n; i += 8) {
        const std::uint64_t r = rng();
        std::memcpy(&out[at + i], &r, std::min<std::size_t>(8, n - i));
      }
    } else {
      const char block = static_cast<char>(rng() % 16);
      for (std::size_t i = 0; i < n; ++i) out[at + i] = static_cast<char>(block + (i % 64 == 0 ? rng() % 4 : 0));
    }
  }
  return out;
}

void make_world(const fs::path& root, bool quick) {
  const std::uint64_t regions = quick ? 8u << 20 : 270u << 20;
  const int small_files = quick ? 20 : 700;
  std::mt19937_64 rng(42);
  std::uint64_t total = 0;
  for (const char* dim : {"world/region", "world/DIM-1/region", "world/DIM1/region", "world/entities", "world/poi"}) {
    fs::create_directories(root / dim);
    const int files = std::string(dim) == "world/region" ? 40 : 8;
    for (int i = 0; i < files && total < regions; ++i) {
      const std::size_t size = (1u << 20) + rng() % (7u << 20);
      testkit::write_file(root / dim / ("r." + std::to_string(i) + ".0.mca"), region_bytes(rng, size));
      total += size;
    }
  }
  for (const char* dir : {"world/playerdata", "world/advancements", "world/stats", "world/data", "horizon-mods"}) {
    fs::create_directories(root / dir);
    for (int i = 0; i < small_files; ++i) {
      std::string text;
      const std::size_t size = 500 + rng() % 12000;
      while (text.size() < size) text += "{\"key" + std::to_string(rng() % 100) + "\": " + std::to_string(rng() % 1000) + "},\n";
      testkit::write_file(root / dir / (std::to_string(i) + ".json"), text);
      total += text.size();
    }
  }
  testkit::write_file(root / "server.properties", "motd=bench\n");
  std::printf("tree: %.0f MB\n", static_cast<double>(total) / (1 << 20));
}

double seconds_of(const std::function<bool()>& run) {
  const auto start = steady_clock::now();
  if (!run()) return -1;
  return duration<double>(steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = bench::take_quick(argc, argv);
  testkit::TempDir data;
  const fs::path server = data / "server";
  make_world(server, quick);
  std::system(("tar -cf /dev/null -C '" + server.string() + "' .").c_str());  // warm the page cache

  int n = 0;
  auto ours = [&](unsigned jobs) {
    return seconds_of([&] {
      server_workspace::ExportInputs in;
      in.server_dir = server;
      in.exports_dir = data / ("exports-" + std::to_string(n++));
      in.config = util::Json::object();
      in.engine = nullptr;
      in.jobs = jobs;
      auto archive = server_workspace::export_server(in);
      if (!archive) std::fprintf(stderr, "export: %s\n", archive.error().c_str());
      return archive.ok();
    });
  };
  const double zip = seconds_of([&] {
    return std::system(("cd '" + server.string() + "' && zip -q -r -6 -X '" + (data / "zip.zip").string() + "' .").c_str()) == 0;
  });
  const double parallel = ours(0);
  const double single = ours(1);
  if (zip < 0 || parallel < 0 || single < 0) return 1;
  std::printf("zip -r -6 -X: %.2f s\n", zip);
  std::printf("export (parallel): %.2f s  ratio %.2f (target <= 1.10)\n", parallel, parallel / zip);
  std::printf("export (one thread): %.2f s  ratio %.2f\n", single, single / zip);
  return quick || parallel / zip <= 1.1 ? 0 : 2;
}
