// The server-list ping: VarInts and packets on the wire, reading the status document, and the
// exchange over loopback with a stand-in game server that answers right or wrong.
#include "remote/server_ping.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>

#include "support/fake_game_server.h"

using namespace std::chrono_literals;
using testkit::FakeGameServer;
using testkit::GameServerReply;
using util::Json;
namespace game = testkit::game;

namespace remote {
// Lets gtest print a failing PingResult as its JSON; it sits in namespace remote so
// argument-dependent lookup finds it.
void PrintTo(const PingResult& r, std::ostream* out) { *out << to_json(r).dump(); }
}  // namespace remote

namespace {

// Builds a string from unsigned byte values, so bytes at 0x80 and above need no narrowing casts.
std::string bytes(std::initializer_list<unsigned char> list) { return std::string(list.begin(), list.end()); }

// Wraps the JSON text in a status response with game::status_response, then parses it back.
remote::PingResult status_of(const std::string& json_text) {
  return remote::parse_status_response(game::status_response(json_text));
}

TEST(VarInt, WritesTheShortestFormAndReadsItBack) {
  // Each byte holds 7 bits, lowest group first, with the high bit meaning more bytes follow. For
  // example, 128 gives 0x80 then 0x01, and 775 = 6·128 + 7 gives 0x87 0x06. 0xffffffff needs five
  // bytes, and the last one holds only the top 4 bits.
  const std::pair<std::uint32_t, std::string> cases[] = {
      {0, bytes({0x00})},
      {127, bytes({0x7f})},
      {128, bytes({0x80, 0x01})},
      {775, bytes({0x87, 0x06})},
      {0x200000, bytes({0x80, 0x80, 0x80, 0x01})},
      {0xffffffff, bytes({0xff, 0xff, 0xff, 0xff, 0x0f})},
  };
  for (const auto& [value, wire] : cases) {
    std::string out;
    remote::append_varint(out, value);
    EXPECT_EQ(out, wire) << value;
    std::size_t pos = 0;
    // The trailing "rest" shows that the reader stops right after the VarInt and leaves pos there.
    EXPECT_EQ(remote::read_varint(wire + "rest", pos), value);
    EXPECT_EQ(pos, wire.size());
  }
}

TEST(VarInt, ReadsAtMostFiveBytes) {
  std::size_t pos = 0;
  // Bits past 32 in the fifth byte are dropped.
  EXPECT_EQ(remote::read_varint(bytes({0xff, 0xff, 0xff, 0xff, 0x7f}), pos), 0xffffffffu);
  // Rejected: a continuation bit on the fifth byte, a VarInt cut off while still continuing, and
  // empty input.
  for (const std::string& wrong : {bytes({0xff, 0xff, 0xff, 0xff, 0x80, 0x00}), bytes({0x80, 0x80}), std::string()}) {
    pos = 0;
    EXPECT_FALSE(remote::read_varint(wrong, pos)) << wrong.size();
  }
}

TEST(Packets, HandshakeCarriesTheHostAsWrittenAndTheStatusState) {
  // The leading 17 is the packet length: id (1) + protocol 775 (2) + host length (1) + host (10) +
  // port (2) + next state (1). The port 25567 is written big-endian as 0x63 0xdf, and next state 1
  // asks for status.
  EXPECT_EQ(remote::handshake_packet("Mc.Example", 25567),
            bytes({17, 0x00, 0x87, 0x06, 10}) + "Mc.Example" + bytes({0x63, 0xdf, 0x01}));
  // Length 1 followed by packet id 0, with no body.
  EXPECT_EQ(remote::status_request_packet(), bytes({0x01, 0x00}));
}

TEST(StatusDocument, Fields) {
  struct Case {
    const char* name;
    const char* json;
    remote::PingResult want;
  };
  auto online = [](std::uint32_t players, std::uint32_t max, std::string motd, std::string version,
                   std::vector<std::string> sample = {}) {
    // Builds an online result with ping_ms 0, which is what parse_status_response gives since it
    // measures no time.
    return remote::PingResult{true, players, max, std::move(motd), std::move(version), 0, std::move(sample)};
  };
  // The sample keeps only objects whose name is a string. The motd joins text and extra
  // recursively, skips non-text members, drops each § with the character after it (even a
  // multi-byte one, or a § at the end), and trims Unicode blanks. Negative or non-integer counts
  // become 0, counts past 32 bits clamp, and a top-level value that is not an object is still
  // online with every field empty.
  const Case cases[] = {
      {"full", R"({"version":{"name":"1.21.1","protocol":767},"players":{"max":20,"online":3,
          "sample":[{"name":"Alex","id":"1"},{"id":"2"},{"name":5},"Steve",{"name":"Bob"}]},
          "description":"Hi"})",
       online(3, 20, "Hi", "1.21.1", {"Alex", "Bob"})},
      {"chat object with extra", R"({"description":{"text":"A","extra":["B",{"text":"§lC"}]}})",
       online(0, 0, "ABC", "")},
      {"plain text with codes and blanks", R"({"description":"  §aHello§r  "})", online(0, 0, "Hello", "")},
      {"nested arrays and odd members", R"({"description":[["x",{"extra":[1,null,"y"]}],true,{"text":{"text":"z"}}]})",
       online(0, 0, "xyz", "")},
      {"section sign before a wide character and at the end",
       R"({"description":"a§ж b§"})", online(0, 0, "a b", "")},
      {"unicode blanks trimmed", R"({"description":"\u3000 ok\u00a0"})", online(0, 0, "ok", "")},
      {"negative and fractional counts", R"({"players":{"online":-1,"max":5.0}})", online(0, 0, "", "")},
      {"counts past 32 bits are clamped", R"({"players":{"online":4294967296,"max":4294967295}})",
       online(0xffffffff, 0xffffffff, "", "")},
      {"players not an object", R"({"players":[1,2],"version":{"name":7}})", online(0, 0, "", "")},
      {"no players", R"({"version":{"name":"Paper 1.21.1"}})", online(0, 0, "", "Paper 1.21.1")},
      {"a text instead of an object", R"("hello")", online(0, 0, "", "")},
      {"an array instead of an object", R"([{"players":{"online":1}}])", online(0, 0, "", "")},
  };
  for (const Case& c : cases) EXPECT_EQ(status_of(c.json), c.want) << c.name;
}

