// The downloader against common tools, measured in the same run on loopback:
//   P1 a first install of a 1.21.1-shaped set (the real asset index's file count, sizes
//      scaled to about 100 MB) from a server adding 20 ms to each answer: ours at 8 jobs
//      against `curl --parallel --parallel-max 8` and `aria2c -j 8`;
//   P2 re-verifying an installed 1.21.1-shaped tree at its real sizes (about 4,000 files,
//      0.9 GB), warm and with the page cache dropped, against `find | xargs -0 -P$(nproc)
//      sha1sum` on the same tree;
//   P4 peak memory of a fresh process downloading one large generated file (1 GB and 256 MB);
//   P6 cancel latency with a stalled body.
// Each line prints a ratio; lower is better for ours. `--quick`: 40 files, 100 files to
// verify, 4 MB and 16 MB, one cancel.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <thread>

#include "mojang/json_io.h"
#include "quick.h"
#include "net/download.h"
#include "support/fake_service.h"
#include "support/recording_reporter.h"
#include "support/temp_dir.h"
#include "util/digest.h"
#include "util/process.h"
#include "util/unique_fd.h"

namespace fs = std::filesystem;
using namespace std::chrono;
using testkit::Reply;

namespace {

double seconds_of(const std::function<void()>& fn) {
  const auto start = steady_clock::now();
  fn();
  return duration<double>(steady_clock::now() - start).count();
}

bool have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

void fill_bytes(std::uint64_t seed, std::uint64_t offset, char* out, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>((seed * 131 + (offset + i) * 7) & 0xff);
}

struct File {
  std::string name;
  std::uint64_t size;
  std::string sha1;
};

// The real index's object sizes, scaled so the whole set is about 100 MB (`limit`: its first
// objects only).
std::vector<File> shaped_files(testkit::FakeService& service, std::chrono::milliseconds latency, size_t limit) {
  auto index = mojang::read_json_file(fs::path(CUBREL_FIXTURES_DIR) / "mojang/17.json");
  if (!index) {
    std::cerr << index.error() << "\n";
    std::exit(1);
  }
  std::vector<File> files;
  std::uint64_t seed = 0;
  for (auto& [name, entry] : (*index)["objects"].items()) {
    (void)name;
    if (files.size() == limit) break;
    const std::uint64_t size = std::max<std::uint64_t>(1, entry["size"].get<std::uint64_t>() / 8);
    File f{"f" + std::to_string(seed), size, ""};
    std::string body(size, '\0');
    fill_bytes(seed, 0, body.data(), size);
    f.sha1 = util::sha1_hex(body);
    const std::uint64_t s = seed++;
    Reply reply = Reply::generated(size, [s](std::uint64_t off, char* out, size_t n) { fill_bytes(s, off, out, n); });
    reply.content_type = "application/octet-stream";  // as Mojang serves objects: never compressed
    service.route("GET", "/objects/" + f.name, reply.delayed(latency));
    files.push_back(std::move(f));
  }
  return files;
}

// Whether the run downloaded everything; the figures are printed either way.
bool p1(bool quick) {
  testkit::FakeService service;
  const auto files = shaped_files(service, 20ms, quick ? 40 : SIZE_MAX);
  std::uint64_t total = 0;
  for (const auto& f : files) total += f.size;
  std::printf("P1 set: %zu files, %.1f MB, +20 ms per answer\n", files.size(), double(total) / 1e6);

  testkit::TempDir dir;
  std::vector<net::DownloadItem> items;
  for (const auto& f : files)
    items.push_back({f.size, service.url("/objects/" + f.name), f.sha1, dir / "ours" / f.name.substr(1, 2) / f.name, {}, {}});
  testkit::RecordingReporter reporter;
  service.clear_log();
  double ours = 0;
  size_t failed = 0;
  std::thread([&] {
    ours = seconds_of([&] {
      auto r = net::download_all(items, 8, "assets", "bench", reporter, false);
      failed = r ? r->failed : files.size();
    });
  }).join();
  const size_t our_connections = service.connections();
  std::printf("P1 ours (8 jobs): %.2f s, %zu failed, %zu connections\n", ours, failed, our_connections);

  {  // curl
    std::ofstream config(dir / "curl.cfg");
    for (const auto& f : files)
      config << "url = \"" << service.url("/objects/" + f.name) << "\"\noutput = \"" << (dir / "curl" / f.name).string() << "\"\n";
  }
  fs::create_directories(dir / "curl");
  service.clear_log();
  const double curl = seconds_of([&] {
    std::system(("curl -s --parallel --parallel-max 8 --config " + (dir / "curl.cfg").string() + " 2>/dev/null").c_str());
  });
  std::printf("P1 curl --parallel-max 8: %.2f s, %zu connections; ours/curl = %.2f (target <= 0.9)\n", curl,
              service.connections(), ours / curl);

  if (have("aria2c")) {
    {
      std::ofstream list(dir / "aria2.txt");
      for (const auto& f : files) list << service.url("/objects/" + f.name) << "\n  out=" << f.name << "\n";
    }
    service.clear_log();
    const double aria = seconds_of([&] {
      std::system(("aria2c -q -j 8 --allow-overwrite=true --auto-file-renaming=false -d " + (dir / "aria2").string() +
                   " -i " + (dir / "aria2.txt").string())
                      .c_str());
    });
    std::printf("P1 aria2c -j 8: %.2f s, %zu connections; ours/aria2c = %.2f (target < 1)\n", aria,
                service.connections(), ours / aria);
  } else {
    std::printf("P1 aria2c: not installed, skipped\n");
  }

  if (failed != 0) std::fprintf(stderr, "P1: %zu of %zu files failed\n", failed, files.size());
  return failed == 0;
}

// A tree shaped like an installed Minecraft 1.21.1 at its real sizes: every object of the
// real asset index, every library of the version file and the client jar (`quick`: the first
// 100 objects). The items name each file with its digest; their addresses are never asked.
std::vector<net::DownloadItem> installed_tree(const fs::path& root, bool quick) {
  std::vector<std::uint64_t> sizes;
  auto index = mojang::read_json_file(fs::path(CUBREL_FIXTURES_DIR) / "mojang/17.json");
  auto version = mojang::read_json_file(fs::path(CUBREL_FIXTURES_DIR) / "mojang/1.21.1.json");
  if (!index || !version) {
    std::cerr << (index ? version.error() : index.error()) << "\n";
    std::exit(1);
  }
  std::set<std::string> hashes;
  for (auto& [name, entry] : (*index)["objects"].items())
    if (hashes.insert(entry["hash"].get<std::string>()).second) sizes.push_back(entry["size"].get<std::uint64_t>());
  if (quick) sizes.resize(100);
  if (!quick) {
    for (auto& library : (*version)["libraries"]) {
      const auto& downloads = library["downloads"];
      if (downloads.contains("artifact")) sizes.push_back(downloads["artifact"]["size"].get<std::uint64_t>());
      if (downloads.contains("classifiers"))
        for (auto& [name, c] : downloads["classifiers"].items()) sizes.push_back(c["size"].get<std::uint64_t>());
    }
    sizes.push_back((*version)["downloads"]["client"]["size"].get<std::uint64_t>());
  }
  std::vector<net::DownloadItem> items;
  std::string body;
  for (std::uint64_t seed = 0; seed < sizes.size(); ++seed) {
    body.resize(sizes[seed]);
    fill_bytes(seed, 0, body.data(), body.size());
    const std::string name = "f" + std::to_string(seed);
    const fs::path path = root / name.substr(1, 2) / name;
    testkit::write_file(path, body);
    items.push_back({body.size(), "http://127.0.0.1:1/unused", util::sha1_hex(body), path, {}, {}});
  }
  return items;
}

// Empties the page cache before a cold run: the whole cache (needs root); else, and in a
// quick run (which must not slow the machine's other work), only the tree's file pages.
bool drop_page_cache(const std::vector<net::DownloadItem>& items, bool quick) {
  ::sync();
  if (!quick) {
    std::ofstream control("/proc/sys/vm/drop_caches");
    control << "3\n";
    control.flush();
    if (control) return true;
  }
  for (const auto& item : items) {
    util::UniqueFd fd(::open(item.path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd) ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
  }
  return false;
}

// P2: re-verifying an installed game, warm and cold, against sha1sum on the same tree.
bool p2(bool quick) {
  testkit::TempDir dir;
  const auto items = installed_tree(dir / "tree", quick);
  std::uint64_t total = 0;
  for (const auto& item : items) total += *item.size;
  std::printf("P2 tree: %zu files, %.1f MB, shaped like Minecraft 1.21.1 installed\n", items.size(), double(total) / 1e6);
  bool all_in_place = true;
  const auto ours = [&] {
    return seconds_of([&] {
      testkit::RecordingReporter r;
      auto checked = net::download_all(items, 8, "assets", "bench", r, false);
      all_in_place &= checked && checked->downloaded + checked->copied + checked->failed == 0;
    });
  };
  const std::string sha1sum_line =
      "find " + (dir / "tree").string() + " -type f -print0 | xargs -0 -P$(nproc) sha1sum > /dev/null";
  const auto sha1sum = [&] { return seconds_of([&] { std::system(sha1sum_line.c_str()); }); };
  const int rounds = quick ? 1 : 3;
  double warm_ours = 1e9, warm_sum = 1e9, cold_ours = 1e9, cold_sum = 1e9;
  bool whole_cache = true;
  (void)sha1sum();  // reads the tree into the cache
  for (int round = 0; round < rounds; ++round) {
    warm_ours = std::min(warm_ours, ours());
    warm_sum = std::min(warm_sum, sha1sum());
  }
  for (int round = 0; round < rounds; ++round) {
    whole_cache &= drop_page_cache(items, quick);
    cold_ours = std::min(cold_ours, ours());
    whole_cache &= drop_page_cache(items, quick);
    cold_sum = std::min(cold_sum, sha1sum());
  }
  std::printf("P2 re-verify warm (best of %d): ours %.3f s, xargs -P$(nproc) sha1sum %.3f s; ratio %.2f (target <= 0.5)\n",
              rounds, warm_ours, warm_sum, warm_ours / warm_sum);
  std::printf("P2 re-verify cold (best of %d, %s dropped before each run): ours %.3f s, sha1sum %.3f s; ratio %.2f "
              "(target <= 1.0)\n",
              rounds, whole_cache ? "page cache" : "only the tree's file pages (no root)", cold_ours, cold_sum,
              cold_ours / cold_sum);
  if (!all_in_place) std::fprintf(stderr, "P2: the check did not find every file in place\n");
  return all_in_place;
}

// The child's side of P4, started as `--p4-child URL SIZE DEST`: downloads the file and
// prints its own peak resident memory in KiB (VmHWM: this program's alone, whatever the
// process that started it held).
int p4_child(const std::string& url, std::uint64_t size, const fs::path& dest) {
  // The digest is not known up front here; the bench only looks at memory, so a wrong one is
  // fine (the file is read, hashed and then refused), and one try is enough.
  net::DownloadItem item{size, url, std::string(40, '0'), dest, {}, {}};
  testkit::RecordingReporter r;
  r.on_report = [&](const progress::ProgressEvent& e) {
    // Stop after the first try: cancel once every byte of it has arrived.
    if (e.detail.rfind("1 из 1", 0) == 0 || e.fraction.value_or(0) >= 0.99) r.cancel = true;
  };
  (void)net::download_all({item}, 1, "bench", "bench", r, true);
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) std::printf("%ld\n", std::atol(line.c_str() + 6));
  return 0;
}

// Downloads one generated file in a fresh process of this program (this one runs the
// service's threads: a bare fork of it could hang) and answers the child's peak RSS in KiB.
long peak_rss_kib(testkit::FakeService& service, std::uint64_t size, const fs::path& dest) {
  service.route("GET", "/big" + std::to_string(size),
                Reply::generated(size, [](std::uint64_t off, char* out, size_t n) { fill_bytes(1, off, out, n); }));
  util::SpawnOptions o;
  o.argv = {fs::read_symlink("/proc/self/exe").string(), "--p4-child", service.url("/big" + std::to_string(size)),
            std::to_string(size), dest.string()};
  o.out = util::Stdio::Pipe;
  o.err = util::Stdio::Inherit;
  auto child = util::Child::spawn(o);
  if (!child) {
    std::fprintf(stderr, "P4: %s\n", child.error().c_str());
    return 0;
  }
  const util::UniqueFd out = (*child)->take_stdout();
  std::string text;
  char buffer[64];
  for (ssize_t n; (n = ::read(out.get(), buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  (void)(*child)->wait();
  return std::atol(text.c_str());
}

void p4(bool quick) {
  testkit::FakeService service;
  testkit::TempDir dir;
  const long small = peak_rss_kib(service, quick ? 4ull << 20 : 256ull << 20, dir / "small");
  const long big = peak_rss_kib(service, quick ? 16ull << 20 : 1ull << 30, dir / "big");
  std::printf("P4 peak memory: 256 MB file %.1f MB, 1 GB file %.1f MB; 1 GB / 256 MB = %.2f (flat ~1, target < 64 MB)\n",
              small / 1024.0, big / 1024.0, double(big) / double(small));
}

void p6(bool quick) {
  testkit::FakeService service;
  testkit::TempDir dir;
  auto gate = std::make_shared<testkit::Gate>();
  service.route("GET", "/stall",
                Reply::generated(64 << 20, [](std::uint64_t off, char* out, size_t n) { fill_bytes(2, off, out, n); })
                    .stalled(1 << 20, gate));
  net::DownloadItem item{64ull << 20, service.url("/stall"), std::string(40, '0'), dir / "stall", {}, {}};
  double worst = 0;
  for (int round = 0; round < (quick ? 1 : 5); ++round) {
    testkit::RecordingReporter r;
    steady_clock::time_point cancelled_at;
    std::thread cancel([&] {
      while (!fs::exists(dir / "stall.partial") || fs::file_size(dir / "stall.partial") < (1 << 20))
        std::this_thread::sleep_for(1ms);
      std::this_thread::sleep_for(std::chrono::milliseconds(150 * round));
      cancelled_at = steady_clock::now();
      r.cancel = true;
    });
    double latency = 0;
    std::thread([&] {
      (void)net::download_all({item}, 1, "bench", "bench", r, true);
      latency = duration<double>(steady_clock::now() - cancelled_at).count();
    }).join();
    cancel.join();
    worst = std::max(worst, latency);
  }
  gate->open();
  std::printf("P6 cancel latency with a stalled body: worst of 5 %.3f s; ratio to 1 s = %.2f (target < 1)\n", worst, worst);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--p4-child") return p4_child(argv[2], std::stoull(argv[3]), argv[4]);
  const bool quick = bench::take_quick(argc, argv);
  const std::string only = argc > 1 ? argv[1] : "";
  bool ok = true;
  if (only.empty() || only == "p1") ok = p1(quick);
  if (only.empty() || only == "p2") ok = p2(quick) && ok;
  if (only.empty() || only == "p4") p4(quick);
  if (only.empty() || only == "p6") p6(quick);
  return ok ? 0 : 1;
}
