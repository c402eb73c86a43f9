// The local profile on disk: picture texts and sizes, "profile.json", and the signed-out
// save with its revision rule and its roll-back.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "account/local_save.h"
#include "account/picture.h"
#include "account/profile_files.h"
#include "support/png_maker.h"
#include "support/temp_dir.h"
#include "util/atomic_write.h"
#include "util/read_file.h"

namespace {

namespace fs = std::filesystem;
using testkit::png_bytes;
using testkit::png_data_url;
using util::Json;

// Each case passes one text to decode_png_data_url. Accepted cases compare the decoded bytes.
// Refused cases compare the error text when one is given. The last two cases bracket the size
// limit: 699048 'A's decode to 699048/4*3 = 524286 zero bytes and pass, while 699052 'A's give
// 174763*3 = 524289 bytes and are refused as too large.
TEST(PictureText, FormsAcceptedAndRefused) {
  // A real 64x64 PNG is used, so the accepted cases decode to bytes that png_dimensions could also
  // read.
  const std::string png = png_bytes(64, 64);
  const std::string b64 = util::base64_encode(png);
  std::string broken = b64;
  // Newline, carriage return, tab, space and form feed go in at offset 10, inside the base64 body,
  // so the decoder must skip all five kinds of white space and not just line breaks.
  broken.insert(10, "\n\r\t \f");
  struct Case {
    std::string text;
    std::string expected;  // decoded bytes, or the error
    bool ok;
  } cases[] = {
      {"data:image/png;base64," + b64, png, true},
      {b64, png, true},
      {broken, png, true},                              // white space anywhere is skipped
      {b64 + "=garbage!!", png, true},                  // the first "=" ends the text
      {"TWE", "Ma", true},                              // left-over bits are dropped
      {"", "", true},
      {"data:image/png;base64,", "", true},
      {"data:image/png;base6", "", false},              // 21 bytes: not a prefix, ":" refused
      {"data:image/jpeg;base64," + b64, "Повреждённая картинка", false},
      {b64.substr(0, 8) + "-" + b64.substr(8), "Повреждённая картинка", false},
      {std::string(699052, 'A'), "Картинка слишком большая", false},  // 524,289 bytes
      {std::string(699048, 'A'), std::string(524286, '\0'), true},
  };
  for (const auto& c : cases) {
    auto r = account::decode_png_data_url(c.text);
    // Only the first 40 characters label a failure, because the size cases are hundreds of
    // thousands of characters long.
    const std::string label = c.text.substr(0, 40);
    if (!c.ok) {
      ASSERT_FALSE(r) << label;
      // An empty expected text on a refused case means only the refusal is checked. The truncated
      // "base6" case relies on this.
      if (!c.expected.empty()) {
        EXPECT_EQ(r.error(), c.expected) << label;
      }
      continue;
    }
    // The streamed message, including r.error(), is built only when the assertion fails, so
    // error() is read only after a failed decode.
    ASSERT_TRUE(r) << label << ": " << r.error();
    EXPECT_EQ(*r, c.expected) << label;
  }
}

// Exactly 524288 decoded bytes are still accepted, while the 524289-byte case in the table above
// is refused, so the limit is inclusive.
TEST(PictureText, LargestAcceptedSize) {
  auto r = account::decode_png_data_url(util::base64_encode(std::string(524288, 'z')));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->size(), 524288u);
}

