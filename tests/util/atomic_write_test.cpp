#include "util/atomic_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "util/json.h"

namespace fs = std::filesystem;
using testkit::TempDir;

TEST(WriteAtomic, CreatesParentsAndReplacesTheTarget) {
  TempDir dir;
  const fs::path target = dir / "a/b/settings.json";
  ASSERT_TRUE(util::write_atomic(target, "one").ok());
  ASSERT_TRUE(util::write_atomic(target, "two").ok());
  EXPECT_EQ(testkit::slurp(target), "two");
  EXPECT_FALSE(fs::exists(util::partial_path(target)));
  EXPECT_EQ(util::partial_path(target), dir / "a/b/settings.json.partial");
}

TEST(WriteAtomic, ConcurrentWritersOfOneFileNeverTearItOrFail) {
  TempDir dir;
  const fs::path target = dir / "profile.json";
  constexpr int kThreads = 8, kWrites = 40;
  std::atomic<int> failures{0}, torn{0};
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      std::string text = testkit::slurp(target);
      if (!text.empty() && util::Json::parse(text, nullptr, false).is_discarded()) ++torn;
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      // Large enough that an unserialised write would interleave with another.
      const std::string body = util::Json{{"writer", t}, {"pad", std::string(200000, 'a' + t)}}.dump();
      for (int i = 0; i < kWrites; ++i) {
        if (!util::write_atomic(target, body).ok()) ++failures;
      }
    });
  }
  for (auto& w : writers) w.join();
  done = true;
  reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(torn, 0);
  auto last = util::Json::parse(testkit::slurp(target));
  const int writer = last["writer"];
  EXPECT_EQ(last["pad"], std::string(200000, 'a' + writer));
}

TEST(WriteAtomic, ErrorsNameTheTargetAndTheSystemText) {
  TempDir dir;
  // A directory where the file should go: every rename fails.
  const fs::path target = dir / "versions.json";
  fs::create_directories(target / "child");
  auto status = util::write_atomic(target, "[]");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), target.string() + ": " + std::error_code(EISDIR, std::system_category()).message());

  // A directory where the partial file goes stays, and the error says what is in the way.
  const fs::path behind = dir / "servers.dat";
  fs::create_directories(util::partial_path(behind) / "child");
  auto in_the_way = util::write_atomic(behind, "x");
  ASSERT_FALSE(in_the_way.ok());
  EXPECT_EQ(in_the_way.error(), behind.string() + ": " + std::error_code(EISDIR, std::system_category()).message());
  EXPECT_TRUE(fs::is_directory(util::partial_path(behind) / "child"));

  // A parent that cannot be created: a file is in the way, and no partial file is left.
  testkit::write_file(dir / "plain", "x");
  auto blocked = util::write_atomic(dir / "plain/sub/file.json", "{}");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().rfind((dir / "plain/sub/file.json").string() + ": ", 0), 0u);
  EXPECT_FALSE(fs::exists(dir / "plain/sub"));
}

// A partial file found at the name (left by a killed run) may be a second name of another
// launcher's file or a link to one: it is replaced, never written into.
TEST(WriteAtomic, ALeftoverPartialThatNamesAnotherFileIsNeverWrittenThrough) {
  TempDir dir;
  const fs::path outside = dir / "other-launcher/file";
  testkit::write_file(outside, "their bytes");
  using Make = void (*)(const fs::path&, const fs::path&);
  const std::pair<const char*, Make> leftovers[] = {
      {"hard", [](const fs::path& to, const fs::path& at) { fs::create_hard_link(to, at); }},
      {"symbolic", [](const fs::path& to, const fs::path& at) { fs::create_symlink(to, at); }},
  };
  for (const auto& [name, make] : leftovers) {
    const fs::path target = dir / "data" / name / "servers.dat";
    fs::create_directories(target.parent_path());
    make(outside, util::partial_path(target));
    ASSERT_TRUE(util::write_atomic(target, "ours").ok()) << name;
    EXPECT_EQ(testkit::slurp(target), "ours") << name;
    EXPECT_FALSE(fs::is_symlink(target)) << name;
    EXPECT_EQ(fs::hard_link_count(target), 1u) << name;
    EXPECT_EQ(testkit::slurp(outside), "their bytes") << name;
  }
}

TEST(RenameWithRetry, PausesGrowAndEndAfterFiveTries) {
  TempDir dir;
  std::vector<long> pauses;
  auto ec = util::rename_with_retry(dir / "missing", dir / "target",
                                    [&](std::chrono::milliseconds ms) { pauses.push_back(ms.count()); });
  EXPECT_TRUE(ec);
  EXPECT_EQ(pauses, (std::vector<long>{50, 100, 150, 200, 250}));
}
