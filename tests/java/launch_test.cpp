/*
 * Tests the Java game command built from a real version-file fixture: the fixed argument order,
 * the class path filtered by OS rules, quick-play and fullscreen arguments, the rule evaluator and
 * the offline identifier. It also checks the error texts for broken version files and unsafe
 * paths, and ends with a real start through a stub game binary that records its arguments and
 * environment. The JavaLaunch fixture holds a temporary data folder, the launcher's own game
 * folder under it and the parsed version file. Its command() calls java_command with a fixed
 * runtime path, so the argv it returns can be compared with what launch_java passes to the started
 * process.
 */
#include "java/launch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

#include "support/stub_game.h"
#include "support/temp_dir.h"
#include "support/test_threads.h"
#include "util/read_file.h"
#include "versions/paths.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using util::Json;
using Args = std::vector<std::string>;

namespace {

// Every JavaLaunch test starts from this parsed fixture; tests copy and edit it to build broken
// versions.
Json real_version_file() {
  auto text = util::read_file(fs::path(CUBREL_FIXTURES_DIR) / "mojang" / "1.21.1.json");
  EXPECT_TRUE(text.ok());
  return Json::parse(*text);
}

// extra_args and render_distance are set so the tests can show that neither reaches the Java
// command line.
game::GameOptions player() {
  game::GameOptions s;
  s.nickname = "Steve_1";
  s.extra_args = "--ignored";
  s.render_distance = 12;
  return s;
}

// Empty pieces are kept, so "a::b" gives {"a", "", "b"} and a trailing separator gives a trailing
// empty piece; the tests use it to split the class path on ':'.
std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t next; (next = text.find(by, at)) != std::string::npos; at = next + 1) out.push_back(text.substr(at, next - at));
  out.push_back(text.substr(at));
  return out;
}

struct JavaLaunch : ::testing::Test {
  testkit::TempDir data;
  fs::path mc = versions::own_minecraft_dir(data.path());
  Json version = real_version_file();

  util::Result<java::JavaCommand> command(const game::GameOptions& s = player(),
                                          std::optional<game::QuickPlay> quick = std::nullopt) {
    return java::java_command(version, "/rt/bin/java", data.path(), s, quick);
  }
};

}  // namespace

TEST_F(JavaLaunch, CommandLineOfTheRealVersionFile) {
  auto cmd = command();
  ASSERT_TRUE(cmd.ok()) << cmd.error();
  EXPECT_EQ(cmd->cwd, versions::java_game_dir(data.path()));
  const std::string natives = (mc / "versions" / "1.21.1" / "natives").string();
  ASSERT_GT(cmd->argv.size(), 12u);
  // The class path sits at index 11, right after "-cp" at index 10, and is checked entry by entry
  // below.
  const std::string cp = cmd->argv[11];
  // The uuid is offline_uuid("Steve_1") as RulesAndTheOfflineIdentifier shows, the client id and
  // xuid are empty arguments, and width and height take 1280 and 720 when the options leave them
  // unset.
  Args expected = {"/rt/bin/java", "-Xms256M", "-Xmx2G", "-Dfile.encoding=UTF-8",
                   "-Djava.library.path=" + natives, "-Djna.tmpdir=" + natives,
                   "-Dorg.lwjgl.system.SharedLibraryExtractPath=" + natives, "-Dio.netty.native.workdir=" + natives,
                   "-Dminecraft.launcher.brand=Cubrel", "-Dminecraft.launcher.version=0.6.10", "-cp", cp,
                   "net.minecraft.client.main.Main",
                   "--username", "Steve_1", "--version", "1.21.1",
                   "--gameDir", versions::java_game_dir(data.path()).string(), "--assetsDir", (mc / "assets").string(),
                   "--assetIndex", "17", "--uuid", "b2c1a01bbc5443507f2c0ea82d66118e", "--accessToken", "0",
                   "--clientId", "", "--xuid", "", "--userType", "legacy", "--versionType", "release",
                   "--width", "1280", "--height", "720"};
  EXPECT_EQ(cmd->argv, expected);

  // The class path: the libraries this system takes, in file order, then the client jar.
  const auto entries = split(cp, ':');
  const std::string libs = (mc / "libraries").string() + "/";
  // 56 library jars plus the client jar, which always comes last.
  ASSERT_EQ(entries.size(), 57u);
  EXPECT_EQ(entries[0], libs + "com/github/oshi/oshi-core/6.4.10/oshi-core-6.4.10.jar");  // objc bridge is macOS only
  EXPECT_EQ(entries[54], libs + "org/lz4/lz4-java/1.8.0/lz4-java-1.8.0.jar");
  EXPECT_EQ(entries[56], versions::java_client_jar(data.path()).string());
  auto at = [&](const std::string& jar) { return std::find(entries.begin(), entries.end(), libs + jar) - entries.begin(); };
  // Within the class path, a library's main jar precedes its natives jar, following the version
  // file's order.
  EXPECT_LT(at("org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar"), at("org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar"));
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [](auto& e) { return e.find("natives-linux") != e.npos; }), 8);
  // No entry for another system survives the rules filter.
  for (const std::string& e : entries) {
    EXPECT_EQ(e.find("macos"), std::string::npos) << e;
    EXPECT_EQ(e.find("windows"), std::string::npos) << e;
  }
}

