// The ping's reported response time against the round trip this benchmark measures around
// each call, over loopback with a stand-in game server: 20 status requests answered at once
// and 20 answered after 20 ms. The reported time starts after name resolution and ends
// before the JSON is parsed and is cut to whole milliseconds, so it may only be shorter
// (by up to 1 ms from the cut alone); the target is a mean gap within 1 ms. `--quick`: two
// requests per series.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "quick.h"
#include "remote/server_ping.h"
#include "support/fake_game_server.h"

using namespace std::chrono;

namespace {

constexpr int kRequests = 20;

util::Json typical_status() {
  util::Json sample = util::Json::array();
  for (int i = 0; i < 12; ++i) sample.push_back({{"name", "Player" + std::to_string(i)}, {"id", std::to_string(i)}});
  return {{"version", {{"name", "1.21.1"}, {"protocol", 767}}},
          {"players", {{"max", 100}, {"online", 12}, {"sample", sample}}},
          {"description", {{"text", "§6Cubrel"}, {"extra", {" — ", {{"text", "§lJava 1.21.1"}}}}}}};
}

// Mean and worst gap between measured and reported milliseconds.
bool series(const char* name, milliseconds delay, int requests) {
  testkit::FakeGameServer server(testkit::GameServerReply::status(typical_status()).delayed(delay));
  double measured_sum = 0, reported_sum = 0, worst_gap = 0;
  for (int i = 0; i < requests; ++i) {
    const auto start = steady_clock::now();
    const auto result = remote::ping(server.address());
    const double measured = duration<double, std::milli>(steady_clock::now() - start).count();
    if (!result.online) {
      std::fprintf(stderr, "%s: ping %d came back offline\n", name, i);
      return false;
    }
    measured_sum += measured;
    reported_sum += result.ping_ms;
    worst_gap = std::max(worst_gap, measured - result.ping_ms);
  }
  const double measured_mean = measured_sum / requests, reported_mean = reported_sum / requests;
  std::printf("%-22s measured %7.3f ms  reported %7.3f ms  mean gap %6.3f ms  worst gap %6.3f ms  "
              "reported/measured %.3f  %s\n",
              name, measured_mean, reported_mean, measured_mean - reported_mean, worst_gap,
              measured_mean > 0 ? reported_mean / measured_mean : 0.0, measured_mean - reported_mean < 1.0 ? "within 1 ms" : "OVER 1 ms");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int requests = bench::take_quick(argc, argv) ? 2 : kRequests;
  std::printf("ping_bench: %d status requests per series to a stand-in on 127.0.0.1\n", requests);
  const bool ok = series("answered at once", 0ms, requests) && series("answered after 20 ms", 20ms, requests);
  return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
