// One console line of the local server: what it changes is read from the message after the
// log prefix alone, a player name follows the name rule, and applying the line to a runtime
// changes the player set exactly as the line says.
#include <string>

#include "fuzz_support.h"
#include "server/console.h"
#include "server/runtime.h"
#include "server/watch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line = fuzz::text(data, size);
  const server::ConsoleEvent event = server::read_console_line(line);
  const std::string_view message = server::message_part(line);
  FUZZ_CHECK(line.find(message) != std::string_view::npos);
  // Whatever stands before the first "]: " (a quoted chat line included) never counts.
  if (const std::size_t at = line.find("]: "); at != std::string_view::npos)
    FUZZ_CHECK(server::read_console_line("x]: " + std::string(line.substr(at + 3))) == event);
  using Kind = server::ConsoleEvent::Kind;
  if (event.kind == Kind::Joined || event.kind == Kind::Left) {
    FUZZ_CHECK(server::is_player_name(event.player));
    FUZZ_CHECK(event.player.find_first_of(" \t\r\n/") == std::string::npos);
  } else {
    FUZZ_CHECK(event.player.empty());
  }
  server::ServerRuntime runtime;
  runtime.players.set({"Steve"});
  runtime.process.set(server::ServerProcess{nullptr, {}, {}, 25565, 1});
  const bool announced = server::apply_console_line(runtime, 1, line);
  const auto players = runtime.players.get();
  if (event.kind == Kind::Joined) FUZZ_CHECK(players.count(event.player) == 1 && announced == (event.player != "Steve"));
  if (event.kind == Kind::Left) FUZZ_CHECK(players.count(event.player) == 0 && announced == (event.player == "Steve"));
  if (event.kind == Kind::None) FUZZ_CHECK(!announced && players == std::set<std::string>{"Steve"});
  return 0;
}
