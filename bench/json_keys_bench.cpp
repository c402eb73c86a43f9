// The cost of an object's keys in the readers of outside documents: an object of n short keys
// against an array of the same n elements (the same bytes but the keys) read the same way, at
// n = 10k, 40k and 160k, through mojang::get_json (served by a stand-in over loopback) and
// util::parse_strict. A reader that finds each key by a linear search costs n² in the object
// alone, so its ratio grows as n does (it went from 33 to 61 to 308 for get_json, from 83 to
// 241 to 1020 for parse_strict, 26 to 28 s at 160k); the target is a cost about linear in n:
// from 40k keys to 160k the ratio at most doubles, where n² makes it four times (n log n and a
// tree outgrowing the caches make it 1.1 to 1.5). `--quick`: n = 2k and 8k, one round, no
// figures.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mojang/json_io.h"
#include "quick.h"
#include "support/fake_service.h"
#include "util/record_json.h"

using namespace std::chrono;

namespace {

constexpr double kMostGrowth = 2;

// {"k0":0,"k1":1,...} or ["k0",0,"k1",1,...]: the same keys and numbers, as members or items.
std::string document(int n, bool object) {
  std::string text(1, object ? '{' : '[');
  for (int i = 0; i < n; ++i) {
    if (i > 0) text += ',';
    text += "\"k" + std::to_string(i) + (object ? "\":" : "\",") + std::to_string(i);
  }
  text += object ? '}' : ']';
  return text;
}

// The best of `rounds` timings of `read`, in seconds; nullopt when a read fails.
std::optional<double> best_of(int rounds, const std::function<bool()>& read) {
  double best = 1e30;
  for (int i = 0; i < rounds; ++i) {
    const auto start = steady_clock::now();
    if (!read()) return std::nullopt;
    best = std::min(best, duration<double>(steady_clock::now() - start).count());
  }
  return best;
}

// The object's time over the array's; nullopt when a read fails.
std::optional<double> row(const char* reader, int n, int rounds, const std::function<bool(const std::string&)>& read) {
  const std::string object = document(n, true), array = document(n, false);
  const auto object_s = best_of(rounds, [&] { return read(object); });
  const auto array_s = best_of(rounds, [&] { return read(array); });
  if (!object_s || !array_s) {
    std::fprintf(stderr, "%s: a document of %d keys did not read\n", reader, n);
    return std::nullopt;
  }
  const double ratio = *object_s / std::max(*array_s, 1e-9);
  std::printf("%-14s %7d keys (%5.2f MB)  object %8.3f s  array %8.3f s  object/array %7.2f\n", reader, n,
              object.size() / 1e6, *object_s, *array_s, ratio);
  return ratio;
}

// Every size through one reader, and how its ratio grew over the last fourfold step.
bool rows(const char* reader, const std::vector<int>& sizes, int rounds,
          const std::function<bool(const std::string&)>& read) {
  std::vector<double> ratios;
  for (int n : sizes) {
    const auto ratio = row(reader, n, rounds, read);
    if (!ratio) return false;
    ratios.push_back(*ratio);
  }
  const double growth = ratios.back() / ratios[ratios.size() - 2];
  std::printf("%-14s ratio at %d keys / at %d keys: %.2f  %s\n", reader, sizes.back(), sizes[sizes.size() - 2], growth,
              growth <= kMostGrowth ? "about linear (within 2)" : "GROWS (over 2)");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = bench::take_quick(argc, argv);
  const std::vector<int> sizes = quick ? std::vector<int>{2000, 8000} : std::vector<int>{10000, 40000, 160000};
  const int rounds = quick ? 1 : 3;
  testkit::FakeService service;
  std::string served;
  service.route("GET", "/doc.json", [&](const testkit::Request&) { return testkit::Reply::text(served, 200, "application/json"); });
  const std::string url = service.base_url() + "/doc.json";
  std::printf("json_keys_bench: an object of n keys against an array of n elements, best of %d\n", rounds);
  const bool ok = rows("get_json", sizes, rounds,
                       [&](const std::string& text) {
                         served = text;
                         return mojang::get_json(url, mojang::kMaxDocumentBytes).ok();
                       }) &&
                  rows("parse_strict", sizes, rounds, [](const std::string& text) { return util::parse_strict(text).ok(); });
  return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
