#include "mojang/install.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "java/install.h"
#include "java/runtime.h"
#include "mojang/assets.h"
#include "mojang/json_io.h"
#include "mojang/libraries.h"
#include "support/child_step.h"
#include "support/fake_mojang.h"
#include "support/gzip_bomb.h"
#include "support/recording_reporter.h"
#include "support/temp_dir.h"
#include "util/atomic_write.h"
#include "util/digest.h"
#include "util/process.h"
#include "util/unique_fd.h"
#include "versions/paths.h"
#include "versions/research_lock.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::Reply;
using util::Json;

namespace {

// Runs `fn` on a thread of its own, as the setup task does: its HTTP handle (and the
// connection it keeps) ends with the thread, so the fake service stops at once.
template <class Fn>
auto on_thread(Fn fn) {
  std::optional<decltype(fn())> out;
  std::thread([&] { out.emplace(fn()); }).join();
  return std::move(*out);
}

Json fixture(const std::string& name) {
  auto v = mojang::read_json_file(fs::path(CUBREL_FIXTURES_DIR) / "mojang" / name);
  EXPECT_TRUE(v.ok()) << v.error();
  return v.ok() ? *v : Json();
}

// How often the file at `path` was opened while `fn` ran. Its closes are watched too: the
// system makes one event of two alike in a row that were not read yet.
template <class Fn>
int opens_during(const fs::path& path, Fn fn) {
  util::UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  EXPECT_TRUE(watch && ::inotify_add_watch(watch.get(), path.c_str(), IN_OPEN | IN_CLOSE) >= 0) << path;
  fn();
  int opens = 0;
  alignas(inotify_event) char buffer[4096];
  for (ssize_t n; (n = ::read(watch.get(), buffer, sizeof buffer)) > 0;) {
    for (char* at = buffer; at < buffer + n; at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len)
      opens += (reinterpret_cast<inotify_event*>(at)->mask & IN_OPEN) != 0;
  }
  return opens;
}

// Takes CAP_FOWNER from the calling thread (threads it starts after inherit that): another
// account's file then refuses a change of its mode, as it does for a player who is not root.
bool drop_file_owner_capability() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct caps[2]{};
  if (::syscall(SYS_capget, &header, caps) != 0) return false;
  caps[0].effective &= ~(1u << CAP_FOWNER);
  return ::syscall(SYS_capset, &header, caps) == 0;
}

TEST(Libraries, RuleSelection) {
  auto rule = [](const char* action, const char* os) {
    Json r = {{"action", action}};
    if (os) r["os"] = {{"name", os}};
    return r;
  };
  struct Case {
    Json rules;
    bool allowed;
  };
  const Case cases[] = {
      {Json(), true},
      {Json::array(), false},
      {Json::array({rule("allow", "linux")}), true},
      {Json::array({rule("allow", "osx")}), false},
      {Json::array({rule("allow", nullptr), rule("disallow", "linux")}), false},
      {Json::array({rule("allow", nullptr), rule("disallow", "windows")}), true},
      {Json::array({{{"action", "allow"}, {"os", {{"arch", "x86"}}}}}), true},
      {Json::array({{{"action", 1}}}), false},
  };
  for (const Case& c : cases) {
    Json entry = {{"name", "x"}};
    if (!c.rules.is_null()) entry["rules"] = c.rules;
    EXPECT_EQ(mojang::library_allowed(entry), c.allowed) << entry.dump();
  }
}

TEST(Libraries, TheReal1211VersionFile) {
  const Json version = fixture("1.21.1.json");
  auto items = mojang::library_items(version, "/mc", std::nullopt);
  ASSERT_TRUE(items.ok()) << items.error();
  EXPECT_EQ(items->size(), 56u);  // 46 without rules and the 10 for this system
  size_t linux_natives = 0;
  for (const auto& item : *items) {
    const std::string p = item.path.string();
    EXPECT_EQ(p.find("macos"), std::string::npos) << p;
    EXPECT_EQ(p.find("windows"), std::string::npos) << p;
    EXPECT_EQ(p.rfind("/mc/libraries/", 0), 0u);
    EXPECT_EQ(item.sha1.size(), 40u);
    EXPECT_TRUE(item.size);
    linux_natives += p.find("natives-linux") != std::string::npos || p.find("linux-") != std::string::npos;
  }
  EXPECT_EQ(linux_natives, 10u);
  EXPECT_EQ(java::runtime_component(version), "java-runtime-delta");
  EXPECT_EQ(java::runtime_component(Json::object()), "java-runtime-epsilon");
}

