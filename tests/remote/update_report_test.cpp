// The update report: the launcher version order, the release filter and the report's form.
#include "remote/update_report.h"
#include "util/app_version.h"

#include <gtest/gtest.h>

namespace {

using remote::ManifestResult;

TEST(UpdateReport, VersionOrderAgainstTheRunningVersion) {
  struct Case {
    const char* release;
    bool newer;
  };
  const Case cases[] = {
      {"0.6.11", true},   {"0.7", true},      {"v0.6.11", true},     {"0.6.10.1", true},
      {"1", true},        {"0.6.10", false},  {"0.6.10.0", false},   {"v0.6.10", false},
      {"0.6.9", false},   {"0.6", false},     {"0.6.10-beta", false},  // reads 0.6.0
      {"1.0.0-rc1", true},                                              // reads 1.0.0
      {"V0.7.0", true},   // the capital V makes its part 0: 0.7.0
      {"+1.0", true},     {"", false},        {"vv0.7", true},       {"0.6.+11", true},
      {"0.6.++11", false}, {"0.6. 11", false}, {"0.6.-11", false},
      {"99999999999999999999.0", false},     // the first part overflows and reads 0
      {"0.6.18446744073709551615", true},    // the largest part still fits
      {"1..2.", true},                        // four parts: 1, 0, 2, 0
  };
  for (const Case& c : cases) {
    // The quotes make an empty release visible in the failure message.
    EXPECT_EQ(remote::is_newer_version(c.release, "0.6.10"), c.newer) << '"' << c.release << '"';
  }
  // Missing parts are zeros on both sides.
  EXPECT_FALSE(remote::is_newer_version("1.2", "1.2.0.0"));
  EXPECT_TRUE(remote::is_newer_version("1.2.0.1", "1.2"));
  // The table above is written against the literal "0.6.10", and this check ties that literal to
  // the build's own version.
  EXPECT_EQ(util::app_version(), "0.6.10");
}

TEST(UpdateReport, OffersOnlyANewerReleaseOverHttps) {
  struct Case {
    const char* url;
    const char* version;
    bool offered;
  };
  const Case cases[] = {
      {"https://cubrel.ru/get", "0.7.0", true}, {"https://", "0.7.0", true},
      {"", "0.7.0", false},                     {"https:/", "0.7.0", false},
      {"http://cubrel.ru/get", "0.7.0", false}, {"HTTPS://cubrel.ru/get", "0.7.0", false},
      {"https://cubrel.ru/get", "0.6.10", false},
  };
  for (const Case& c : cases) {
    // The release is built from its version, its URL and an empty third field.
    EXPECT_EQ(remote::is_offered_release({c.version, c.url, ""}), c.offered) << c.url << " " << c.version;
  }
}

// Fails the test with the parse error when the text does not parse. Otherwise it wraps the
// manifest as the present-manifest form of ManifestResult, beside the empty optional (no update
// address) and the error form used in the table below.
ManifestResult manifest(std::string_view text) {
  auto m = remote::parse_manifest(text);
  EXPECT_TRUE(m) << m.error();
  return std::optional(*m);
}

// The report always has the keys launcher, news, error and policy, in that order. Policy is null
// only when there is no manifest. Each news item gets all five keys, whatever order they came in.
// Absent fields are filled with defaults such as downloads_enabled true and an absent platform
// build shown as null. The launcher entry stays null unless is_offered_release accepts it, so
// version 0.6.10 yields null.
TEST(UpdateReport, ReportsTheManifestInItsOwnForm) {
  struct Case {
    const char* name;
    ManifestResult manifest;
    const char* report;
  };
  const Case cases[] = {
      {"no update address", std::optional<remote::Manifest>(),
       R"({"launcher":null,"news":[],"error":"","policy":null})"},
      {"fetch failure", util::error(util::ErrorKind::Network, "API недоступен. Проверьте подключение и повторите попытку"),
       R"({"launcher":null,"news":[],"error":"API недоступен. Проверьте подключение и повторите попытку","policy":null})"},
      {"empty manifest", manifest("{}"),
       R"({"launcher":null,"news":[],"error":"","policy":{"game":null,"downloads_enabled":true,"maintenance_message":""}})"},
      {"everything",
       manifest(R"({"maintenance_message":"Пауза","downloads_enabled":false,
          "launcher":{"notes":"n","url":"https://cubrel.ru/get","version":"v0.7.0"},
          "game":{"label":"26.3","macos-arm64":{"sha256":"ab","url":"https://m"}},
          "news":[{"url":"u","title":"A"},{"tag":"t","text":"B\"q"}]})"),
       R"({"launcher":{"version":"v0.7.0","url":"https://cubrel.ru/get","notes":"n"},)"
       R"("news":[{"title":"A","text":"","date":"","tag":"","url":"u"},{"title":"","text":"B\"q","date":"","tag":"t","url":""}],)"
       R"("error":"","policy":{"game":{"label":"26.3","windows":null,"macos-arm64":{"url":"https://m","sha256":"ab"}},)"
       R"("downloads_enabled":false,"maintenance_message":"Пауза"}})"},
      {"release not newer", manifest(R"({"launcher":{"version":"0.6.10","url":"https://x"},"downloads_enabled":true})"),
       R"({"launcher":null,"news":[],"error":"","policy":{"game":null,"downloads_enabled":true,"maintenance_message":""}})"},
  };
  for (const Case& c : cases) {
    // Comparing the dumped text checks key order and escaping too, not only the values.
    EXPECT_EQ(remote::updates_report(c.manifest).dump(), c.report) << c.name;
  }
}

}  // namespace
