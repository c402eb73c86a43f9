/*
 * Tests how the server's properties text is built. escape_property_value escapes values.
 * merge_properties rewrites managed keys inside the user's existing text and keeps every other
 * line. write_server_properties does the same on disk, reading the old file first and refusing to
 * replace one it cannot read. The helper managed_tail builds the block that merging appends for
 * managed keys the text lacks.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "server/properties.h"
#include "support/temp_dir.h"

namespace {

// The twelve managed entries for the default settings, after `skip` of them.
std::string managed_tail(const server::ServerConfig& c, std::size_t skip = 0) {
  // These twelve lines are the expected appended block, in the order merging adds them. The last
  // three always hold false, whatever the config says.
  const std::vector<std::string> lines = {
      "server-port=" + std::to_string(c.port), "motd=" + server::escape_property_value(c.motd),
      "max-players=" + std::to_string(c.max_players), "gamemode=" + c.game_mode, "difficulty=" + c.difficulty,
      "level-seed=" + server::escape_property_value(c.seed), "view-distance=" + std::to_string(c.view_distance),
      std::string("pvp=") + (c.pvp ? "true" : "false"), std::string("allow-flight=") + (c.allow_flight ? "true" : "false"),
      "online-mode=false", "white-list=false", "enforce-secure-profile=false"};
  std::string out;
  for (std::size_t i = skip; i < lines.size(); ++i) out += lines[i] + "\n";
  return out;
}

}  // namespace

TEST(ServerProperties, Escape) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain text 1", "plain text 1"},
      {"a\\b", "a\\\\b"},
      {"a=b:c#d!e", "a\\=b\\:c\\#d\\!e"},
      {"line\nfeed\ttab\r", "line\\u000Afeed\\u0009tab\\u000D"},
      {"Сервер", "\\u0421\\u0435\\u0440\\u0432\\u0435\\u0440"},
      {"é\x7f", "\\u00E9\\u007F"},
      {"\xF0\x9F\x8E\xAE", "\\uD83C\\uDFAE"},  // above U+FFFF: a surrogate pair
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(server::escape_property_value(in), out) << in;
}

// A managed key already in the text is replaced where it stands, once for each line that holds it,
// and missing ones are appended after everything else. Line endings become LF and a final LF is
// added. Key matching is case-sensitive and also accepts ":" with blanks around it. A line ending
// in an odd number of backslashes carries on into the next line. A managed line is dropped
// together with its continuation, while an unmanaged one keeps it. Comment lines never continue.
TEST(ServerProperties, Merge) {
  server::ServerConfig c;
  c.motd = "Новый = мир";
  const std::string motd = "motd=" + server::escape_property_value(c.motd) + "\n";
  const std::string rest_after_motd = [&] {
    std::string t = managed_tail(c);
    // Once motd is rewritten in place, the appended block lacks it: server-port, then everything
    // from max-players on.
    return "server-port=25565\n" + t.substr(t.find("max-players="));
  }();
  struct Case {
    const char* what;
    std::string existing;
    std::string merged;
  };
  const std::vector<Case> cases = {
      {"no file yet", "", managed_tail(c)},
      {"CR LF, a motd line, a comment naming motd and an unmanaged key",
       "motd=old\r\n# motd=comment\r\nspawn-protection=16\r\n",
       motd + "# motd=comment\nspawn-protection=16\n" + rest_after_motd},
      {"a colon with blanks", "  server-port : 1234\n", managed_tail(c)},
      {"a key given twice is replaced twice", "pvp=false\npvp=false\n",
       "pvp=true\npvp=true\n" + [&] {
         std::string t = managed_tail(c);
         // Both pvp lines were rewritten in place, so the appended block skips pvp.
         return t.substr(0, t.find("pvp=")) + t.substr(t.find("allow-flight="));
       }()},
      {"keys are case-sensitive", "MOTD=keep\n", "MOTD=keep\n" + managed_tail(c)},
      {"a last line without LF", "custom=1", "custom=1\n" + managed_tail(c)},
      {"blank lines stay", "\n\nx=1\n", "\n\nx=1\n" + managed_tail(c)},
      {"bytes that are not UTF-8 are copied as they are", "name=\xff\xfe\n", "name=\xff\xfe\n" + managed_tail(c)},
      {"a managed line with a continuation goes whole", "motd=first \\\n   second\nx=1\n",
       motd + "x=1\n" + rest_after_motd},
      {"an unmanaged continuation stays with its line, even when it looks like a key",
       "note=a \\\nmotd=not a key\n", "note=a \\\nmotd=not a key\n" + managed_tail(c)},
      {"an even number of backslashes does not continue", "a=b\\\\\nmotd=x\n",
       "a=b\\\\\n" + motd + rest_after_motd},
      {"a comment never continues", "# c \\\nmotd=x\n", "# c \\\n" + motd + rest_after_motd},
  };
  // Comparing the whole text checks both the replaced lines and where they stand.
  for (const Case& k : cases) EXPECT_EQ(server::merge_properties(k.existing, c), k.merged) << k.what;

  server::ServerConfig seeded;
  seeded.seed = "a\nb";
  EXPECT_NE(server::merge_properties("", seeded).find("level-seed=a\\u000Ab\n"), std::string::npos);
}

// With no file, the written file is exactly the managed block.
TEST(ServerProperties, ReadErrorKeepsTheUsersFile) {
  testkit::TempDir dir;
  server::ServerConfig c;
  // A missing file counts as empty.
  ASSERT_TRUE(server::write_server_properties(dir.path(), c).ok());
  EXPECT_EQ(testkit::slurp(dir / "server.properties"), managed_tail(c));
  // A file that cannot be read fails with its error and is left alone.
  testkit::TempDir other;
  // A directory with a child at the file's path makes the read fail with EISDIR. That the child
  // survives shows nothing was replaced or removed.
  std::filesystem::create_directories(other / "server.properties" / "inside");
  auto failed = server::write_server_properties(other.path(), c);
  ASSERT_FALSE(failed.ok());
  // The error is the file's path, then ": " and the system's message.
  EXPECT_EQ(failed.error(), (other / "server.properties").string() + ": " + std::strerror(EISDIR));
  EXPECT_TRUE(std::filesystem::exists(other / "server.properties" / "inside"));
}

TEST(ServerProperties, EulaText) {
  const std::string text = server::eula_text();
  // rfind with start 0 can only match at the beginning, so this is a prefix check.
  EXPECT_EQ(text.rfind("#By changing the setting below to TRUE you are indicating your agreement to our EULA (", 0), 0u);
  EXPECT_NE(text.find("/MinecraftEULA).\neula=true\n"), std::string::npos);
  // The text is exactly two lines, a comment line and "eula=true", each ending in a newline.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}