TEST(Libraries, NativeClassifierAndUnsafePath) {
  Json entry = {{"natives", {{"linux", "natives-linux-${arch}"}}},
                {"downloads",
                 {{"classifiers",
                   {{"natives-linux-64", {{"path", "n/n.jar"}, {"url", "http://x/n"}, {"sha1", std::string(40, 'a')}}}}}}}};
  auto items = mojang::library_items({{"libraries", Json::array({entry})}}, "/mc", fs::path("/other"));
  ASSERT_TRUE(items.ok()) << items.error();
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ(items->front().path, "/mc/libraries/n/n.jar");
  EXPECT_EQ(items->front().reuse_from, fs::path("/other/libraries/n/n.jar"));
  for (const char* bad : {"../escape.jar", "/abs.jar"}) {
    Json lib = {{"downloads", {{"artifact", {{"path", bad}, {"url", "u"}, {"sha1", "s"}}}}}};
    auto r = mojang::library_items({{"libraries", Json::array({lib})}}, "/mc", std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("Небезопасный путь", 0), 0u) << r.error();
  }
  EXPECT_EQ(mojang::library_items(Json::object(), "/mc", std::nullopt).error(), "В файле версии нет библиотек");
}

TEST(Assets, TheRealIndexIsDeduplicated) {
  auto items = mojang::asset_object_items(fixture("17.json"), "/mc", std::nullopt);
  ASSERT_TRUE(items.ok()) << items.error();
  EXPECT_EQ(items->size(), 3882u);  // 3905 names, 23 hashes shared
  const auto& first = items->front();
  EXPECT_EQ(first.path.parent_path().filename().string(), first.sha1.substr(0, 2));
}

TEST(Assets, IndexEntryRules) {
  const std::string h(40, 'a');
  Json index = {{"objects",
                 {{"b", {{"hash", h}, {"size", 3}}},
                  {"a", {{"hash", h}, {"size", 3}}},
                  {"no-hash", {{"size", 1}}},
                  {"upper", {{"hash", std::string(40, 'B')}}}}}};
  auto items = mojang::asset_object_items(index, "/mc", fs::path("/r"));
  ASSERT_TRUE(items.ok()) << items.error();
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ(items->at(0).sha1, h);
  EXPECT_EQ(items->at(1).sha1, std::string(40, 'b'));  // lowercased so it can verify
  EXPECT_EQ(items->at(0).reuse_from, fs::path("/r/assets/objects/aa/" + h));
  index["objects"]["short"] = {{"hash", std::string(39, 'a')}};
  EXPECT_EQ(mojang::asset_object_items(index, "/mc", std::nullopt).error(),
            "Плохой хеш \"" + std::string(39, 'a') + "\" в индексе ресурсов");
  EXPECT_EQ(mojang::asset_object_items(Json::object(), "/mc", std::nullopt).error(), "В индексе ресурсов нет объектов");
}