TEST(StatusResponse, FramingInsideTheResponse) {
  const remote::PingResult offline;
  // The packet id's value is ignored, and so is anything after the text.
  EXPECT_TRUE(remote::parse_status_response(bytes({0x05, 0x02}) + "{}" + "trailing").online);
  EXPECT_EQ(remote::parse_status_response(""), offline);
  EXPECT_EQ(remote::parse_status_response(bytes({0x00})), offline);                    // no text length
  EXPECT_EQ(remote::parse_status_response(bytes({0x00, 0x80})), offline);              // cut VarInt
  // The packet id's VarInt runs past five bytes.
  EXPECT_EQ(remote::parse_status_response(bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0x00})), offline);
  EXPECT_EQ(remote::parse_status_response(bytes({0x00, 0x05}) + "{}"), offline);       // past the end: empty text
  EXPECT_EQ(remote::parse_status_response(bytes({0x00, 0x00})), offline);              // empty text
  EXPECT_EQ(remote::parse_status_response(bytes({0x00, 0x04}) + "{} x"), offline);     // invalid JSON
  EXPECT_EQ(remote::parse_status_response(bytes({0x00, 0x04}) + "{}{}"), offline);     // two values
  // A deep nesting does not exhaust the stack.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  // Two hundred thousand levels of nesting still produce an online result rather than a failed
  // parse.
  EXPECT_TRUE(status_of(R"({"description":)" + deep + "}").online);
}

