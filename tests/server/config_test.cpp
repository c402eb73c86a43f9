/*
 * Tests the server settings along their two paths into a stored record. A save goes through
 * read_server_config, which checks JSON types, then normalize_server_config, which refuses some
 * values and clamps or trims others. A load goes through load_server_config, which reads the file
 * in the data directory and returns the whole default config whenever that file is missing or
 * cannot be read. save_server_config writes the same record that to_json gives, as indented text,
 * and writes nothing when normalizing refuses the config.
 */
#include <gtest/gtest.h>

#include "server/config.h"
#include "support/temp_dir.h"
#include "util/json.h"

using util::Json;

namespace {

// The stored record for a saved argument, or the refusal's text.
std::string saved(const Json& arg, Json* stored = nullptr) {
  auto config = server::read_server_config(Json::parse(arg.dump()));  // as the page's JSON arrives
  // The "arg: " prefix lets the table below tell a failed type read from a refusal by the save
  // rules, which comes back bare.
  if (!config) return "arg: " + config.error();
  auto normal = server::normalize_server_config(*config);
  if (!normal) return normal.error();
  if (stored) *stored = normal->to_json();
  // An empty string means the config was stored, so a case with no error can go on to check the
  // stored field.
  return "";
}

}  // namespace

// Ports below 1024 are refused by the rules, while 65536, -1 and a string already fail the u16
// read. Out-of-range counts are clamped instead: max_players to 1..1000 and view_distance to
// 3..32. Each CR and each LF in the motd becomes a space, so "a\r\nb" is stored as "a  b". Seeds
// are trimmed and cut to 64 characters. Mode and difficulty names must be lower case, and unknown
// keys are ignored.
TEST(ServerConfig, SaveRules) {
  // Builds 130 two-byte letters, 260 bytes in all. The stored motd is their first 240 bytes, which
  // is 120 whole letters.
  const std::string cyrillic130 = [] {
    std::string s;
    for (int i = 0; i < 130; ++i) s += "Я";
    return s;
  }();
  struct Case {
    Json arg;
    std::string error;         // "" when stored
    std::string key;           // the field to look at
    // Only read when the case expects no error.
    Json stored = nullptr;     // its stored value
  };
  const std::vector<Case> cases = {
      {{{"port", 1023}}, "Порт сервера: от 1024 до 65535", "", nullptr},
      {{{"port", 1024}}, "", "port", 1024},
      {{{"port", 65535}}, "", "port", 65535},
      {{{"port", 65536}}, "arg: invalid value: integer `65536`, expected u16", "", nullptr},
      {{{"port", -1}}, "arg: invalid value: integer `-1`, expected u16", "", nullptr},
      {{{"port", "25565"}}, "arg: invalid type: string \"25565\", expected u16", "", nullptr},
      {{{"max_players", 0}}, "", "max_players", 1},
      {{{"max_players", 1001}}, "", "max_players", 1000},
      {{{"view_distance", 2}}, "", "view_distance", 3},
      {{{"view_distance", 33}}, "", "view_distance", 32},
      {{{"motd", "a\r\nb"}}, "", "motd", "a  b"},
      {{{"motd", cyrillic130}}, "", "motd", cyrillic130.substr(0, 240)},
      {{{"seed", "  42 \t"}}, "", "seed", "42"},
      {{{"seed", "    "}}, "", "seed", ""},
      {{{"seed", std::string(70, '7')}}, "", "seed", std::string(64, '7')},
      {{{"game_mode", "Creative"}}, "Неизвестный режим игры", "", nullptr},
      {{{"game_mode", "creative"}}, "", "game_mode", "creative"},
      {{{"difficulty", "HARD"}}, "Неизвестная сложность", "", nullptr},
      {{{"pvp", 1}}, "arg: invalid type: integer `1`, expected a boolean", "", nullptr},
      {{{"eula", true}, {"extra", "ignored"}}, "", "eula", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg.dump());
    Json stored;
    EXPECT_EQ(saved(c.arg, &stored), c.error);
    // A refused case has no stored record to look at.
    if (c.error.empty()) {
      EXPECT_EQ(stored[c.key], c.stored);
    }
  }
  // Only `eula`: every other field at its default.
  Json stored;
  // The stored record equals a default config with only eula set, which shows that normalizing
  // leaves every default value unchanged.
  ASSERT_EQ(saved(Json{{"eula", true}}, &stored), "");
  server::ServerConfig expected;
  expected.eula = true;
  EXPECT_EQ(stored, expected.to_json());
}

// Reading ignores unknown keys and applies no save rule, so port 80 and mode "hardcore" load as
// written. An array is read in field order. A duplicate key, an out-of-range or null port,
// trailing text, a wrong-length array or invalid UTF-8 make the whole file count as unreadable,
// and the defaults are used.
TEST(ServerConfig, LoadIsTolerantAndStrict) {
  testkit::TempDir dir;
  const server::ServerConfig defaults;
  EXPECT_EQ(server::load_server_config(dir.path()), defaults);  // no file
  const std::vector<std::pair<std::string, std::optional<std::uint16_t>>> files = {
      {R"({"port": 30000, "unknown": [1, 2]})", 30000},
      {R"({"port": 80, "game_mode": "hardcore"})", 80},  // no save rule applies on reading
      {R"([30001, "m"])", 30001},                         // array in field order
      {R"({"port": 30000, "port": 30001})", std::nullopt},  // a key twice
      {R"({"port": 70000})", std::nullopt},
      {R"({"port": 30000} x)", std::nullopt},
      {R"({"port": null})", std::nullopt},
      {R"([1,"",1,"","","",1,true,true,true,1])", std::nullopt},  // eleven values
      {"{\"motd\": \"\xff\"}", std::nullopt},
  };
  for (const auto& [text, port] : files) {
    SCOPED_TRACE(text);
    testkit::write_file(server::server_config_path(dir.path()), text);
    // A file that could not be used gives the default port 25565.
    EXPECT_EQ(server::load_server_config(dir.path()).port, port.value_or(25565));
  }
  // A value that saving would refuse still loads unchanged once it is in the file.
  server::ServerConfig odd;
  odd.game_mode = "hardcore";
  testkit::write_file(server::server_config_path(dir.path()), odd.to_json().dump());
  EXPECT_EQ(server::load_server_config(dir.path()).game_mode, "hardcore");
}

// The file holds to_json().dump(2): two-space indent, port as its first key and no trailing
// newline. to_value instead iterates its keys in sorted order, so allow_flight comes first.
TEST(ServerConfig, SavedFileAndSortedValue) {
  testkit::TempDir dir;
  server::ServerConfig c;
  c.port = 30000;
  auto stored = server::save_server_config(dir.path(), c);
  ASSERT_TRUE(stored.ok()) << stored.error();
  const std::string text = testkit::slurp(server::server_config_path(dir.path()));
  EXPECT_EQ(text, c.to_json().dump(2));
  EXPECT_EQ(text.substr(0, 17), "{\n  \"port\": 30000");
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(server::load_server_config(dir.path()), c);
  EXPECT_EQ(c.to_value().begin().key(), "allow_flight");
  // A refused save writes nothing.
  c.port = 80;
  EXPECT_FALSE(server::save_server_config(dir.path(), c).ok());
  // The file from the earlier save is still in place.
  EXPECT_EQ(server::load_server_config(dir.path()).port, 30000);
}