TEST(Runtime, LinkTargets) {
  struct Case {
    const char* path;
    const char* target;
    bool safe;
  };
  const Case cases[] = {
      {"jre.bundle/Contents/MacOS/libjli.dylib", "../Home/lib/libjli.dylib", true},
      {"a", "../x", false},
      {"a", "/etc/passwd", false},
      {"lib/x", "..\\..\\y", false},
      {"lib/x", "", true},
      {"a/b/c", "../../../x", false},
      {"a/b/c", "./.././../y", true},
      // "." and empty parts of the link's own path are no components.
      {"a/./b", "../../x", false},
      {"a/./b", "../x", true},
      {"a//b/", "../../x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(java::is_safe_link_target(c.path, c.target), c.safe) << c.path << " " << c.target;
}

TEST(Runtime, HomeInsideABundle) {
  testkit::TempDir dir;
  EXPECT_FALSE(java::java_executable(dir.path()));
  testkit::write_file(dir / "jre.bundle/Contents/Home/bin/java", "");
  EXPECT_EQ(java::java_executable(dir.path()), dir / "jre.bundle/Contents/Home");
}

struct Install : ::testing::Test {
  testkit::FakeMojang mojang;
  testkit::TempDir data;
  testkit::RecordingReporter reporter;
  mojang::InstallOptions settings;

  Install() {
    settings.minecraft_dir = (data / "no-other-minecraft").string();
    settings.download_jobs = 4;
    settings.endpoints = mojang.endpoints();
  }
  util::Result<java::JavaInstall> install(bool with_server = false) {
    return on_thread([&] { return java::install_minecraft(data.path(), mojang.lock(), settings, reporter, with_server); });
  }
  fs::path mc() const { return versions::own_minecraft_dir(data.path()); }
  fs::path runtime() const { return java::runtime_dir(mc(), "java-runtime-delta"); }
};

TEST_F(Install, FreshInstallThenNothingToFetch) {
  auto r = install();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->java_home, runtime());
  EXPECT_EQ(r->server_jar, data / "server-jars/1.21.1.jar");
  EXPECT_FALSE(fs::exists(r->server_jar));
  EXPECT_EQ(util::sha1_file(versions::java_client_jar(data.path())), mojang.lock().client_sha1);
  EXPECT_TRUE(fs::exists(mc() / "libraries/org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar"));
  EXPECT_FALSE(fs::exists(mc() / "libraries/org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-macos.jar"));
  EXPECT_TRUE(fs::exists(mc() / "libraries/com/example/native/2.0/native-2.0-natives-linux-64.jar"));
  EXPECT_TRUE(fs::exists(mc() / "assets/log_configs/client-1.12.xml"));
  for (const auto& p : mojang.object_paths()) EXPECT_TRUE(fs::exists(mc() / ("assets/objects" + p))) << p;
  // Runtime: modes on executable files only, links as written, the marker last.
  struct stat st{};
  ASSERT_EQ(::stat((runtime() / "bin/java").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(::lstat((runtime() / "lib/libjli.so").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & 0777, 0755u);
  EXPECT_EQ(fs::read_symlink(runtime() / "lib/current"), "libjli.so");
  EXPECT_EQ(fs::read_symlink(runtime() / "legal/java.base/LICENSE"), "../../lib/libjli.so");
  EXPECT_EQ(testkit::slurp(runtime() / ".cubrel-ok"), "21.0.7");
  EXPECT_TRUE(reporter.logged("Скачиваю файл версии 1.21.1 с серверов Mojang"));
  EXPECT_TRUE(reporter.logged("Minecraft 1.21.1: игра и 7 библиотек"));  // 4 + linux + native pair
  EXPECT_TRUE(reporter.logged("Нужна Java 21 (java-runtime-delta)"));
  EXPECT_TRUE(reporter.logged("Java 21.0.7 от Mojang: 2 файлов"));
  EXPECT_TRUE(reporter.logged("Ресурсы: скачано " + std::to_string(mojang.object_paths().size()) + ", взято из .minecraft 0"));
  EXPECT_FALSE(reporter.logged("Беру уже скачанные файлы"));

  mojang.service().clear_log();
  testkit::RecordingReporter again;
  auto second = on_thread([&] { return java::install_minecraft(data.path(), mojang.lock(), settings, again, false); });
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(mojang.service().request_count(), 0u);
  EXPECT_TRUE(again.logged("Ресурсы: скачано 0, взято из .minecraft 0"));
}

TEST_F(Install, ServerJarOnRequestAndMissingServerUrl) {
  auto r = install(true);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(util::sha1_file(r->server_jar), mojang.lock().server_sha1);
  mojang.version_file["downloads"]["server"].erase("url");
  mojang.publish();
  auto missing = install(false);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "В манифесте нет поля url");
}

TEST_F(Install, ReusesAnotherMinecraftDirectory) {
  ASSERT_TRUE(install().ok());
  const fs::path other = data / "official";
  fs::rename(mc(), other);
  settings.minecraft_dir = other.string();
  mojang.service().clear_log();
  testkit::RecordingReporter fresh;
  // The twin's version file is read once: the bytes written are the bytes checked.
  const fs::path twin_version_file = other / "versions/1.21.1/1.21.1.json";
  std::optional<util::Result<java::JavaInstall>> result;
  EXPECT_EQ(opens_during(twin_version_file, [&] {
              result = on_thread([&] { return java::install_minecraft(data.path(), mojang.lock(), settings, fresh, false); });
            }),
            1);
  auto& r = *result;
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(testkit::slurp(mc() / "versions/1.21.1/1.21.1.json"), testkit::slurp(twin_version_file));
  EXPECT_TRUE(fresh.logged("Беру уже скачанные файлы из " + other.string()));
  EXPECT_FALSE(fresh.logged("Скачиваю файл версии"));
  EXPECT_TRUE(fresh.logged("Ресурсы: скачано 0, взято из .minecraft " + std::to_string(mojang.object_paths().size())));
  for (const auto& req : mojang.service().requests()) {
    // Only the runtime list and manifest: the twin has no marker of its own here.
    EXPECT_TRUE(req.path.find("java-runtime") != std::string::npos || req.path == mojang.runtime_manifest_path())
        << req.path;
  }
  settings.minecraft_dir = mc().string();  // the own directory is never a twin
  EXPECT_EQ(mojang::reuse_directory(settings.minecraft_dir, mc()), std::nullopt);
}

// A pipe where the version file belongs, in the shared folder or in the install, is never
// opened (it would wait for a writer for ever): the file is fetched and replaces the pipe.
TEST_F(Install, PipesWhereTheVersionFileBelongsAreNeverOpened) {
  const fs::path other = data / "official";
  for (const fs::path& pipe : {other / "versions/1.21.1/1.21.1.json", mc() / "versions/1.21.1/1.21.1.json"}) {
    fs::create_directories(pipe.parent_path());
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  }
  settings.minecraft_dir = other.string();
  auto r = install();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(reporter.logged("Скачиваю файл версии 1.21.1 с серверов Mojang"));
  EXPECT_TRUE(fs::is_regular_file(mc() / "versions/1.21.1/1.21.1.json"));
}

// A Minecraft folder shared between launchers holds links, relative and absolute, to the
// files of one store. Each file is taken as the file its link names, hard-linked; an install
// left holding copies of those links (a relative one dangles here) is mended by the same run.
TEST_F(Install, SharedFolderOfLinksGivesTheFilesTheyName) {
  ASSERT_TRUE(install().ok());
  const fs::path store = data / "store";
  fs::rename(mc(), store);
  const fs::path other = data / "shared/official";
  const fs::path version_file = fs::path("versions/1.21.1/1.21.1.json");
  std::vector<fs::path> files;
  int n = 0;
  for (const auto& entry : fs::recursive_directory_iterator(store)) {
    const fs::path rel = entry.path().lexically_relative(store);
    const fs::path twin = other / rel;
    fs::create_directories(twin.parent_path());
    if (entry.is_symlink()) {
      fs::copy_symlink(entry.path(), twin);
    } else if (entry.is_directory()) {
      fs::create_directories(twin);
    } else {
      const bool relative = n++ % 2 == 0;
      fs::create_symlink(relative ? entry.path().lexically_relative(twin.parent_path()) : entry.path(), twin);
      files.push_back(rel);
      // What an earlier run made of it: the link itself, which dangles when relative (the
      // runtime's marker it wrote itself).
      if (rel.filename() == ".cubrel-ok") continue;
      fs::create_directories((mc() / rel).parent_path());
      fs::copy_symlink(twin, mc() / rel);
    }
  }
  settings.minecraft_dir = other.string();
  mojang.service().clear_log();
  auto r = install();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(reporter.logged("Ресурсы: скачано 0, взято из .minecraft " + std::to_string(mojang.object_paths().size())));
  for (const auto& rel : files) {
    struct stat own{}, original{};
    ASSERT_EQ(::lstat((mc() / rel).c_str(), &own), 0) << rel;
    EXPECT_TRUE(S_ISREG(own.st_mode)) << rel;
    ASSERT_EQ(::stat((store / rel).c_str(), &original), 0) << rel;
    if (rel != version_file && rel.filename() != ".cubrel-ok") EXPECT_EQ(own.st_ino, original.st_ino) << rel;
  }
  for (const auto& req : mojang.service().requests()) {
    EXPECT_TRUE(req.path.find("java-runtime") != std::string::npos || req.path == mojang.runtime_manifest_path())
        << req.path;
  }
}

TEST_F(Install, FailingObjectsAreLoggedAndTheInstallGoesOn) {
  const auto objects = mojang.object_paths();
  for (int i = 0; i < 3; ++i) mojang.fail_next(objects[i], {Reply::text("", 500), Reply::text("", 500), Reply::text("", 500)});
  auto r = install();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(reporter.logged("Не скачалось 3 файлов ресурсов (будут докачаны в следующий раз): " +
                              mojang.base_url() + "/"));
  EXPECT_TRUE(reporter.logged("Ресурсы: скачано " + std::to_string(objects.size() - 3)));
}

TEST_F(Install, RuntimeRepairAndLinkSafety) {
  ASSERT_TRUE(install().ok());
  fs::remove(runtime() / "bin/java");  // marker present, program gone: full stage again
  ASSERT_TRUE(install().ok());
  EXPECT_TRUE(fs::exists(runtime() / "bin/java"));

  // A link whose path runs through another link entry would write outside on the next run.
  auto& files = mojang.runtime_manifest["files"];
  files["lib/current/evil"] = {{"type", "link"}, {"target", "x"}};
  mojang.publish();
  fs::remove(runtime() / ".cubrel-ok");
  auto r = install();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Небезопасная ссылка \"lib/current/evil\" в манифесте Java");

  // A directory replaced on disk by a link to elsewhere: refused before anything is written.
  files.erase("lib/current/evil");
  mojang.publish();
  const fs::path outside = data / "outside";
  fs::create_directories(outside);
  fs::remove_all(runtime() / "lib");
  fs::create_directory_symlink(outside, runtime() / "lib");
  r = install();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Небезопасная ссылка \"lib/current\" в манифесте Java");
  EXPECT_TRUE(fs::is_empty(outside));

  files["top"] = {{"type", "link"}, {"target", "../x"}};
  fs::remove(runtime() / "lib");
  mojang.publish();
  r = install();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Небезопасная ссылка \"top\" в манифесте Java");
}

