// free_port(): a port that no other program is handed between the pick and its server's bind.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <vector>

#include "support/stub_server.h"
#include "util/unique_fd.h"

namespace {

// A listening socket on 127.0.0.1, on a port the system picks, as any program's server gets.
util::UniqueFd listener_of_the_systems_port(std::uint16_t& port) {
  util::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  port = 0;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd.get(), 1) == 0 &&
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  return fd;
}

bool free_on_every_address(std::uint16_t port) {
  util::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(port);
  return ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

}  // namespace

// The servers of a busy machine start meanwhile (300 after each of 100 picks): a port of the
// system's range, found free and closed again, went to one of them now and then.
TEST(FreePort, NoServerStartingMeanwhileIsGivenIt) {
  for (int pick = 0; pick < 100; ++pick) {
    const std::uint16_t port = testkit::free_port();
    ASSERT_NE(port, 0);
    std::vector<util::UniqueFd> others;
    for (int i = 0; i < 300; ++i) {
      std::uint16_t theirs = 0;
      others.push_back(listener_of_the_systems_port(theirs));
      ASSERT_NE(theirs, 0);
      ASSERT_NE(theirs, port) << "pick " << pick << ": another server was given the port";
    }
    EXPECT_TRUE(free_on_every_address(port)) << port;
  }
}