// png_dimensions reads width and height from the header without checking whether the size makes
// sense. A width of 0xFFFFFFFF comes back unchanged.
TEST(PngSize, HeaderAndAcceptedSizes) {
  EXPECT_EQ(account::png_dimensions(png_bytes(22, 17)), (account::PngSize{22, 17}));
  // This 24-byte image still yields its size, and cutting it to 23 bytes on the next line makes
  // the read fail, so 24 bytes is the shortest readable input.
  EXPECT_EQ(account::png_dimensions(png_bytes(64, 64, 'x', 0)), (account::PngSize{64, 64}));  // 24 bytes
  EXPECT_FALSE(account::png_dimensions(png_bytes(64, 64, 'x', 0).substr(0, 23)));
  EXPECT_FALSE(account::png_dimensions("GIF89a" + std::string(40, '\0')));
  std::string no_ihdr = png_bytes(64, 64);
  // In the PNG layout, byte 12 starts the first chunk's type. Changing it keeps the 8-byte
  // signature intact but leaves the first chunk unnamed, and that alone must refuse the input.
  no_ihdr[12] = 'X';
  EXPECT_FALSE(account::png_dimensions(no_ihdr));
  EXPECT_EQ(account::png_dimensions(png_bytes(0xFFFFFFFF, 1)), (account::PngSize{0xFFFFFFFF, 1}));

  // The skin and cape checks depend only on the header size and are not exclusive: 64x32 passes
  // both, 64x64 is only a skin, and 22x17 is only a cape. Swapping width and height (32x64, 17x22)
  // passes neither, so the order of the two matters.
  struct Case {
    std::uint32_t w, h;
    bool skin, cape;
  } cases[] = {{64, 64, true, false}, {64, 32, true, true}, {22, 17, false, true},
               {64, 48, false, false}, {32, 64, false, false}, {17, 22, false, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(account::is_skin_png(png_bytes(c.w, c.h)), c.skin) << c.w << "x" << c.h;
    EXPECT_EQ(account::is_cape_png(png_bytes(c.w, c.h)), c.cape) << c.w << "x" << c.h;
  }
}

// A nullopt in the table means parse_profile_meta refuses the whole text. Missing keys and a null
// cape_code take defaults, and unknown keys are ignored. A negative, fractional or string
// revision, a non-string model, a top-level array, a repeated key and empty text are each refused.
// The largest uint64 revision is still read exactly.
TEST(ProfileMeta, ReadingRules) {
  struct Case {
    std::string text;
    std::optional<account::ProfileMeta> meta;
  } cases[] = {
      {R"({"revision": 3})", account::ProfileMeta{3, "", std::nullopt}},
      {R"({"revision": 0, "model": "slim", "cape_code": "night", "other": [1]})", account::ProfileMeta{0, "slim", "night"}},
      {R"({})", account::ProfileMeta{}},
      {R"({"cape_code": null})", account::ProfileMeta{}},
      {R"({"revision": 18446744073709551615})", account::ProfileMeta{UINT64_MAX, "", std::nullopt}},
      {R"({"revision": -1})", std::nullopt},
      {R"({"revision": 1.5})", std::nullopt},
      {R"({"revision": "3"})", std::nullopt},
      {R"({"model": 5})", std::nullopt},
      {R"([3, "slim", null])", std::nullopt},
      {R"({"revision": 1, "revision": 2})", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto meta = account::parse_profile_meta(c.text);
    ASSERT_EQ(meta.has_value(), c.meta.has_value()) << c.text;
    // A refused text has no fields to compare. The has_value check above has already matched it
    // against the table.
    if (!meta) continue;
    EXPECT_EQ(meta->revision, c.meta->revision) << c.text;
    EXPECT_EQ(meta->model, c.meta->model) << c.text;
    EXPECT_EQ(meta->cape_code, c.meta->cape_code) << c.text;
  }
  // The writer uses two-space indentation, keeps the key order revision, model, cape_code, and
  // writes an absent cape code as null rather than leaving the key out.
  EXPECT_EQ(account::profile_meta_json({7, "slim", std::nullopt}),
            "{\n  \"revision\": 7,\n  \"model\": \"slim\",\n  \"cape_code\": null\n}");
}

// Account 0 maps to the shared profile folder itself, and any other id gets its own folder under
// profile/accounts.
TEST(ProfileFolder, PerAccountAndShared) {
  EXPECT_EQ(account::profile_dir("/d", 0), fs::path("/d/profile"));
  EXPECT_EQ(account::profile_dir("/d", 42), fs::path("/d/profile/accounts/42"));
}

// Every helper works on a profile folder inside a fresh temporary directory. files() snapshots the
// three profile files, so a test can compare the whole on-disk state before and after a save.
class LocalProfile : public ::testing::Test {
 protected:
  fs::path dir() const { return tmp.path() / "profile"; }
  void put(const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(util::write_atomic(dir() / name, bytes));
  }
  std::optional<std::string> file(const std::string& name) const {
    auto r = util::read_file(dir() / name);
    // A failed read becomes nullopt, so an absent file compares like any other state in Files.
    return r ? std::optional<std::string>(*r) : std::nullopt;
  }
  struct Files {
    std::optional<std::string> skin, cape, meta;
    bool operator==(const Files&) const = default;
  };
  Files files() const { return {file("skin.png"), file("cape.png"), file("profile.json")}; }

  testkit::TempDir tmp;
};

// With no folder at all, loading returns the defaults instead of an error. A meta that lacks a
// model still loads as "classic". The skin comes back as a PNG data URL of the raw file bytes,
// even though "abc" is not a PNG.
TEST_F(LocalProfile, LoadsWhatIsThereAndNeverFails) {
  EXPECT_EQ(account::load_local_profile(dir()),
            (Json{{"revision", 0}, {"model", "classic"}, {"skin", nullptr}, {"cape", nullptr}, {"cape_code", nullptr}}));
  put("profile.json", R"({"revision": 3})");
  put("skin.png", "abc");
  const Json p = account::load_local_profile(dir());
  EXPECT_EQ(p["revision"], 3);
  EXPECT_EQ(p["model"], "classic");
  EXPECT_EQ(p["skin"], "data:image/png;base64,YWJj");
  EXPECT_EQ(p["cape_code"], nullptr);
}

// The stored revision is 5. A save must name exactly that revision as a JSON number, so 4, 6, the
// string "5" and a missing revision all give kProfileChanged. The missing-revision case shows the
// revision is checked before the model. After that the model must be a known string, a skin must
// be a skin-sized PNG, and a 64x64 cape is refused. Each refusal must leave all three files as
// they were.
TEST_F(LocalProfile, SaveRevisionRuleAndRefusals) {
  put("profile.json", account::profile_meta_json({5, "classic", "night"}));
  put("skin.png", "old skin");
  const Files before = files();
  struct Case {
    Json data;
    std::string error;
  } cases[] = {
      {{{"revision", 4}, {"model", "slim"}}, account::kProfileChanged},
      {{{"revision", 6}, {"model", "slim"}}, account::kProfileChanged},
      {{{"revision", "5"}, {"model", "slim"}}, account::kProfileChanged},
      {{{"model", "slim"}}, account::kProfileChanged},
      {{{"revision", 5}}, "Не указана модель рук"},
      {{{"revision", 5}, {"model", 1}}, "Не указана модель рук"},
      {{{"revision", 5}, {"model", "wide"}}, "Неизвестная модель рук"},
      {{{"revision", 5}, {"model", "slim"}, {"skin", png_data_url(64, 48)}}, "Некорректный скин"},
      {{{"revision", 5}, {"model", "slim"}, {"skin", 7}}, "Некорректный скин"},
      {{{"revision", 5}, {"model", "slim"}, {"skin", "a-b"}}, "Повреждённая картинка"},
      {{{"revision", 5}, {"model", "slim"}, {"cape", png_data_url(64, 64)}}, "Некорректный плащ"},
      {{{"revision", 5}, {"model", "slim"}, {"capeCode", "night"}}, ""},  // accepted: see below
  };
  for (const auto& c : cases) {
    // The capeCode case carries no error and is skipped here. SaveWritesWhatThePageChanged shows
    // that key being stored as the cape style.
    if (c.error.empty()) continue;
    auto r = account::save_local_profile(dir(), c.data, std::nullopt);
    ASSERT_FALSE(r) << c.data.dump();
    EXPECT_EQ(r.error(), c.error) << c.data.dump();
    EXPECT_EQ(files(), before) << c.data.dump();
  }
}

// Each case saves on top of the previous case's result, so the expected files build up from case
// to case. A picture key that is left out keeps its file, null removes it, and plain base64
// replaces it. capeCode sets the style, and the preview, when given, becomes cape.png. A null cape
// without capeCode also clears the style, which gives "classic|".
TEST_F(LocalProfile, SaveWritesWhatThePageChanged) {
  put("profile.json", account::profile_meta_json({2, "classic", "frost"}));
  put("skin.png", "old skin");
  put("cape.png", "old cape");
  const std::string skin = png_bytes(64, 32, 's');
  const std::string preview = png_bytes(22, 17, 'p');
  struct Case {
    Json data;
    std::optional<std::string> preview;
    Files after;
  } cases[] = {
      // No picture keys: both pictures and the style stay.
      {{{"model", "slim"}}, std::nullopt, {"old skin", "old cape", R"(slim|frost)"}},
      {{{"model", "classic"}, {"skin", util::base64_encode(skin)}}, std::nullopt, {skin, "old cape", "classic|frost"}},
      {{{"model", "classic"}, {"skin", nullptr}}, std::nullopt, {std::nullopt, "old cape", "classic|frost"}},
      // The cape named by its style with the preview as its picture, or without one.
      {{{"model", "classic"}, {"capeCode", "night"}, {"cape", nullptr}}, testkit::png_data_url(22, 17, 'p'),
       {std::nullopt, preview, "classic|night"}},
      {{{"model", "classic"}, {"capeCode", "night"}, {"cape", nullptr}}, std::nullopt, {std::nullopt, std::nullopt, "classic|night"}},
      {{{"model", "classic"}, {"cape", nullptr}}, std::nullopt, {std::nullopt, std::nullopt, "classic|"}},
  };
  // Each save must name the revision the previous save returned, and a successful save answers
  // that revision plus one. Starting from 2, the six cases store revisions 3 through 8.
  std::uint64_t revision = 2;
  for (const auto& c : cases) {
    Json data = c.data;
    data["revision"] = revision;
    auto r = account::save_local_profile(dir(), data, c.preview);
    ASSERT_TRUE(r) << data.dump() << ": " << r.error();
    EXPECT_EQ(*r, ++revision);
    const auto meta = account::read_profile_meta(dir());
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->revision, revision);
    // The meta field of the expected Files holds "model|cape_code", with an empty cape code for
    // none, rather than the text of profile.json.
    EXPECT_EQ(meta->model + "|" + meta->cape_code.value_or(""), *c.after.meta) << data.dump();
    EXPECT_EQ(file("skin.png"), c.after.skin) << data.dump();
    EXPECT_EQ(file("cape.png"), c.after.cape) << data.dump();
  }
}

// A directory is created at one temporary ".partial" path, so the write that goes there fails with
// EISDIR, either midway through the save or at its last file. All three files are compared with
// their state before the save, so the failed save must leave none of them changed, whatever it
// wrote before the blocked step.
TEST_F(LocalProfile, AFailedWriteLeavesTheFilesAsTheyWere) {
  // A directory where a write's ".partial" goes makes that one write fail.
  struct Case {
    const char* blocked;  // the write that fails
    bool old_files;       // whether the files existed before the save
  } cases[] = {{"cape.png.partial", true}, {"cape.png.partial", false},
               {"profile.json.partial", true}, {"profile.json.partial", false}};
  for (const auto& c : cases) {
    // Each case starts from an empty folder, which also removes the blocking directory left by the
    // previous case.
    fs::remove_all(dir());
    fs::create_directories(dir());
    // Without old files the stored revision reads as 0, as the defaults in
    // LoadsWhatIsThereAndNeverFails show, so 0 is the revision the save must name.
    std::uint64_t revision = 0;
    if (c.old_files) {
      put("profile.json", account::profile_meta_json({9, "slim", "ember"}));
      put("skin.png", "old skin");
      put("cape.png", "old cape");
      revision = 9;
    }
    const Files before = files();
    // The directory is created after the snapshot. files() reads only the three profile names, so
    // this directory does not enter the comparison.
    fs::create_directories(dir() / c.blocked);
    const Json data{{"revision", revision},
                    {"model", "classic"},
                    {"skin", png_data_url(64, 64, 'n')},
                    {"cape", png_data_url(64, 32, 'c')},
                    {"capeCode", nullptr}};
    auto r = account::save_local_profile(dir(), data, std::nullopt);
    ASSERT_FALSE(r) << c.blocked;
    // The error must carry the system's text for EISDIR, so the reason the write failed reaches
    // the caller.
    EXPECT_NE(r.error().find(std::strerror(EISDIR)), std::string::npos) << r.error();
    EXPECT_EQ(files(), before) << c.blocked << " " << c.old_files;
  }
}

// Saving on top of UINT64_MAX would need a revision one higher, which cannot be stored. The save
// is refused with its own message, and nothing is written.
TEST_F(LocalProfile, ARevisionThatCannotGrowIsRefused) {
  put("profile.json", account::profile_meta_json({UINT64_MAX, "slim", std::nullopt}));
  const Files before = files();
  auto r = account::save_local_profile(dir(), Json{{"revision", UINT64_MAX}, {"model", "slim"}, {"skin", nullptr}},
                                       std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Версия профиля слишком большая");
  EXPECT_EQ(files(), before);
}

// Clearing an absent skin succeeds. Clearing the cape removes cape.png and drops the cape code but
// keeps revision 4, and an unknown file name is refused. set_local_skin_model succeeds with the
// unknown model "wide" but stores "classic". set_profile_cape_code stores any text. Neither setter
// changes the revision.
TEST_F(LocalProfile, ClearAndFieldSetters) {
  put("profile.json", account::profile_meta_json({4, "slim", "night"}));
  put("cape.png", "cape");
  ASSERT_TRUE(account::clear_local_profile_file(dir(), "skin"));  // already gone: no error
  ASSERT_TRUE(account::clear_local_profile_file(dir(), "cape"));
  EXPECT_FALSE(file("cape.png"));
  auto meta = account::read_profile_meta(dir());
  EXPECT_EQ(meta->revision, 4u);
  EXPECT_EQ(meta->cape_code, std::nullopt);
  EXPECT_EQ(account::clear_local_profile_file(dir(), "hat").error(), "Неизвестный файл");

  ASSERT_TRUE(account::set_local_skin_model(dir(), "wide"));
  EXPECT_EQ(account::read_profile_meta(dir())->model, "classic");
  ASSERT_TRUE(account::set_profile_cape_code(dir(), "anything"));
  meta = account::read_profile_meta(dir());
  EXPECT_EQ(meta->revision, 4u);
  EXPECT_EQ(meta->model, "classic");
  EXPECT_EQ(meta->cape_code, "anything");
}

}  // namespace