// Each link's target passes the lexical rule, yet through a link made before or after it
// leads out of the runtime directory: the link is removed and the stage fails. Links that
// stay inside, through other links too, are kept.
TEST_F(Install, LinkChainsLeadingOutAreRemoved) {
  ASSERT_TRUE(install().ok());
  const Json base = mojang.runtime_manifest;
  auto link = [](const char* target) { return Json{{"type", "link"}, {"target", target}}; };
  struct Case {
    std::vector<std::pair<const char*, const char*>> links;
    const char* named;             // the link the error names; none when the stage succeeds
    std::vector<const char*> out;  // every link made that leads out: removed
  };
  const Case cases[] = {
      {{{"d/up", ".."}, {"out", "d/up/.."}}, "out", {"out"}},                      // through one made before
      {{{"a-out", "z/up/.."}, {"z/up", ".."}}, "a-out", {"a-out"}},                // through one made after
      {{{"e/up", ".."}, {"m/n", "../p"}, {"p", "e/up/.."}}, "m/n", {"m/n", "p"}},  // two on the way
      {{{"f/up", ".."}, {"g", "f/up/.."}, {"h", "/abs"}}, "h", {"g"}},             // a later one refused
      {{{"x/top", "../y/up/lib/current"}, {"y/up", ".."}}, nullptr, {}},           // inside all the way
  };
  for (const Case& c : cases) {
    mojang.runtime_manifest = base;
    for (const auto& [path, target] : c.links) mojang.runtime_manifest["files"][path] = link(target);
    mojang.publish();
    fs::remove(runtime() / ".cubrel-ok");
    auto r = install();
    if (!c.named) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(testkit::slurp(runtime() / "x/top"), testkit::slurp(runtime() / "lib/libjli.so"));
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.named;
    EXPECT_EQ(r.error(), "Небезопасная ссылка \"" + std::string(c.named) + "\" в манифесте Java");
    for (const char* out : c.out) EXPECT_FALSE(fs::exists(fs::symlink_status(runtime() / out))) << out;
    EXPECT_FALSE(fs::exists(runtime() / ".cubrel-ok"));
  }
}

