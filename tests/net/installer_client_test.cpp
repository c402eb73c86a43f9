#include "net/installer_client.h"

#include <gtest/gtest.h>

#include <atomic>

#include "support/fake_service.h"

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
  auto r = net::get_bytes(svc.url("/cut"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), svc.url("/cut") + ": Ответ сервера оборвался");
  EXPECT_EQ(r.kind(), util::ErrorKind::Network);
  EXPECT_EQ(svc.request_count("/cut"), 3u);

  std::atomic<int> calls{0};
  auto cancelled = net::get_bytes(svc.url("/cut"), [&] { return ++calls > 1; });
  EXPECT_EQ(cancelled.kind(), util::ErrorKind::Cancelled);
  EXPECT_EQ(cancelled.error(), "Отменено");
}
