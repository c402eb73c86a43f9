#include "net/installer_client.h"

#include <gtest/gtest.h>

#include <atomic>

#include "support/fake_service.h"
#include "support/gzip_bomb.h"

using namespace std::chrono_literals;
using testkit::FakeService;
using testkit::Reply;

// A slow link may take as long as it needs for a big file; only a silent one is given up
// (and tried again) after a minute.
TEST(InstallerClient, WaitsForTheNextByteNotForTheWholeFile) {
  const net::ClientConfig& c = net::http_client();
  EXPECT_EQ(c.connect_timeout, 15s);
  EXPECT_EQ(c.idle_timeout, 60s);
  EXPECT_EQ(c.total_timeout, 0s);
}

TEST(InstallerClient, GetBytesFailuresNameTheUrlInRussian) {
  FakeService svc;
  svc.route("GET", "/cut", Reply::bytes(std::string(20001, 'c')).truncated(10000));
  auto r = net::get_bytes(svc.url("/cut"), net::kNoLimit);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), svc.url("/cut") + ": Ответ сервера оборвался");
  EXPECT_EQ(r.kind(), util::ErrorKind::Network);
  EXPECT_EQ(svc.request_count("/cut"), 3u);

  std::atomic<int> calls{0};
  auto cancelled = net::get_bytes(svc.url("/cut"), net::kNoLimit, [&] { return ++calls > 1; });
  EXPECT_EQ(cancelled.kind(), util::ErrorKind::Cancelled);
  EXPECT_EQ(cancelled.error(), "Отменено");
}

// A document is read to its cap of decoded bytes and no further, however long its answer
// says it is or however far its gzip body inflates; every try ends there.
TEST(InstallerClient, GetBytesStopsAtTheCap) {
  constexpr std::uint64_t kCap = 1 << 20;
  const auto zeros = [](std::uint64_t, char* out, size_t n) { std::fill(out, out + n, '\0'); };
  FakeService svc;
  svc.route("GET", "/endless", Reply::generated(1000000000000000, zeros).truncated(8 << 20));
  svc.route("GET", "/bomb", Reply::bytes(testkit::gzip_of_zeros(64 << 20)).header("Content-Encoding", "gzip"));
  svc.route("GET", "/fits", Reply::bytes(testkit::gzip_of_zeros(kCap)).header("Content-Encoding", "gzip"));
  for (const char* path : {"/endless", "/bomb"}) {
    auto r = net::get_bytes(svc.url(path), kCap);
    EXPECT_EQ(r.error(), svc.url(path) + ": ответ больше 1048576 байт") << path;
    EXPECT_EQ(svc.request_count(path), 3u) << path;
  }
  auto fits = net::get_bytes(svc.url("/fits"), kCap);
  ASSERT_TRUE(fits.ok()) << fits.error();
  EXPECT_EQ(fits->size(), kCap);
}