// A runtime taken from another launcher's folder is made of hard links to its files, and the
// mode step never changes them: a file whose mode is right is left alone (another account's
// file would refuse the change, and the stage with it), one whose mode must change becomes a
// private checked copy first. The twins here belong to another account where the test may
// give them one.
TEST_F(Install, RuntimeModesNeverChangeAnotherLaunchersFiles) {
  mojang.runtime_manifest["files"]["lib/libjli.so"]["executable"] = true;
  mojang.publish();
  ASSERT_TRUE(install().ok());
  const fs::path other = data / "official";
  fs::rename(mc(), other);
  settings.minecraft_dir = other.string();
  const fs::path twin_runtime = java::runtime_dir(other, "java-runtime-delta");
  const fs::path right = twin_runtime / "bin/java", wrong = twin_runtime / "lib/libjli.so";
  fs::permissions(wrong, fs::perms(0644));
  constexpr uid_t kOtherAccount = 65534;
  const bool foreign = ::chown(right.c_str(), kOtherAccount, kOtherAccount) == 0 &&
                       ::chown(wrong.c_str(), kOtherAccount, kOtherAccount) == 0;
  auto r = on_thread([&] {
    if (foreign) EXPECT_TRUE(drop_file_owner_capability());
    return java::install_minecraft(data.path(), mojang.lock(), settings, reporter, false);
  });
  ASSERT_TRUE(r.ok()) << r.error();
  struct stat own_right{}, own_wrong{}, twin_right{}, twin_wrong{};
  ASSERT_EQ(::stat((runtime() / "bin/java").c_str(), &own_right), 0);
  ASSERT_EQ(::stat((runtime() / "lib/libjli.so").c_str(), &own_wrong), 0);
  ASSERT_EQ(::stat(right.c_str(), &twin_right), 0);
  ASSERT_EQ(::stat(wrong.c_str(), &twin_wrong), 0);
  EXPECT_EQ(twin_right.st_mode & 07777, 0755u);
  EXPECT_EQ(twin_wrong.st_mode & 07777, 0644u);
  EXPECT_EQ(own_right.st_ino, twin_right.st_ino);  // left alone: still the shared file
  EXPECT_NE(own_wrong.st_ino, twin_wrong.st_ino);
  EXPECT_EQ(own_wrong.st_mode & 07777, 0755u);
  EXPECT_EQ(own_wrong.st_nlink, 1u);
  EXPECT_EQ(testkit::slurp(runtime() / "lib/libjli.so"), testkit::slurp(wrong));
  EXPECT_FALSE(fs::exists(util::partial_path(runtime() / "lib/libjli.so")));
}

