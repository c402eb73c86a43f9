// What the launcher reads from the server's console lines: the message part after the log
// prefix, the finished-loading and stopping lines, and players joining and leaving.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace server {

// The text after the first "]: " (the end of the log prefix; what follows is the server's
// message, which may quote a player's chat), else the whole line; trimmed.
std::string_view message_part(std::string_view line);

// Non-empty, only A-Z, a-z, 0-9 and "_".
bool is_player_name(std::string_view name);

// The text before `suffix` when `text` ends with it and that text is a player name.
std::optional<std::string> player_name_before(std::string_view text, std::string_view suffix);

struct ConsoleEvent {
  enum class Kind { None, Running, Stopping, Joined, Left };
  Kind kind = Kind::None;
  std::string player;  // for Joined and Left
  bool operator==(const ConsoleEvent&) const = default;
};

// The first matching rule for one console line.
ConsoleEvent read_console_line(std::string_view line);

}  // namespace server