TEST(Ping, ReadsAGoodReply) {
  const Json status = {{"version", {{"name", "1.21.1"}, {"protocol", 767}}},
                       {"players", {{"max", 100}, {"online", 2}, {"sample", {{{"name", "Alex"}}, {{"name", "Steve"}}}}}},
                       {"description", {{"text", "§6Cubrel"}, {"extra", {" Java"}}}}};
  FakeGameServer server(GameServerReply::status(status));
  const auto before = std::chrono::steady_clock::now();
  const auto result = remote::ping(server.address());
  const auto measured = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);

  EXPECT_EQ(remote::to_json(result).dump(),
            R"({"online":true,"players":2,"max_players":100,"motd":"Cubrel Java","version":"1.21.1","ping_ms":)" +
                std::to_string(result.ping_ms) + R"(,"sample":["Alex","Steve"]})");
  // The reported round trip can never exceed the wall time measured around the whole call.
  EXPECT_LE(result.ping_ms, measured.count());

  const auto seen = server.handshakes();
  ASSERT_EQ(seen.size(), 1u);
  // The handshake sends protocol 775, next state 1 (status), and then the status request itself.
  EXPECT_EQ(seen[0].protocol, 775u);
  EXPECT_EQ(seen[0].host, "127.0.0.1");
  EXPECT_EQ(seen[0].port, server.port());
  EXPECT_EQ(seen[0].next_state, 1u);
  EXPECT_TRUE(seen[0].status_request);
}

TEST(Ping, WrongRepliesAreOffline) {
  const std::string good_body = game::status_response(R"({"players":{"online":1,"max":2}})");
  const std::string over_limit = game::status_response(std::string(0x200000, ' ') + "{}");
  struct Case {
    const char* name;
    GameServerReply reply;
  };
  const Case cases[] = {
      {"length longer than the bytes sent", GameServerReply::raw(game::varint(100) + good_body)},
      {"length shorter than the packet", GameServerReply::raw(game::varint(3) + good_body)},
      {"length zero", GameServerReply::raw(game::varint(0) + good_body)},
      {"length over the limit, nothing after it", GameServerReply::stalled(game::varint(0x200001))},
      {"JSON over the limit", GameServerReply::raw(game::packet(over_limit))},
      {"VarInt longer than five bytes", GameServerReply::raw(bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0x01}))},
      {"text length past the packet", GameServerReply::raw(game::packet(bytes({0x00, 0x7f}) + "{}"))},
      {"invalid JSON", GameServerReply::status_text("{\"players\":")},
      {"silence", GameServerReply::stalled()},
      {"stall inside the length", GameServerReply::stalled(bytes({0x80}))},
      {"stall inside the body", GameServerReply::stalled(game::packet(good_body).substr(0, 8))},
      {"closed at once", GameServerReply::closed_at_once()},
      {"closed after the requests", GameServerReply::raw("")},
      {"closed inside the body", GameServerReply::raw(game::packet(good_body).substr(0, 8))},
  };
  // Short waits keep each stalled case quick. Every wrong reply must give the default result, end
  // well under 5 s, and use exactly one connection, with no retry.
  const remote::PingTimeouts quick{500ms, 300ms};
  for (const Case& c : cases) {
    FakeGameServer server(c.reply);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(remote::ping(server.address(), quick), remote::PingResult{}) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s) << c.name;
    EXPECT_EQ(server.connections(), 1) << c.name;
  }
}

TEST(Ping, ABadLengthEndsTheReadAtOnce) {
  // The stand-in stays silent after the length: reading on would wait the full minute.
  const remote::PingTimeouts long_waits{60s, 60s};
  // Length 0 and a length past the limit (0x200001) are both rejected as soon as they are read.
  // Without that, the silent peer would hold the ping for the full 60 s wait.
  for (std::uint32_t length : {0u, 0x200001u}) {
    FakeGameServer server(GameServerReply::stalled(game::varint(length)));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(remote::ping(server.address(), long_waits).online) << length;
    EXPECT_LT(std::chrono::steady_clock::now() - before, 30s) << length;
  }
}

TEST(Ping, UnreachableServersAreOffline) {
  int closed_port = 0;
  {
    // The server is destroyed at the end of this block, so its port is closed and a connection to
    // it is refused.
    FakeGameServer gone;
    closed_port = gone.port();
  }
  EXPECT_EQ(remote::ping("127.0.0.1:" + std::to_string(closed_port)), remote::PingResult{});
  // With an empty host there is nothing to resolve, and the result is offline.
  EXPECT_EQ(remote::ping(":25565"), remote::PingResult{});  // no host to resolve
}