TEST_F(Install, EmptyRuntimeManifestHasNoJava) {
  mojang.runtime_manifest["files"] = Json::object();
  mojang.publish();
  auto r = install();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "После установки Java в " + runtime().string() + " нет bin/java");
}

// Every Mojang document an installation reads stops at its cap of decoded bytes, whether
// its answer claims a petabyte or is a small gzip body that inflates far past it: the size
// its parent names (the runtime manifest's in the list, the asset index's in the version
// file, which the downloader holds it to), else 16 MiB. The error names the document's
// address. A document within its cap passes whatever its coding on the wire.
TEST_F(Install, DocumentsStopAtTheirCaps) {
  const auto zeros = [](std::uint64_t, char* out, size_t n) { std::fill(out, out + n, '\0'); };
  const Reply endless = Reply::generated(1000000000000000, zeros).truncated(64 << 20);
  const Reply bomb = Reply::bytes(testkit::gzip_of_zeros(64 << 20)).header("Content-Encoding", "gzip");
  const std::string manifest_size = std::to_string(mojang.runtime_manifest.dump().size());
  const std::string index_path = mojang.version_file["assetIndex"]["url"].get<std::string>().substr(mojang.base_url().size());
  const std::string list_path = mojang::runtime_list_url(mojang.endpoints()).substr(mojang.base_url().size());
  struct Case {
    std::string path;
    Reply reply;
    std::string error;  // after "<url>: "
  };
  const Case cases[] = {
      {mojang.version_file_path(), endless, "ответ больше 16777216 байт"},
      {list_path, bomb, "ответ больше 16777216 байт"},
      {mojang.runtime_manifest_path(), bomb, "ответ больше " + manifest_size + " байт"},
      {index_path, endless, "размер "},
  };
  for (const Case& c : cases) {
    mojang.fail_next(c.path, {c.reply, c.reply, c.reply});
    // The manifest of the last case arrives gzip-coded: once decoded, exactly its named size.
    if (c.path == index_path)
      mojang.fail_next(mojang.runtime_manifest_path(),
                       {Reply::bytes(testkit::gzip_of(mojang.body(mojang.runtime_manifest_path())))
                            .header("Content-Encoding", "gzip")});
    auto r = install();
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_TRUE(r.error().starts_with(mojang.base_url() + c.path + ": " + c.error)) << r.error();
    EXPECT_EQ(mojang.service().request_count(c.path), 3u) << c.path;
    mojang.service().clear_log();
  }
  auto r = install();
  ASSERT_TRUE(r.ok()) << r.error();
}

