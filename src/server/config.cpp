/*
 * Reads, checks and writes the local server's settings record. Loading is tolerant: a failure to
 * read the file, invalid UTF-8, a strict parse error or a field error all fall back to the
 * defaults. Saving first runs the normalisation, which clamps counts, puts the motd on one line,
 * shortens text and refuses a low port or an unknown mode or difficulty; only then is pretty JSON
 * written atomically. to_json keeps field order, and to_value passes that through nlohmann::json,
 * whose default std::map object sorts the keys.
 */
#include "server/config.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "util/atomic_write.h"
#include "util/read_file.h"
#include "util/record_json.h"
#include "util/unicode.h"

namespace server {

namespace {

constexpr std::array<std::string_view, 4> kGameModes = {"survival", "creative", "adventure", "spectator"};
constexpr std::array<std::string_view, 4> kDifficulties = {"peaceful", "easy", "normal", "hard"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The first `limit` characters of valid UTF-8 text.
std::string first_chars(std::string_view text, std::size_t limit) {
  // Counts characters by skipping UTF-8 continuation bytes (10xxxxxx) after each lead byte. For
  // example, "é" is two bytes but one character, so a limit of 1 keeps both bytes; a limit of 0
  // gives an empty string.
  std::size_t i = 0;
  for (std::size_t n = 0; i < text.size() && n < limit; ++n) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xc0) == 0x80) ++i;
  }
  return std::string(text.substr(0, i));
}

}  // namespace

util::Json ServerConfig::to_json() const {
  return util::Json{{"port", port},       {"motd", motd},
                    {"max_players", max_players}, {"game_mode", game_mode},
                    {"difficulty", difficulty},   {"seed", seed},
                    {"view_distance", view_distance}, {"pvp", pvp},
                    {"allow_flight", allow_flight},   {"eula", eula}};
}

util::Json ServerConfig::to_value() const {
  // Re-parsing the dump into nlohmann::json reorders the object by key, and parsing that dump
  // again carries the sorted order back into util::Json.
  const nlohmann::json sorted = nlohmann::json::parse(to_json().dump());
  return util::Json::parse(sorted.dump());
}

std::filesystem::path server_config_path(const std::filesystem::path& data) { return data / "server-config.json"; }

util::Result<ServerConfig> read_server_config(const util::Json& value) {
  ServerConfig c;
  util::RecordReader r(value, "struct ServerConfig",
                       {"port", "motd", "max_players", "game_mode", "difficulty", "seed", "view_distance", "pvp",
                        "allow_flight", "eula"});
  r.field("port", c.port);
  r.field("motd", c.motd);
  r.field("max_players", c.max_players);
  r.field("game_mode", c.game_mode);
  r.field("difficulty", c.difficulty);
  r.field("seed", c.seed);
  r.field("view_distance", c.view_distance);
  r.field("pvp", c.pvp);
  r.field("allow_flight", c.allow_flight);
  r.field("eula", c.eula);
  return r.finish(std::move(c));
}

ServerConfig load_server_config(const std::filesystem::path& data) {
  auto text = util::read_file(server_config_path(data));
  // Text that is not valid UTF-8 is rejected before parsing and also yields the defaults.
  if (!text || !util::is_valid_utf8(*text)) return {};
  auto parsed = util::parse_strict(*text);
  if (!parsed) return {};
  auto config = read_server_config(*parsed);
  return config ? *config : ServerConfig{};
}

util::Result<ServerConfig> normalize_server_config(ServerConfig c) {
  // The port is 16 bits, so 65535 is already the upper bound; only values below 1024 are refused.
  if (c.port < 1024) return util::error(util::ErrorKind::Refused, "Порт сервера: от 1024 до 65535");
  // Clamping rather than refusing: 0 becomes 1 and 5000 becomes 1000.
  c.max_players = std::clamp<std::uint32_t>(c.max_players, 1, 1000);
  c.view_distance = std::clamp<std::uint32_t>(c.view_distance, 3, 32);
  // Line breaks are replaced before the motd is cut, so each one counts as a character; a CRLF
  // becomes two spaces.
  std::replace(c.motd.begin(), c.motd.end(), '\r', ' ');
  std::replace(c.motd.begin(), c.motd.end(), '\n', ' ');
  c.motd = first_chars(c.motd, 120);
  // The seed is trimmed first, so surrounding white space does not use up its 64 characters.
  c.seed = first_chars(util::trim(c.seed), 64);
  // The checks are exact and case-sensitive, so "Survival" is refused. The clamped copy is
  // discarded on refusal.
  if (!one_of(kGameModes, c.game_mode)) return util::error(util::ErrorKind::Refused, "Неизвестный режим игры");
  if (!one_of(kDifficulties, c.difficulty)) return util::error(util::ErrorKind::Refused, "Неизвестная сложность");
  return c;
}

util::Result<ServerConfig> save_server_config(const std::filesystem::path& data, ServerConfig config) {
  auto normal = normalize_server_config(std::move(config));
  // A refused config is returned as it is and nothing is written.
  if (!normal) return normal;
  // A write error is returned in place of the normalised config.
  if (auto written = util::write_atomic(server_config_path(data), util::to_pretty(normal->to_json())); !written)
    return std::move(written).take_error();
  return normal;
}

}  // namespace server