// A resolver that never hears back: it gives up only at the deadline or on a stop, as the
// system's does for a name server that stays silent.
std::optional<remote::SocketAddress> never_resolves(const std::string&, std::uint16_t,
                                                    std::chrono::steady_clock::time_point deadline,
                                                    std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any never;
  std::unique_lock lock(m);
  // The predicate is always false and nothing ever notifies, so the wait ends only at the deadline
  // or on a stop.
  never.wait_until(lock, stop, deadline, [] { return false; });
  return std::nullopt;
}

// However the peer or the resolver stalls, the whole ping ends offline by its deadline,
// and at once on a stop.
TEST(Ping, OneDeadlineForTheWholePing) {
  // A 2 MiB announcement, then one byte per 200 ms: every read is well within its 2.5 s.
  const std::string drip = game::varint(0x1fffff) + std::string(64, 'x');
  struct Case {
    const char* name;
    GameServerReply reply;
    remote::Resolver resolve;
    bool connects;
  };
  const Case cases[] = {
      {"trickling server", GameServerReply::trickled(drip, 200ms), remote::system_resolve, true},
      {"silent server", GameServerReply::stalled(), remote::system_resolve, true},
      {"address that never resolves", GameServerReply::stalled(), never_resolves, false},
  };
  for (const Case& c : cases) {
    FakeGameServer server(c.reply);
    remote::PingTimeouts limits;
    limits.total = 1500ms;
    limits.resolve = c.resolve;
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(remote::ping(server.address(), limits), remote::PingResult{}) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1500ms + 1s) << c.name;

    // In the second pass only the stop can end the ping. For the servers that connect, the test
    // first waits for this pass's connection (the second one the server sees), so the stop lands
    // during the exchange.
    limits.total = 60s;
    std::stop_source quit;
    auto pinged = std::async(std::launch::async, [&] { return remote::ping(server.address(), limits, quit.get_token()); });
    while (c.connects && server.connections() < 2) std::this_thread::sleep_for(10ms);  // in the exchange
    quit.request_stop();
    EXPECT_EQ(pinged.wait_for(10s), std::future_status::ready) << c.name;
    EXPECT_FALSE(pinged.get().online) << c.name;
  }
}

TEST(Ping, TheSystemResolverFindsLoopbackAndLetsGoAtItsDeadline) {
  const auto later = std::chrono::steady_clock::now() + 10s;
  // Resolving localhost gives an IPv4 or IPv6 address.
  auto found = remote::system_resolve("localhost", 25565, later, {});
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->family == AF_INET || found->family == AF_INET6);
  // Given up at once: each lookup still ends inside the system library and frees itself.
  for (int i = 0; i < 50; ++i) remote::system_resolve("localhost", 25565, std::chrono::steady_clock::now(), {});
  std::stop_source stopped;
  stopped.request_stop();
  // With a stop already requested, resolving fails at once even though the deadline is far away.
  EXPECT_FALSE(remote::system_resolve("localhost", 25565, later, stopped.get_token()));
}

// A second request for an address being pinged joins the first: one connection, one answer.
TEST(PingBoard, OnePingPerAddressInFlight) {
  // The server stays silent, so the first ping stays in flight until it is stopped.
  FakeGameServer server(GameServerReply::stalled());
  remote::PingBoard board;
  remote::PingTimeouts patient;
  patient.total = 60s;
  std::stop_source quit;
  auto first = std::async(std::launch::async, [&] { return board.ping(server.address(), patient, quit.get_token()); });
  while (server.connections() < 1) std::this_thread::sleep_for(10ms);
  // second has no stop token and a 60 s total. It ends only because the in-flight ping it joined
  // is stopped, and it gets that ping's offline answer.
  auto second = std::async(std::launch::async, [&] { return board.ping(server.address(), patient); });
  while (board.joined(server.address()) < 1) std::this_thread::sleep_for(10ms);
  quit.request_stop();
  EXPECT_EQ(second.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(second.get().online);
  EXPECT_FALSE(first.get().online);
  EXPECT_EQ(server.connections(), 1);

  server.reply(GameServerReply::status({{"players", {{"online", 3}, {"max", 9}}}}));
  // Once nothing is in flight, a new request for the same address pings again over a second
  // connection and sees the new reply.
  EXPECT_EQ(board.ping(server.address()).players, 3u);  // the next one pings again
  EXPECT_EQ(server.connections(), 2);
}

}  // namespace
