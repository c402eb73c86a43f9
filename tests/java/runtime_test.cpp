#include "java/runtime.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <thread>

#include "java/install.h"
#include "support/fake_mojang.h"
#include "support/recording_reporter.h"
#include "support/temp_dir.h"
#include "versions/paths.h"

namespace fs = std::filesystem;
using util::Json;

namespace {

// The runtime's marker never reaches a file it does not own. A runtime reused from another
// launcher's folder holds hard links to that launcher's files; a marker written through a
// link at its name (one the manifest asks for, or one an earlier run left) would truncate
// such a file in place. The manifest's entry is refused; a link left on disk is replaced.
TEST(JavaRuntimeMarker, NeverWritesThroughALinkIntoAReusedFile) {
  const Json marker_link = {{"type", "link"}, {"target", "lib/libjli.so"}};
  struct Case {
    const char* name;
    std::optional<std::pair<const char*, Json>> entry;  // added to the manifest
    bool left_on_disk;                                  // the link already at the marker's name
    const char* error;                                  // none: installed
  };
  const Json marker_file = {{"type", "file"}, {"downloads", {{"raw", {{"url", "x"}, {"sha1", "y"}}}}}};
  const Case cases[] = {
      {"link entry", std::pair{".cubrel-ok", marker_link}, false,
       "Путь \".cubrel-ok\" в манифесте Java занят меткой установки"},
      {"file entry", std::pair{".cubrel-ok", marker_file}, false,
       "Путь \".cubrel-ok\" в манифесте Java занят меткой установки"},
      {"below it", std::pair{".cubrel-ok/x", marker_link}, false,
       "Путь \".cubrel-ok/x\" в манифесте Java занят меткой установки"},
      {"left by an earlier run", std::nullopt, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::FakeMojang mojang;
    testkit::TempDir data;
    mojang::InstallOptions options;
    options.minecraft_dir = (data / "none").string();
    options.download_jobs = 2;
    options.endpoints = mojang.endpoints();
    const auto install = [&] {
      testkit::RecordingReporter reporter;
      std::optional<util::Result<java::JavaInstall>> out;
      std::thread([&] { out.emplace(java::install_minecraft(data.path(), mojang.lock(), options, reporter, false)); })
          .join();
      return std::move(*out);
    };
    const fs::path mc = versions::own_minecraft_dir(data.path());
    const fs::path runtime = java::runtime_dir(mc, "java-runtime-delta");
    ASSERT_TRUE(install().ok());
    // That installation becomes the other launcher's folder, which the next one reuses.
    const fs::path other = data / "official";
    fs::rename(mc, other);
    options.minecraft_dir = other.string();
    const fs::path twin = java::runtime_dir(other, "java-runtime-delta") / "lib/libjli.so";
    const std::string twin_bytes = testkit::slurp(twin);
    if (c.entry) mojang.runtime_manifest["files"][c.entry->first] = c.entry->second;
    mojang.publish();
    if (c.left_on_disk) {
      fs::create_directories(runtime);
      fs::create_symlink("lib/libjli.so", runtime / ".cubrel-ok");
    }

    auto r = install();
    const std::string twin_now = testkit::slurp(twin);
    EXPECT_TRUE(twin_now == twin_bytes) << "the other launcher's file now reads " << twin_now.substr(0, 40);
    if (c.error) {
      EXPECT_EQ(r.ok() ? "installed" : r.error(), c.error);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    struct stat st{};
    ASSERT_EQ(::lstat((runtime / ".cubrel-ok").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(testkit::slurp(runtime / ".cubrel-ok"), "21.0.7");
    struct stat own{}, shared{};
    ASSERT_EQ(::stat((runtime / "lib/libjli.so").c_str(), &own), 0);
    ASSERT_EQ(::stat(twin.c_str(), &shared), 0);
    EXPECT_EQ(own.st_ino, shared.st_ino);  // reused as a hard link, so the case shows the fault
  }
}

}  // namespace