TEST_F(JavaLaunch, QuickPlayFullscreenAndWhatJavaIgnores) {
  game::GameOptions s = player();
  s.fullscreen = true;
  s.width = 1920;
  s.height = 1080;
  auto world = command(s, game::QuickPlay{game::QuickPlay::Kind::World, "Мир 1"});
  ASSERT_TRUE(world.ok()) << world.error();
  // Fullscreen adds "--fullscreen" after the quick-play pair, so the last seven arguments hold the
  // size, the world and the flag.
  Args tail(world->argv.end() - 7, world->argv.end());
  EXPECT_EQ(tail, (Args{"--width", "1920", "--height", "1080", "--quickPlaySingleplayer", "Мир 1", "--fullscreen"}));

  auto server = command(player(), game::QuickPlay{game::QuickPlay::Kind::Server, "play.example:25565"});
  ASSERT_TRUE(server.ok());
  EXPECT_EQ(Args(server->argv.end() - 2, server->argv.end()), (Args{"--quickPlayMultiplayer", "play.example:25565"}));
  // None of these appear when the options ask for neither demo mode nor fullscreen, and the
  // options' extra arguments and render distance never do.
  for (const std::string& arg : server->argv) {
    for (const char* absent : {"-XstartOnFirstThread", "--demo", "--quickPlayPath", "--quickPlayRealms", "--ignored",
                               "--render-distance", "--fullscreen", "-Xss1M"})
      EXPECT_NE(arg, absent);
  }

  // A world name that is absolute or climbs out of its folder is refused with the same unsafe-path
  // error used for the version file.
  for (const char* unsafe : {"/etc", "../other", "a/../../b"}) {
    auto refused = command(player(), game::QuickPlay{game::QuickPlay::Kind::World, unsafe});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Небезопасный путь \"" + std::string(unsafe) + "\" в манифесте");
  }
}

TEST(JavaRules, RulesAndTheOfflineIdentifier) {
  java::Features f;
  auto rules = [](const char* text) { return Json::parse(text); };
  // An empty rule list allows. A rule for another os name or arch does not, and a later disallow
  // for this system overrides an earlier allow.
  EXPECT_TRUE(java::rules_allow(Json::array(), f));
  EXPECT_FALSE(java::rules_allow(rules(R"([{"action":"allow","os":{"name":"osx"}}])"), f));
  EXPECT_TRUE(java::rules_allow(rules(R"([{"action":"allow","os":{"name":"linux"}}])"), f));
  EXPECT_FALSE(java::rules_allow(rules(R"([{"action":"allow"},{"action":"disallow","os":{"name":"linux"}}])"), f));
  EXPECT_FALSE(java::rules_allow(rules(R"([{"action":"allow","os":{"arch":"x86"}}])"), f));
  // A default Features allows a rule asking for has_custom_resolution but not one asking for
  // is_demo_user.
  EXPECT_TRUE(java::rules_allow(rules(R"([{"action":"allow","features":{"has_custom_resolution":true}}])"), f));
  EXPECT_FALSE(java::rules_allow(rules(R"([{"action":"allow","features":{"is_demo_user":true}}])"), f));
  f.is_quick_play_multiplayer = true;
  EXPECT_TRUE(java::rules_allow(rules(R"([{"action":"allow","features":{"is_quick_play_multiplayer":true}}])"), f));

  EXPECT_EQ(java::offline_uuid("Steve_1"), "b2c1a01bbc5443507f2c0ea82d66118e");
  // The identifier ignores the case of the name.
  EXPECT_EQ(java::offline_uuid("STEVE_1"), java::offline_uuid("steve_1"));
  EXPECT_NE(java::offline_uuid("Alex"), java::offline_uuid("Steve_1"));
}

