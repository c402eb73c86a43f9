/*
 * Checks how a Horizon client is launched: free-text extra arguments are split into words, the
 * client's argument list and environment are built from the game options, an optional research
 * lock and an offline look, and a stub client copied into the build folder is then started. The
 * launch test asks horizon_arguments for the expected list again, so the builders and the started
 * program must agree. Process environment variables are set only around the launch call.
 */
#include "horizon/launch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "support/stub_game.h"
#include "support/temp_dir.h"
#include "support/test_threads.h"
#include "versions/paths.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Words = std::vector<std::string>;

TEST(HorizonLaunch, SplitsExtraArguments) {
  // Runs of ordinary or multibyte whitespace give no words. Quotes join neighbouring text into one
  // word, and an empty pair gives an empty word. An unclosed quote runs to the end of the text. A
  // backslash stays as a literal character and does not escape the space after it.
  const std::vector<std::pair<std::string, Words>> cases = {
      {"", {}},
      {" \t \xc2\xa0\xe3\x80\x80 ", {}},
      {"-a  -b\n-c", {"-a", "-b", "-c"}},
      {"a\"b c\"d", {"ab cd"}},
      {"'say \"hi\"'", {"say \"hi\""}},
      {"\"\" x", {"", "x"}},
      {"--name \"never closed", {"--name", "never closed"}},
      {"a\xe2\x80\x83" "b", {"a", "b"}},  // em space separates
      {"back\\ slash", {"back\\", "slash"}},
  };
  // Printing the input names the case that failed.
  for (const auto& [text, words] : cases) EXPECT_EQ(horizon::split_extra_args(text), words) << text;
}

TEST(HorizonLaunch, ArgumentsAndEnvironment) {
  testkit::TempDir data;
  game::GameOptions s;
  s.width = 1600;
  s.height = 900;
  // Zero leaves out --render-distance altogether.
  s.render_distance = 0;
  s.extra_args = "--flag 'two words'";
  const std::string game = versions::horizon_game_dir(data.path()).string();
  // The game directory is passed both as --game-dir and as --home.
  const std::string build = versions::version_dir(data.path(), "h-1").string();
  // No research lock: the default resources; no nickname, no render distance.
  EXPECT_EQ(horizon::horizon_arguments(data.path(), "h-1", s, std::nullopt),
            (Words{"--resources", build + "/.local/horizon-client/26.3", "--game-dir", game, "--home", game, "--width",
                   "1600", "--height", "900", "--flag", "two words"}));

  // With a lock present, the resources folder follows the lock's version, here 27.1 instead of
  // 26.3.
  testkit::write_file(data / "versions/h-1/research-lock.json",
                      R"({"minecraft":{"version":"27.1","manifest_sha1":")" + std::string(40, 'a') +
                          R"(","client_sha1":")" + std::string(40, 'b') + R"(","server_sha1":")" +
                          std::string(40, 'c') + R"(","java_major":25}})");
  s.fullscreen = true;
  s.nickname = "Игрок";
  s.render_distance = 12;
  s.extra_args = "";
  // The order is: size, fullscreen, name, render distance, then quick play, with the world path
  // passed exactly as given. An empty extra_args adds nothing.
  EXPECT_EQ(horizon::horizon_arguments(data.path(), "h-1", s, game::QuickPlay{game::QuickPlay::Kind::World, "../any"}),
            (Words{"--resources", build + "/.local/horizon-client/27.1", "--game-dir", game, "--home", game, "--width",
                   "1600", "--height", "900", "--fullscreen", "--name", "Игрок", "--render-distance", "12",
                   "--quickPlaySingleplayer", "../any"}));

  // HORIZON_LAUNCHER_EXE is removed from the environment, and HORIZON_HOME is replaced by the game
  // directory.
  std::map<std::string, std::string> base = {{"PATH", "/bin"}, {"HORIZON_LAUNCHER_EXE", "/x"}, {"HORIZON_HOME", "/old"}};
  auto env = horizon::horizon_environment(base, "/g", {});
  EXPECT_EQ(env, (std::map<std::string, std::string>{{"HORIZON_HOME", "/g"}, {"PATH", "/bin"}}));
  // Without a skin, the model is dropped as well, while the cape is still set on its own.
  env = horizon::horizon_environment(base, "/g", {std::nullopt, "slim", fs::path("/p/cape.png")});
  EXPECT_EQ(env.count("HORIZON_OFFLINE_SKIN"), 0u);
  EXPECT_EQ(env.count("HORIZON_OFFLINE_SKIN_MODEL"), 0u);
  EXPECT_EQ(env["HORIZON_OFFLINE_CAPE"], "/p/cape.png");
  env = horizon::horizon_environment(base, "/g", {fs::path("/p/skin.png"), "slim", std::nullopt});
  EXPECT_EQ(env["HORIZON_OFFLINE_SKIN"], "/p/skin.png");
  EXPECT_EQ(env["HORIZON_OFFLINE_SKIN_MODEL"], "slim");
  EXPECT_EQ(env.count("HORIZON_OFFLINE_CAPE"), 0u);
}

