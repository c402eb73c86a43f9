#include "horizon/checksums.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "horizon/source_labels.h"
#include "support/temp_dir.h"

using horizon::sha256_from_sums;

namespace {
const std::string kHex = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kOther = std::string(64, 'e');
const std::string kName = "horizon-linux-x64.zip";
}  // namespace

TEST(HorizonChecksums, FindsTheNamedFileAsSha256Sum) {
  struct Case {
    std::string text;
    std::optional<std::string> want;
  };
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
  const std::vector<Case> cases = {
      {kHex + "  " + kName, kHex},
      {kHex + " *" + kName, kHex},                        // binary-mode marker
      {kHex + "  " + kName + "\r\n", kHex},               // CR LF lines
      {kHex + " *" + kName + "\r\nmore", kHex},
      {kHex + "\t**" + kName + "  \t", kHex},             // every leading "*", trailing blanks
      {upper + "  " + kName, kHex},                       // lower-cased
      {"\n\n\n" + kHex + "  " + kName + "\n\n", kHex},    // blank lines skipped
      {kOther + "  other.zip\n" + kHex + "  " + kName, kHex},
      {kHex + "  " + kName + "\n" + kOther + "  " + kName, kHex},  // the first match wins
      {kHex + "\xc2\xa0" + kName, kHex},                  // U+00A0 separates
      {kHex + "\xe3\x80\x80" + kName, kHex},              // U+3000
      {kHex + "\xe2\x80\x83" + kName + "\xe2\x80\xa9", kHex},  // U+2003, trailing U+2029
      {kHex + "\xe2\x80\x8a" + kName, kHex},              // U+200A, the end of the range
      {kHex + "\xe2\x80\x8b" + kName, std::nullopt},      // U+200B is no white space
      {kHex + "\r" + kName, kHex},                        // a lone CR is white space too
      {kHex + kName, std::nullopt},                       // no white space: skipped
      {"", std::nullopt},
      {kHex + "  " + "Horizon-linux-x64.zip", std::nullopt},  // names are case-sensitive
      {kHex + "  " + kName + ".sig", std::nullopt},
      {kHex + "  dir/" + kName, std::nullopt},
      {"  " + kHex + "  " + kName, std::nullopt},         // leading blank: the sum is empty
      // The sum names a build folder later: only 64 hex digits count.
      {"abc123  " + kName, std::nullopt},
      {kHex + "0  " + kName, std::nullopt},
      {std::string(64, 'g') + "  " + kName, std::nullopt},
      {"../../../../tmp/x  " + kName, std::nullopt},
      {kHex.substr(0, 62) + "\xc3\xa9" + "  " + kName, std::nullopt},  // 64 bytes, not 64 digits
      {"junk  " + kName + "\n" + kHex + "  " + kName, kHex},  // a bad line does not match
  };
  for (const auto& c : cases) EXPECT_EQ(sha256_from_sums(c.text, kName), c.want) << c.text;
  EXPECT_EQ(sha256_from_sums(kHex + "  my build.zip\n", "my build.zip"), kHex);  // names may hold blanks
}

TEST(HorizonLabels, DatesInUtc) {
  EXPECT_EQ(horizon::format_date(0), "01.01.1970");
  EXPECT_EQ(horizon::format_date(1773568800), "15.03.2026");
  EXPECT_EQ(horizon::format_date(951868799), "29.02.2000");
  EXPECT_EQ(horizon::format_date(253402300799), "31.12.9999");
  EXPECT_EQ(horizon::format_date(253402300800), "01.01.10000");
  EXPECT_EQ(horizon::format_date(-1), "?");

  testkit::TempDir dir;
  const auto file = dir / "horizon-client";
  testkit::write_file(file, "x");
  auto set_mtime = [&](time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  };
  set_mtime(1773532800 + 86399);  // 23:59:59 UTC
  EXPECT_EQ(horizon::format_file_date(file), "15.03.2026");
  EXPECT_EQ(horizon::folder_label(dir.path()), "Локальная папка · 15.03.2026");
  EXPECT_EQ(horizon::archive_label(file), "Локальная сборка · 15.03.2026");
  set_mtime(-86400);
  EXPECT_EQ(horizon::format_file_date(file), "?");
  EXPECT_EQ(horizon::format_file_date(dir / "missing"), "?");
  EXPECT_EQ(horizon::archive_label(dir / "missing"), "Локальная сборка · ?");
}

TEST(HorizonLabels, NightlyLabelFromPublishedAt) {
  const std::vector<std::pair<util::Json, std::string>> cases = {
      {"2026-03-15T10:00:00Z", "Nightly · 15.03.2026"},
      {"2026-03-15", "Nightly · 15.03.2026"},
      {"2026-3-15xyz", "Nightly · 15x.3.2026"},   // the first 10 bytes, whatever they hold
      {nullptr, "Nightly"},
      {20260315, "Nightly"},
      {"2026-03-1", "Nightly"},                   // shorter than 10 bytes
      {"2026/03/15T10:00:00Z", "Nightly"},
      {"20-26-03-15", "Nightly"},                 // four parts
      {"2026-03-1\xc3\xa9", "Nightly"},           // byte 10 inside a character
      {"2026-03-\xc3\xa9-", "Nightly · \xc3\xa9.03.2026"},
  };
  for (const auto& [published, label] : cases) EXPECT_EQ(horizon::nightly_label(published), label) << published;
}
