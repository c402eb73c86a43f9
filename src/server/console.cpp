/*
 * Sorts one server console line into an event. The message after the log prefix is tested in order
 * for the finished-loading line, the stopping line, and a player joining or leaving. A player name
 * may contain only ASCII letters, digits and underscores. Anything else gives Kind::None.
 */
#include "server/console.h"

#include "util/unicode.h"

namespace server {

std::string_view message_part(std::string_view line) {
  // Only the first "]: " is cut, so "[Server thread/INFO]: Steve joined the game" gives "Steve
  // joined the game".
  const std::size_t at = line.find("]: ");
  if (at != std::string_view::npos) line.remove_prefix(at + 3);
  return util::trim(line);
}

bool is_player_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> player_name_before(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size() || text.substr(text.size() - suffix.size()) != suffix) return std::nullopt;
  const std::string_view name = text.substr(0, text.size() - suffix.size());
  if (!is_player_name(name)) return std::nullopt;
  return std::string(name);
}

ConsoleEvent read_console_line(std::string_view line) {
  using Kind = ConsoleEvent::Kind;
  const std::string_view m = message_part(line);
  // The loading line must also contain "For help", so other lines starting "Done (" do not count.
  if (m.starts_with("Done (") && m.find("For help") != std::string_view::npos) return {Kind::Running, {}};
  if (m.starts_with("Stopping the server") || m.starts_with("Stopping server")) return {Kind::Stopping, {}};
  // A quoted chat line such as "<Bob> Steve joined the game" yields no event, because "<Bob>
  // Steve" contains "<" and a space.
  if (auto name = player_name_before(m, " joined the game")) return {Kind::Joined, std::move(*name)};
  if (auto name = player_name_before(m, " left the game")) return {Kind::Left, std::move(*name)};
  return {};
}

}  // namespace server