TEST(HorizonLaunch, StartsTheBuildsClientFromAStubBuildFolder) {
  testkit::TempDir data;
  game::GameOptions s;
  s.nickname = "Steve";
  std::vector<std::string> lines;
  std::mutex mutex;
  auto on_line = [&](std::string_view line) {
    std::lock_guard lock(mutex);
    lines.emplace_back(line);
  };

  // No client program: the start line is sent, then the start fails.
  auto failed = horizon::launch_horizon(data.path(), "h-1", s, std::nullopt, {}, on_line, {}, testkit::test_threads());
  // The start line is sent before the start is tried, so a missing client still yields exactly one
  // line along with the ENOENT error.
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), std::string("Не запустить игру: ") + std::strerror(ENOENT));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("Запуск: horizon-client --resources ", 0), 0u);
  lines.clear();

  const fs::path client = versions::horizon_client_path(data.path(), "h-1");
  fs::create_directories(client.parent_path());
  fs::copy_file(testkit::stub_game_path(), client);
  // The stub records its arguments and environment, prints "ready" and exits with 0.
  testkit::write_stub_control(data / "control.txt", {"record=" + (data / "record.txt").string(), "out=ready", "exit=0"});
  ::setenv("STUB_GAME_CONTROL", (data / "control.txt").c_str(), 1);
  ::setenv("HORIZON_LAUNCHER_EXE", "/launcher/itself", 1);
  testkit::write_file(data / "profile/skin.png", "png");

  std::atomic<bool> ended{false};
  game::OfflineLook look{data / "profile/skin.png", "classic", std::nullopt};
  auto started = horizon::launch_horizon(data.path(), "h-1", s, game::QuickPlay{game::QuickPlay::Kind::Server, "a.b:1"},
                                         look, on_line, [&](std::optional<int>, std::optional<std::string>) { ended = true; },
                                         testkit::test_threads());
  ::unsetenv("STUB_GAME_CONTROL");
  ::unsetenv("HORIZON_LAUNCHER_EXE");
  // The variables are removed before this assert, so a failed launch does not carry them into
  // later tests.
  ASSERT_TRUE(started.ok()) << started.error();
  (*started)->mark_started();
  // Waits at most 400 × 25 ms = 10 s for the end callback.
  for (int i = 0; i < 400 && !ended; ++i) std::this_thread::sleep_for(25ms);
  ASSERT_TRUE(ended);

  const Words args = horizon::horizon_arguments(data.path(), "h-1", s, game::QuickPlay{game::QuickPlay::Kind::Server, "a.b:1"});
  auto record = testkit::read_stub_record(data / "record.txt");
  EXPECT_EQ(record.args, args);
  EXPECT_EQ(record.env["HORIZON_HOME"], versions::horizon_game_dir(data.path()).string());
  EXPECT_EQ(record.env["HORIZON_OFFLINE_SKIN"], (data / "profile/skin.png").string());
  EXPECT_EQ(record.env["HORIZON_OFFLINE_SKIN_MODEL"], "classic");
  // The launcher's own variable, set in this process, does not reach the game.
  EXPECT_EQ(record.env.count("HORIZON_LAUNCHER_EXE"), 0u);
  EXPECT_EQ(record.env.count("HORIZON_OFFLINE_CAPE"), 0u);
  std::string joined;
  // Joins the words with single spaces, which rebuilds the text after "Запуск: horizon-client ".
  for (const std::string& a : args) joined += (joined.empty() ? "" : " ") + a;
  // The on_line callback may still hold the mutex, so lines is read under the same lock.
  std::lock_guard lock(mutex);
  EXPECT_EQ(lines, (Words{"Запуск: horizon-client " + joined, "ready"}));
}
