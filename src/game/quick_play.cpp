/*
 * Reads the optional quick-play target from JSON. Null gives none. Otherwise the value must be an
 * object with a string `kind` of "server" or "world" and a string `value`. Each missing or
 * mistyped field gives a BadInput error carrying the reader-style text.
 */
#include "game/quick_play.h"

namespace game {

util::Result<std::optional<QuickPlay>> read_quick_play(const util::Json& value) {
  // Null is a success holding an empty optional, not an error.
  if (value.is_null()) return std::optional<QuickPlay>();
  if (!value.is_object())
    return util::error(util::ErrorKind::BadInput,
                       util::invalid_type(value, "adjacently tagged enum QuickPlay"));
  auto kind = value.find("kind");
  if (kind == value.end()) return util::error(util::ErrorKind::BadInput, "missing field `kind`");
  if (!kind->is_string())
    return util::error(util::ErrorKind::BadInput, util::invalid_type(*kind, "variant identifier"));
  QuickPlay quick;
  const std::string name = kind->get<std::string>();
  // The kind is checked before the value, so {"kind":"x"} reports the unknown variant rather than
  // the missing value.
  if (name == "server") {
    quick.kind = QuickPlay::Kind::Server;
  } else if (name == "world") {
    quick.kind = QuickPlay::Kind::World;
  } else {
    return util::error(util::ErrorKind::BadInput,
                       "unknown variant `" + name + "`, expected `server` or `world`");
  }
  auto content = value.find("value");
  if (content == value.end())
    return util::error(util::ErrorKind::BadInput, "missing field `value`");
  if (!content->is_string())
    return util::error(util::ErrorKind::BadInput, util::invalid_type(*content, "a string"));
  // Any string is taken as it is, including an empty one; what it names is not checked here.
  quick.value = content->get<std::string>();
  return std::optional<QuickPlay>(std::move(quick));
}

}  // namespace game