TEST_F(JavaLaunch, BrokenVersionFilesAndPaths) {
  Json no_libraries = version;
  no_libraries.erase("libraries");
  EXPECT_EQ(java::java_command(no_libraries, "/j", data.path(), player(), {}).error(), "Нет библиотек Minecraft");
  Json no_index = version;
  no_index["assetIndex"].erase("id");
  EXPECT_EQ(java::java_command(no_index, "/j", data.path(), player(), {}).error(), "Нет индекса ресурсов");
  Json unsafe = version;
  unsafe["libraries"][1]["downloads"]["artifact"]["path"] = "../../escape.jar";
  EXPECT_EQ(java::java_command(unsafe, "/j", data.path(), player(), {}).error(),
            "Небезопасный путь \"../../escape.jar\" в манифесте");
  // A data folder containing ':' is refused, since ':' separates the class-path entries.
  EXPECT_EQ(java::java_command(version, "/j", data / "a:b", player(), {}).error(),
            "path segment contains separator `:`");
}

TEST_F(JavaLaunch, StartsTheInstalledRuntimeInTheGameDirectory) {
  // Nothing installed: the version file's read error alone.
  auto missing = java::launch_java(data.path(), player(), std::nullopt, {}, {}, testkit::test_threads());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), std::strerror(ENOENT));

  // Installs the version file, a stub binary as the runtime's java, and the ready marker that
  // names the runtime's home.
  testkit::write_file(mc / "versions" / "1.21.1" / "1.21.1.json", version.dump());
  const fs::path home = data / "runtime";
  fs::create_directories(home / "bin");
  fs::copy_file(testkit::stub_game_path(), home / "bin" / "java");
  testkit::write_file(versions::java_ready_marker_path(data.path()), Json{{"java_home", home.string()}}.dump());
  const fs::path game = versions::java_game_dir(data.path());
  // The control file tells the stub where to record its arguments and environment, what line to
  // print and which code to exit with.
  testkit::write_stub_control(game / "stub-game-control.txt",
                              {"record=" + (data / "record.txt").string(), "out=hello", "exit=0"});

  std::mutex mutex;
  std::vector<std::string> lines;
  std::optional<std::optional<int>> ended;
  auto started = java::launch_java(
      data.path(), player(), game::QuickPlay{game::QuickPlay::Kind::Server, "a.example"},
      [&](std::string_view line) {
        std::lock_guard lock(mutex);
        lines.emplace_back(line);
      },
      [&](std::optional<int> code, std::optional<std::string>) {
        std::lock_guard lock(mutex);
        ended = code;
      },
      testkit::test_threads());
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_TRUE(fs::is_directory(mc / "versions" / "1.21.1" / "natives"));  // the folder the arguments name
  (*started)->mark_started();
  // Waits up to 400 × 25 ms, ten seconds, for the end callback.
  for (int i = 0; i < 400; ++i) {
    {
      std::lock_guard lock(mutex);
      if (ended) break;
    }
    std::this_thread::sleep_for(25ms);
  }
  std::lock_guard lock(mutex);
  ASSERT_TRUE(ended);
  EXPECT_EQ(*ended, 0);
  // The launch announcement comes first, followed by the stub's own output.
  EXPECT_EQ(lines, (Args{"Запуск Minecraft Java 1.21.1 · Java 21", "hello"}));
  auto record = testkit::read_stub_record(data / "record.txt");
  auto expected = command(player(), game::QuickPlay{game::QuickPlay::Kind::Server, "a.example"});
  ASSERT_TRUE(expected.ok());
  // The record holds the arguments without the program path, so it is compared from argv[1].
  EXPECT_EQ(record.args, Args(expected->argv.begin() + 1, expected->argv.end()));
  EXPECT_EQ(record.env.count("PATH"), 1u);  // the launcher's environment, unchanged
}