// The install that InstallInterrupted kills, in a process of its own (see support/child_step.h):
// it does its work only when started by that case.
mojang::InstallOptions interrupted_settings(const fs::path& data, const std::string& mojang_url) {
  mojang::InstallOptions settings;
  settings.minecraft_dir = (data / "none").string();
  settings.download_jobs = 2;
  settings.endpoints = mojang::Endpoints::at(mojang_url);
  return settings;
}

TEST(InstallInterruptedChild, FirstRun) {
  const char* data = std::getenv("CUBREL_INSTALL_STEP_DATA");
  if (!data) GTEST_SKIP() << "started by InstallInterrupted only";
  auto lock = versions::read_lock_file(std::getenv("CUBREL_INSTALL_STEP_LOCK"));
  ASSERT_TRUE(lock.ok()) << lock.error();
  testkit::RecordingReporter r;
  (void)java::install_minecraft(data, *lock, interrupted_settings(data, std::getenv("CUBREL_INSTALL_STEP_MOJANG")), r,
                                false);
}

// A launcher killed in the middle of an install leaves only verified files and ".partial"
// leftovers; the next run completes the installation.
TEST(InstallInterrupted, SigkillThenSecondRunCompletes) {
  testkit::MojangShape shape;
  shape.assets = 60;
  shape.latency = 30ms;
  testkit::FakeMojang mojang(shape);
  testkit::TempDir data;
  testkit::TempDir scratch;
  mojang.write_lock(scratch / "lock.json");
  const auto child = testkit::start_child_step("InstallInterruptedChild.FirstRun",
                                               {{"CUBREL_INSTALL_STEP_DATA", data.path().string()},
                                                {"CUBREL_INSTALL_STEP_LOCK", (scratch / "lock.json").string()},
                                                {"CUBREL_INSTALL_STEP_MOJANG", mojang.base_url()}});
  ASSERT_TRUE(child);
  const fs::path objects = versions::own_minecraft_dir(data.path()) / "assets/objects";
  // The objects in their final places (not ".partial"), each checked against its name.
  const auto placed = [&objects](bool check) {
    int count = 0;
    std::error_code walk_error;
    for (const auto& entry : fs::recursive_directory_iterator(objects, walk_error)) {
      if (!entry.is_regular_file() || entry.path().extension() == ".partial") continue;
      if (check) EXPECT_EQ(util::sha1_file(entry.path()), entry.path().filename().string());
      ++count;
    }
    return count;
  };
  // Killed once the first objects are in place, while the others are still on their way.
  for (int i = 0; i < 12000 && placed(false) == 0 && !child->try_wait(); ++i) std::this_thread::sleep_for(10ms);
  child->kill();
  const util::ExitStatus status = child->wait();
  ASSERT_EQ(status.signal, SIGKILL) << "the first run ended by itself, code " << status.code.value_or(-1);
  EXPECT_GT(placed(true), 0) << "no object was in place before the kill";
  testkit::RecordingReporter second;
  const auto lock = mojang.lock();
  const auto settings = interrupted_settings(data.path(), mojang.base_url());
  auto r = on_thread([&] { return java::install_minecraft(data.path(), lock, settings, second, false); });
  ASSERT_TRUE(r.ok()) << r.error();
  for (const auto& p : mojang.object_paths())
    EXPECT_TRUE(fs::exists(versions::own_minecraft_dir(data.path()) / ("assets/objects" + p)));
}

}  // namespace
