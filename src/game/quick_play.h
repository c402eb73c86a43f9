// The optional target of `play` that makes the game join something at once:
// {"kind": "server", "value": address} or {"kind": "world", "value": save folder name}.
#pragma once

#include <optional>
#include <string>

#include "util/json.h"
#include "util/result.h"

namespace game {

struct QuickPlay {
  enum class Kind { Server, World };
  Kind kind = Kind::Server;
  std::string value;

  bool is_server() const { return kind == Kind::Server; }
  bool is_world() const { return kind == Kind::World; }
};

// Null means none. The error is the reader's text ("missing field `kind`", "unknown
// variant `x`, expected `server` or `world`", "invalid type: ..., expected a string").
util::Result<std::optional<QuickPlay>> read_quick_play(const util::Json& value);

}  // namespace game
