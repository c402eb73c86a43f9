// The local server's settings ("server-config.json" in the data directory): the record, its
// tolerant reading (a missing or broken file gives the defaults), the checks of a save and
// the two JSON forms (field order for answers and the file, sorted keys for the export).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "util/json.h"
#include "util/result.h"

namespace server {

struct ServerConfig {
  std::uint16_t port = 25565;
  std::string motd = "Cubrel — тестовый сервер";
  std::uint32_t max_players = 20;
  std::string game_mode = "survival";
  std::string difficulty = "normal";
  std::string seed;
  std::uint32_t view_distance = 10;
  bool pvp = true;
  bool allow_flight = false;
  bool eula = false;

  util::Json to_json() const;   // object in field order
  util::Json to_value() const;  // object with its keys sorted
  bool operator==(const ServerConfig&) const = default;
};

std::filesystem::path server_config_path(const std::filesystem::path& data);

// A record from an object or an array in field order: absent fields take defaults, unknown
// keys are skipped; the error is the reader's text (wrong type, out of range, duplicate key).
util::Result<ServerConfig> read_server_config(const util::Json& value);

// The stored file, or the defaults when it is missing, unreadable, not UTF-8 or broken.
// No rule of a save is applied: a hand-edited file is used as it is.
ServerConfig load_server_config(const std::filesystem::path& data);

// The rules of a save: the port from 1024, players 1..1000, view distance 3..32, the motd on
// one line of at most 120 characters, the seed trimmed to at most 64, a known game mode and
// difficulty. The error is the refusal's sentence.
util::Result<ServerConfig> normalize_server_config(ServerConfig config);

// Normalises and writes the file (pretty JSON); the error is a refusal or write_atomic's text.
util::Result<ServerConfig> save_server_config(const std::filesystem::path& data, ServerConfig config);

}  // namespace server
