/*
 * Writes archives with archive::write_zip and reads them back with libzip. The first test checks
 * entry order, contents, fixed times and modes, and that the bytes do not depend on how many
 * threads wrote them. Source files are stored in a temporary directory as src-0, src-1 and so on.
 * The OpenFile callback reopens them by their index in the ZipFile list, so list position and file
 * name must stay in step. The second test checks that an error returned by the callback for one
 * entry becomes the status of the whole write.
 */
#include "archive/zip_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <ctime>
#include <map>

#include "support/temp_dir.h"
#include "util/read_file.h"

namespace fs = std::filesystem;

namespace {

// Facts read back per entry. order, times and modes are parallel vectors indexed by entry
// position, while contents is keyed by name, so a repeated name would keep only its last bytes.
struct Written {
  std::map<std::string, std::string> contents;  // by name, in the archive's order below
  std::vector<std::string> order;
  std::vector<std::time_t> times;
  std::vector<std::uint32_t> modes;
};

// The archive read back with libzip, every entry's bytes checked against its CRC by the reader.
Written read_back(const fs::path& path) {
  Written out;
  int error = 0;
  // ZIP_CHECKCONS makes libzip check the archive's consistency on open, so a malformed archive
  // fails here and error holds libzip's code.
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  EXPECT_NE(za, nullptr) << error;
  if (!za) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, i, 0, &st);
    // The buffer is sized from the stat'd uncompressed size, and the read below must fill exactly
    // that many bytes.
    std::string bytes(st.size, '\0');
    zip_file_t* f = zip_fopen_index(za, i, 0);
    EXPECT_EQ(zip_fread(f, bytes.data(), bytes.size()), static_cast<zip_int64_t>(bytes.size()));
    zip_fclose(f);
    zip_uint8_t os = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(za, i, 0, &os, &attributes);
    out.order.push_back(st.name);
    out.contents[st.name] = bytes;
    out.times.push_back(st.mtime);
    // The upper 16 bits of the external attributes hold the Unix mode, for example 0100644 for a
    // regular file that its owner may write and everyone may read.
    out.modes.push_back(attributes >> 16);
  }
  zip_close(za);
  return out;
}

std::tm local(std::time_t t) {
  std::tm tm{};
  // Converts back in the local zone so the calendar fields can be compared with midnight of 1
  // January 1980.
  localtime_r(&t, &tm);
  return tm;
}

}  // namespace

TEST(ZipWriter, FilesThenEntriesAtHandWithOneTimeAndModeWhateverTheThreadCount) {
  testkit::TempDir dir;
  std::string big;
  // Builds 200000 comma-separated numbers below 1000 (i = 1 gives 919, i = 2 gives 838), a large
  // entry that compression work can be spread over.
  for (int i = 0; i < 200000; ++i) big += std::to_string(i * 7919 % 1000) + ",";
  const std::vector<std::pair<std::string, std::string>> files = {
      {"world/level.dat", "level"}, {"empty.txt", ""}, {"big.csv", big}, {"мир/файл.txt", "кириллица"}};
  std::vector<archive::ZipFile> list;
  for (const auto& [name, bytes] : files) {
    // src-N is named by the list size before push_back, so N equals the index the open callback
    // receives for that entry.
    testkit::write_file(dir / ("src-" + std::to_string(list.size())), bytes);
    list.push_back({name, bytes.size()});
  }
  const archive::OpenFile open = [&](std::size_t i) -> util::Result<util::UniqueFd> {
    return util::UniqueFd(::open((dir / ("src-" + std::to_string(i))).c_str(), O_RDONLY | O_CLOEXEC));
  };
  const std::string record = "{\"format\": 1}";

  std::optional<std::string> first_bytes;
  // One worker and three workers must produce identical files; the first run's bytes are kept as
  // the reference.
  for (unsigned jobs : {1u, 3u}) {
    const fs::path out = dir / ("out-" + std::to_string(jobs) + ".zip");
    util::UniqueFd fd(::open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(archive::write_zip(fd.get(), list, open, {{"RECORD.json", record}}, jobs).ok());
    fd.reset();

    const Written back = read_back(out);
    // The entry given at hand, RECORD.json, comes after every listed file, and the listed files
    // keep their list order.
    EXPECT_EQ(back.order, (std::vector<std::string>{"world/level.dat", "empty.txt", "big.csv", "мир/файл.txt",
                                                    "RECORD.json"}));
    for (const auto& [name, bytes] : files) EXPECT_EQ(back.contents.at(name), bytes) << name;
    EXPECT_EQ(back.contents.at("RECORD.json"), record);
    for (std::size_t i = 0; i < back.times.size(); ++i) {
      const std::tm tm = local(back.times[i]);
      // tm_year counts from 1900, so 80 is 1980. Every entry, including the one given at hand,
      // carries midnight of 1 January 1980 whatever the source files' own times.
      EXPECT_EQ(tm.tm_year, 80) << back.order[i];
      EXPECT_EQ(tm.tm_mon, 0);
      EXPECT_EQ(tm.tm_mday, 1);
      EXPECT_EQ(tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec, 0);
      EXPECT_EQ(back.modes[i], 0100644u) << back.order[i];
    }
    // The same archive, byte for byte, however many threads compressed it.
    const auto bytes = util::read_file(out);
    ASSERT_TRUE(bytes.ok());
    if (!first_bytes) first_bytes = *bytes;
    EXPECT_EQ(*bytes, *first_bytes) << jobs << " threads";
  }
}

TEST(ZipWriter, AFileThatCannotBeOpenedIsTheAnswer) {
  testkit::TempDir dir;
  testkit::write_file(dir / "a", "aaa");
  // The middle entry fails, and the third reuses file a under another name, so only the refusal
  // can stop the write while two workers run.
  const std::vector<archive::ZipFile> list = {{"a", 3}, {"gone", 3}, {"a-again", 3}};
  const archive::OpenFile open = [&](std::size_t i) -> util::Result<util::UniqueFd> {
    if (i == 1) return util::error(util::ErrorKind::Refused, "Ссылка за пределы стенда не включается в архив: gone");
    return util::UniqueFd(::open((dir / "a").c_str(), O_RDONLY | O_CLOEXEC));
  };
  util::UniqueFd fd(::open((dir / "out.zip").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  const util::Status written = archive::write_zip(fd.get(), list, open, {}, 2);
  ASSERT_FALSE(written.ok());
  // The callback's message comes back unchanged as the status error.
  EXPECT_EQ(written.error(), "Ссылка за пределы стенда не включается в архив: gone");
}
