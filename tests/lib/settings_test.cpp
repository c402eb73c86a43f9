// The user settings: reading a hand-edited or damaged file, and save_settings' rules.
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "brand/brand.h"
#include "lib/settings.h"
#include "support/temp_dir.h"
#include "util/json.h"

namespace {

using lib::Settings;
using testkit::TempDir;
using util::Json;

// Loaded once, in a function-local static, and shared by every test. value() assumes the built-in
// brand loads.
const brand::Brand& builtin() {
  static const brand::Brand b = brand::load_builtin().value();
  return b;
}
// The fallback settings depend on the built-in brand; the selected server and its id come from it.
Settings defaults() { return Settings::defaults(builtin()); }

TEST(LoadSettings, DamagedFilesGiveTheDefaults) {
  TempDir dir;
  const auto path = dir / "settings.json";
  const Settings fallback = defaults();
  EXPECT_EQ(fallback.selected_server, "play.cubrel.ru");
  EXPECT_EQ(fallback.selected_server_id, "north-1");
  // With no file at all, the fallback is returned unchanged.
  EXPECT_EQ(lib::load_settings_from(path, fallback), fallback);  // no file
  // Any one fault rejects the whole file, even beside a valid field. The faults covered are: empty
  // or unterminated text, trailing text, a negative or fractional width, a null nickname, a
  // duplicate key, an unknown or doubled source_mode variant, a width of 2^32 (one past u32), and
  // a 16-element array.
  for (std::string text : std::initializer_list<std::string>{"", "{", R"({"nickname":"Steve"} x)", R"({"width":-1,"nickname":"Steve"})",
                           R"({"width":1.5})", R"({"nickname":null})", R"({"nickname":"a","nickname":"b"})",
                           R"({"source_mode":"ftp"})", R"({"source_mode":{"local":null,"github":null}})",
                           R"({"width":4294967296})", "[] x",
                           R"(["a",1,1,false,0,true,"local","","","",8,"","","",false,1])"}) {
    testkit::write_file(path, text);
    EXPECT_EQ(lib::load_settings_from(path, fallback), fallback) << text;
  }
  // Reading never leaves a ".partial" file beside the settings file.
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.partial"));
}

TEST(LoadSettings, PartialRecordsAndBothShapes) {
  TempDir dir;
  const auto path = dir / "settings.json";
  // Unknown keys are ignored, and every missing key takes its value from the fallback.
  testkit::write_file(path, R"({"nickname":"Steve","unknown":[1,{"x":null}]})");
  Settings expected = defaults();
  expected.nickname = "Steve";
  EXPECT_EQ(lib::load_settings_from(path, defaults()), expected);

  // The array form fills fields by position: nickname, width, height, fullscreen. The remaining
  // fields, such as download_jobs 8, keep the fallback.
  testkit::write_file(path, R"(["Alex", 1920, 1080, true])");
  Settings array = lib::load_settings_from(path, defaults());
  EXPECT_EQ(array.nickname, "Alex");
  EXPECT_EQ(array.width, 1920u);
  EXPECT_TRUE(array.fullscreen);
  EXPECT_EQ(array.download_jobs, 8u);

  // source_mode is also read in object form, as an object whose single key names the variant.
  testkit::write_file(path, R"({"source_mode":{"github":null}})");
  EXPECT_EQ(lib::load_settings_from(path, defaults()).source_mode, lib::SourceMode::Github);
}

// Hand-edited numbers are clamped on load: width 1 becomes 640, height 99999 becomes 4320,
// render_distance 1 becomes 2, and download_jobs 100000 becomes 32.
TEST(LoadSettings, HandEditedNumbersAreClamped) {
  TempDir dir;
  testkit::write_file(dir / "settings.json",
                      R"({"width":1,"height":99999,"render_distance":1,"download_jobs":100000})");
  const Settings s = lib::load_settings_from(dir / "settings.json", defaults());
  EXPECT_EQ(s.width, 640u);
  EXPECT_EQ(s.height, 4320u);
  EXPECT_EQ(s.render_distance, 2u);
  EXPECT_EQ(s.download_jobs, 32u);
}

class SaveSettings : public ::testing::Test {
 protected:
  // The argument is passed by pointer; nullptr stands for the missing "settings" key, as tested
  // below.
  util::Result<Settings> save(const Json& argument,
                              const std::optional<std::string>& account = std::nullopt) {
    return lib::save_settings_to(store, builtin(), ready, &argument, account);
  }
  TempDir dir;
  std::filesystem::path path = dir / "settings.json";
  // Each test starts with no file, and the built-in defaults as the store's fallback.
  lib::SettingsStore store{path, defaults()};
  versions::ReadyCache ready;
};

TEST_F(SaveSettings, WritesThePrettyFormAndAnswersTheRecord) {
  // Leading and trailing whitespace, tabs and newlines included, is trimmed from the text fields
  // before they are stored.
  auto saved = save(Json{{"nickname", "  Steve "}, {"local_source", " /x "}, {"extra_args", "\t-Xmx2G\n"}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->nickname, "Steve");
  EXPECT_EQ(saved->local_source, "/x");
  EXPECT_EQ(saved->extra_args, "-Xmx2G");
  const std::string text = testkit::slurp(path);
  // The file is written indented by two spaces, with keys in a fixed order beginning with nickname
  // and width.
  EXPECT_TRUE(text.starts_with("{\n  \"nickname\": \"Steve\",\n  \"width\": 1280,\n"));
  EXPECT_TRUE(text.ends_with("\n  \"onboarding_done\": false\n}"));
  EXPECT_EQ(lib::to_json(*saved).dump(),
            R"({"nickname":"Steve","width":1280,"height":720,"fullscreen":false,"render_distance":0,)"
            R"("hide_on_launch":true,"source_mode":"local","local_source":"/x","minecraft_dir":"",)"
            R"("extra_args":"-Xmx2G","download_jobs":8,"selected_version":"",)"
            R"("selected_server":"play.cubrel.ru","selected_server_id":"north-1","onboarding_done":false})");
  // Loading the written file gives back exactly the record that save answered.
  EXPECT_EQ(lib::load_settings_from(path, defaults()), *saved);
}

// Ranges: width 640 to 7680, height 480 to 4320, download_jobs 1 to 32. render_distance keeps 0 as
// given, but otherwise lies between 2 and 32, so 1 becomes 2.
TEST_F(SaveSettings, ClampsNumbers) {
  struct Case {
    const char* key;
    std::uint32_t given, stored;
  } cases[] = {{"width", 100, 640},          {"width", 8000, 7680},       {"height", 100000, 4320},
               {"height", 0, 480},           {"render_distance", 0, 0},   {"render_distance", 1, 2},
               {"render_distance", 33, 32},  {"render_distance", 12, 12}, {"download_jobs", 0, 1},
               {"download_jobs", 64, 32},    {"download_jobs", 4294967295u, 32}};
  for (const auto& c : cases) {
    auto saved = save(Json{{c.key, c.given}});
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(lib::to_json(*saved)[c.key], c.stored) << c.key << " " << c.given;
  }
}

TEST_F(SaveSettings, InvalidValuesAreRefusedAndStoreNothing) {
  // A first good save makes a file whose bytes each refused save must leave untouched.
  ASSERT_TRUE(save(Json{{"nickname", "Steve"}}));
  const std::string before = testkit::slurp(path);
  const std::string prefix = "invalid args `settings` for command `save_settings`: ";
  struct Case {
    Json argument;
    std::optional<std::string> account;
    std::string error;
  } cases[] = {
      {Json{{"width", -1}}, {}, prefix + "invalid value: integer `-1`, expected u32"},
      {Json{{"width", "wide"}}, {}, prefix + "invalid type: string \"wide\", expected u32"},
      {Json{{"fullscreen", nullptr}}, {}, prefix + "invalid type: null, expected a boolean"},
      {Json{{"source_mode", "ftp"}}, {}, prefix + "unknown variant `ftp`, expected `local` or `github`"},
      {Json::array({"a", 1, 1, false, 0, true, "local", "", "", "", 8, "", "", "", false, 1}), {},
       prefix + "invalid length 16, expected fewer elements in array"},
      {Json("x"), {}, prefix + "invalid type: string \"x\", expected struct Settings"},
      {Json{{"nickname", "ab"}}, {}, "Ник должен быть от 3 до 16 символов"},
      {Json{{"nickname", "Стив"}}, {}, "В нике можно только латинские буквы, цифры и _"},
      {Json{{"nickname", "Alex"}}, "Steve", "Ник привязан к аккаунту Cubrel и не меняется в настройках."},
      {Json{{"nickname", "Steve "}}, "Steve", "Ник привязан к аккаунту Cubrel и не меняется в настройках."},
  };
  // Refused cases: type and range errors carry the argument-check prefix, while nickname rules
  // give plain sentences. With an account "Steve", a sent "Steve " is refused even though trimming
  // alone would make it "Steve", because the sent text is compared with the account before it is
  // trimmed.
  for (const auto& c : cases) {
    auto saved = save(c.argument, c.account);
    ASSERT_FALSE(saved) << c.argument.dump();
    EXPECT_EQ(saved.error(), c.error) << c.argument.dump();
  }
  // No refused case wrote anything.
  EXPECT_EQ(testkit::slurp(path), before);
  auto missing = lib::save_settings_to(store, builtin(), ready, nullptr, std::nullopt);
  EXPECT_EQ(missing.error(), prefix + "command save_settings missing required key settings");
}

TEST_F(SaveSettings, NicknameRules) {
  // A nickname of only spaces trims to empty and is accepted; the 3-to-16 length rule is not
  // applied to it.
  auto blanks = save(Json{{"nickname", "   "}});
  ASSERT_TRUE(blanks);
  EXPECT_EQ(blanks->nickname, "");
  // Sending the account's own name is not a change, so it is accepted.
  auto bound = save(Json{{"nickname", "Steve"}}, "Steve");
  ASSERT_TRUE(bound);
  EXPECT_EQ(bound->nickname, "Steve");
}

TEST_F(SaveSettings, TheStoredNicknameGivenBackTakesTheAccountsAfterARenameElsewhere) {
  ASSERT_TRUE(save(Json{{"nickname", "Steve"}}, "Steve"));
  // The account is now "Alex" (renamed on the site); the page still holds "Steve".
  auto saved = save(Json{{"nickname", "Steve"}, {"download_jobs", 4u}}, "Alex");
  ASSERT_TRUE(saved) << saved.error();
  // The stored "Steve" sent back is replaced by the account's "Alex", while the other change in
  // the same save (download_jobs 4) is kept.
  EXPECT_EQ(saved->nickname, "Alex");
  EXPECT_EQ(saved->download_jobs, 4u);
  EXPECT_EQ(store.load().nickname, "Alex");
  // A name that is neither the stored one nor the account's is still a change: refused.
  EXPECT_EQ(save(Json{{"nickname", "Steve"}}, "Alex").error(),
            "Ник привязан к аккаунту Cubrel и не меняется в настройках.");
}

TEST_F(SaveSettings, UnknownServerIsReplacedByTheFirstPublicOne) {
  auto saved = save(Json{{"selected_server", "evil.example:25565"}});
  ASSERT_TRUE(saved);
  // An address not among the brand's servers is replaced by the first public one.
  EXPECT_EQ(saved->selected_server, "play.cubrel.ru");
  auto known = save(Json{{"selected_server", " PLAY.cubrel.ru:25567 "}});
  ASSERT_TRUE(known);
  // The address is recognised despite its case, surrounding spaces and port, and it is stored
  // exactly as sent.
  EXPECT_EQ(known->selected_server, " PLAY.cubrel.ru:25567 ");  // accepted as given
}

TEST_F(SaveSettings, ChangedVersionEmptiesTheReadinessCache) {
  // Marks "v1" ready under the current generation, so the effect of each save on the cache is
  // visible.
  ready.store(ready.generation(), "v1", true);
  ASSERT_TRUE(save(Json{{"selected_version", "v1"}}));
  EXPECT_FALSE(ready.entry());  // "" → "v1"
  ready.store(ready.generation(), "v1", true);
  const auto generation = ready.generation();
  // Saving the version that is already selected leaves both the entry and the generation as they
  // were.
  ASSERT_TRUE(save(Json{{"selected_version", "v1"}}));
  EXPECT_TRUE(ready.entry());
  EXPECT_EQ(ready.generation(), generation);
}

TEST_F(SaveSettings, FailedWriteGivesThePathAndKeepsTheCache) {
  std::filesystem::create_directories(path);  // a directory where the file should be
  ready.store(ready.generation(), "v1", true);
  auto saved = save(Json{{"selected_version", "v2"}});
  ASSERT_FALSE(saved);
  // A failed write names the path, followed by ": " and the reason.
  EXPECT_TRUE(saved.error().starts_with(path.string() + ": ")) << saved.error();
  // The cache is kept when the write fails, so a selection that never reached the file does not
  // empty it.
  EXPECT_TRUE(ready.entry());
}

TEST(SelectBuild, ChangesOnlyTheSelectedVersionOfTheStoredFile) {
  TempDir dir;
  lib::SettingsStore store(dir / "settings.json", Settings{});
  Settings s;
  s.nickname = "Stored_1";
  s.extra_args = "--fast";
  ASSERT_TRUE(store.write(s).ok());
  // select_build rewrites only selected_version; the nickname and extra_args already stored
  // survive.
  ASSERT_TRUE(store.select_build("nightly-0123456789").ok());
  s.selected_version = "nightly-0123456789";
  EXPECT_EQ(store.load(), s);
}

// The page's copy of the settings is read before a setup selects its build and saved during
// or after it: the build stays selected until the page sends it back, and the page's other
// changes are stored.
TEST_F(SaveSettings, TheBuildASetupSelectedOutlivesThePagesOlderCopy) {
  auto page = save(Json::object());  // the first start: nothing selected yet
  ASSERT_TRUE(page);
  // Sends the page's old copy with a chosen version and download count. It returns the stored
  // build, or "(refused)" when the save fails.
  const auto sent = [&](const std::string& version, std::uint32_t jobs) {
    Json copy = lib::to_json(*page);
    copy["selected_version"] = version;
    copy["download_jobs"] = jobs;
    auto saved = save(copy);
    EXPECT_TRUE(saved) << saved.error();
    return saved ? saved->selected_version : std::string("(refused)");
  };
  ASSERT_TRUE(store.select_build("v1").ok());
  ready.store(ready.generation(), "v1", true);
  // The page's stale "" does not undo the build the setup chose, yet its download count of 4 is
  // stored.
  EXPECT_EQ(sent("", 4), "v1");
  EXPECT_EQ(store.load().download_jobs, 4u);
  EXPECT_TRUE(ready.entry());  // the selection did not change
  ASSERT_TRUE(store.select_build("v2").ok());
  ASSERT_TRUE(store.select_build("v3").ok());
  // After v2 and then v3 are selected, every build the page names (blank, v1 or v2) counts as an
  // older copy, so v3 stays.
  EXPECT_EQ(sent("", 5), "v3");
  EXPECT_EQ(sent("v1", 6), "v3");
  EXPECT_EQ(sent("v2", 7), "v3");
  EXPECT_EQ(store.load().download_jobs, 7u);
  // Once the page has sent the selected build, a build it names is its choice.
  EXPECT_EQ(sent("v3", 8), "v3");
  EXPECT_EQ(sent("v1", 8), "v1");
  EXPECT_EQ(store.load().selected_version, "v1");
  // Selecting a build the page holds is no older copy of it.
  ASSERT_TRUE(store.select_build("v2").ok());
  ASSERT_TRUE(store.select_build("v1").ok());
  // v2 then v1 were selected while the page still held v1, so its v1 matches the selection and v2
  // afterwards is honoured.
  EXPECT_EQ(sent("v1", 8), "v1");
  EXPECT_EQ(sent("v2", 8), "v2");
}

// Each writer reads, changes and writes the file while the other waits: a selection never
// writes back an older download count, a save never an older build.
TEST_F(SaveSettings, SavesAndBuildSelectionsAtOnceLoseNeitherChange) {
  auto page = save(Json::object());
  ASSERT_TRUE(page);
  constexpr std::uint32_t kRounds = 120;
  // The latch releases both threads together, so saves and selections interleave.
  std::latch start(2);
  std::thread selections([&] {
    start.arrive_and_wait();
    for (std::uint32_t i = 1; i <= kRounds; ++i) EXPECT_TRUE(store.select_build("b" + std::to_string(i)).ok());
  });
  Json copy = lib::to_json(*page);
  start.arrive_and_wait();
  for (std::uint32_t i = 1; i <= kRounds; ++i) {
    // 1 + i % 32 stays within 1 to 32, so no clamping alters it; the last round, i = 120, sends 1
    // + 24 = 25.
    copy["download_jobs"] = 1 + i % 32;
    auto saved = save(copy);
    EXPECT_TRUE(saved) << saved.error();
  }
  selections.join();
  const Settings stored = store.load();
  // After 120 rounds the file holds the last save's 25 jobs and the last selection, "b120".
  EXPECT_EQ(stored.download_jobs, 1 + kRounds % 32);
  EXPECT_EQ(stored.selected_version, "b" + std::to_string(kRounds));
}

}  // namespace
