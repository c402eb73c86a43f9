// The open commands: the folder table with its gate, the game-folder rule of open_file on
// resolved paths (links inside and out), the https rule, and the command table's wiring;
// the desktop opener is a recording stand-in.
#include "lib/open_commands.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "lib/router.h"
#include "platform/opener.h"
#include "support/recording_shell.h"
#include "support/temp_dir.h"
#include "support/test_env.h"

namespace fs = std::filesystem;
using util::Json;

namespace {

// What the commands handed to the desktop, in order.
struct RecordingOpener {
  // The mutex guards uris because a command can call the opener on a thread other than the test's;
  // the router tests wait on a future that the router's callback fulfils, and the test thread
  // reads the list with take.
  std::mutex mutex;
  std::vector<std::string> uris;
  // The returned function captures this, so the RecordingOpener must outlive every command still
  // holding it. Each call records the URI and always reports success.
  lib::Opener opener() {
    return [this](const std::string& uri) -> util::Status {
      std::lock_guard lock(mutex);
      uris.push_back(uri);
      return {};
    };
  }
  // Hands back everything recorded so far and leaves the list empty. A check inside a loop
  // therefore sees only the URIs of its own case.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(uris, {});
  }
};

// Expected URIs are built with the same file_uri encoding the commands use, so tests compare exact
// strings. file_uri refuses relative paths (see FileUri), so only absolute paths may be passed
// here.
std::string uri_of(const fs::path& p) { return platform::file_uri(p).value(); }

// Folds a status into one string, "ok" or the error text, so one EXPECT_EQ checks both success and
// the exact refusal message.
std::string outcome(const util::Status& s) { return s ? "ok" : s.error(); }

class OpenFolder : public ::testing::Test {
 protected:
  testkit::TempDir home;
  // Neither data nor game is created by the fixture. Tests check that the commands create them,
  // or, for refusals, that data still does not exist.
  fs::path data = home / "data";
  fs::path game = data / "game-java-1.21.1";
  RecordingOpener opened;
  // Counts calls of the game-folder callback. A test can then prove that an unknown name is
  // refused before the game folder is asked for.
  int game_dir_asks = 0;

  // Fresh places for each call: the data folder, a lazily asked game folder, and a source folder
  // resolved through game_source_dir from local_source. admin opens the server gate. With the
  // default empty local_source there is no candidate, so "source" falls back to data/game-source.
  lib::FolderPlaces places(bool admin, std::string local_source = "") {
    return {data, [this] { ++game_dir_asks; return game; },
            [this, local_source] { return lib::game_source_dir(local_source, std::nullopt, data); }, admin};
  }
};

// Each known name maps to one fixed folder under game or data. The command creates the folder when
// it is missing and hands exactly one file URI to the opener.
TEST_F(OpenFolder, EachNameOpensItsFolderCreatingIt) {
  struct Case {
    const char* which;
    fs::path folder;
  } cases[] = {
      {"game", game},
      {"logs", game / "logs"},
      {"saves", game / "saves"},
      {"screenshots", game / "screenshots"},
      {"crash", game / "crash-reports"},
      {"data", data},
      {"source", data / "game-source"},  // no candidate exists: the data directory's
      {"server", data / "server"},
      {"server_mods", data / "server/horizon-mods"},
      {"server_native_mods", data / "server/horizon-native-mods"},
      {"server_exports", data / "server-exports"},
  };
  // places(true) lets the four server names through the gate. Each case is followed by take, so
  // one case's URIs cannot count for the next.
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(lib::open_folder_in(places(true), c.which, opened.opener())), "ok") << c.which;
    EXPECT_TRUE(fs::is_directory(c.folder)) << c.which;
    EXPECT_EQ(opened.take(), std::vector<std::string>{uri_of(c.folder)}) << c.which;
  }
}

TEST_F(OpenFolder, UnknownNamesAndTheServerGateOpenAndCreateNothing) {
  // Names match exactly. A different case, a trailing space, the empty name, a path climbing out,
  // and the hyphenated "server-exports" (the table key is server_exports) are all unknown.
  for (const char* which : {"Game", "game ", "", "../data", "server-exports"}) {
    EXPECT_EQ(outcome(lib::open_folder_in(places(true), which, opened.opener())), "Неизвестная папка") << which;
  }
  EXPECT_EQ(game_dir_asks, 0);  // the catalogue is not asked for a name it does not know
  // With admin false the four server names are known but refused with the gate's own message
  // rather than the unknown-folder one.
  for (const char* which : {"server", "server_mods", "server_native_mods", "server_exports"}) {
    EXPECT_EQ(outcome(lib::open_folder_in(places(false), which, opened.opener())),
              "Панель сервера выключена в этой сборке")
        << which;
  }
  // Neither kind of refusal creates anything; even the data folder is still absent.
  EXPECT_FALSE(fs::exists(data));
  EXPECT_TRUE(opened.take().empty());
}

TEST_F(OpenFolder, SourceIsTheFirstCandidateThatIsAFolder) {
  fs::create_directories(home / "builds");
  testkit::write_file(home / "build.zip", "zip");
  // local_source names an existing directory, so that directory is opened as it is and no
  // data/game-source is made.
  EXPECT_EQ(outcome(lib::open_folder_in(places(false, (home / "builds").string()), "source", opened.opener())), "ok");
  EXPECT_EQ(opened.take(), std::vector<std::string>{uri_of(home / "builds")});
  // An archive is no folder: the data directory's "game-source" is made and opened.
  EXPECT_EQ(outcome(lib::open_folder_in(places(false, (home / "build.zip").string()), "source", opened.opener())), "ok");
  EXPECT_EQ(opened.take(), std::vector<std::string>{uri_of(data / "game-source")});
}

TEST_F(OpenFolder, CreationFailureAndOpenerFailureAreTheAnswer) {
  // A regular file sits where the game folder should be, so creating game/logs fails. That failure
  // is the answer, and the opener is never reached.
  testkit::write_file(game, "a file where the game folder should be");
  EXPECT_NE(outcome(lib::open_folder_in(places(false), "logs", opened.opener())), "ok");
  EXPECT_TRUE(opened.take().empty());
  // The folder is created first, then the opener's own error is returned unchanged as the
  // command's answer.
  const lib::Opener failing = [](const std::string&) -> util::Status { return util::error(util::ErrorKind::Failed, "Не удалось открыть"); };
  EXPECT_EQ(outcome(lib::open_folder_in(places(false), "data", failing)), "Не удалось открыть");
}

TEST(OpenFile, OnlyResolvedFilesOfTheGameFolderWithAllowedTypes) {
  testkit::TempDir home;
  const fs::path game = home / "game";
  // ".txt" counts as a name with no extension (std::filesystem gives it an empty extension), just
  // like "noext". The upper-case LOG, PNG and TXT names show the type check ignores case.
  for (const char* name : {"crash-reports/crash.txt", "logs/latest.LOG", "shot.PNG", "a.jpeg", "b.json", "c.jpg",
                           "NOTES.TXT", "run.sh", "noext", ".txt"}) {
    testkit::write_file(game / name, "x");
  }
  testkit::write_file(home / "outside.txt", "x");
  testkit::write_file(home / "elsewhere/inner.sh", "x");
  fs::create_symlink(home / "outside.txt", game / "escape.txt");       // inside, pointing out
  fs::create_symlink(game / "run.sh", game / "disguised.txt");         // .txt name, .sh target
  fs::create_symlink(game / "crash-reports/crash.txt", game / "report.sh");  // .sh name, .txt target
  fs::create_symlink(game, home / "game-link");                        // outside, pointing in
  fs::create_symlink(game / "crash-reports/crash.txt", home / "entry.log");
  fs::create_directories(game / "saves/v1.json");  // a folder and a pipe with allowed names
  // The FIFO has an allowed .log name but is no regular file, so it must be refused by type.
  // ASSERT stops the test, because the case table depends on this file existing.
  ASSERT_EQ(::mkfifo((game / "pipe.log").c_str(), 0600), 0);

  // Two different refusals. kOutside covers paths that do not resolve to something inside the game
  // folder: missing files, the folder itself, the empty path, and links leading out. kType covers
  // resolved targets whose kind or extension is refused.
  constexpr const char* kOutside = "Можно открыть только файлы из папки игры";
  constexpr const char* kType = "Этот тип файла открыть нельзя";
  struct Case {
    fs::path given;
    std::string answer;
    fs::path opened;  // what the desktop gets: the resolved file
  } cases[] = {
      {game / "crash-reports/crash.txt", "ok", game / "crash-reports/crash.txt"},
      {game / "logs/latest.LOG", "ok", game / "logs/latest.LOG"},
      {game / "NOTES.TXT", "ok", game / "NOTES.TXT"},
      {game / "shot.PNG", "ok", game / "shot.PNG"},
      {game / "a.jpeg", "ok", game / "a.jpeg"},
      {game / "b.json", "ok", game / "b.json"},
      {game / "logs/../c.jpg", "ok", game / "c.jpg"},
      {home / "game-link/NOTES.TXT", "ok", game / "NOTES.TXT"},
      {home / "entry.log", "ok", game / "crash-reports/crash.txt"},
      {game / "report.sh", "ok", game / "crash-reports/crash.txt"},
      {game / "disguised.txt", kType, {}},
      {game / "saves/v1.json", kType, {}},
      {game / "pipe.log", kType, {}},
      {game / "run.sh", kType, {}},
      {game / "noext", kType, {}},
      {game / ".txt", kType, {}},
      {game / "missing.txt", kOutside, {}},
      {game / "escape.txt", kOutside, {}},
      {home / "outside.txt", kOutside, {}},
      {game / "../outside.txt", kOutside, {}},
      {game, kOutside, {}},
      {"", kOutside, {}},
  };
  // A fresh opener for each case. The type is judged on the resolved target, not on the given
  // name: disguised.txt resolves to run.sh and is refused, while report.sh resolves to crash.txt
  // and opens. escape.txt gets the outside answer, so placement is decided before type.
  for (const Case& c : cases) {
    RecordingOpener opened;
    EXPECT_EQ(outcome(lib::open_file_in(game, c.given.string(), opened.opener())), c.answer) << c.given;
    // Refused cases carry an empty opened path, which means the opener must receive no URI at all.
    const std::vector<std::string> expected = c.opened.empty() ? std::vector<std::string>{}
                                                               : std::vector<std::string>{uri_of(c.opened)};
    EXPECT_EQ(opened.take(), expected) << c.given;
  }
  // A game folder reached through a link still counts, compared on resolved paths.
  RecordingOpener opened;
  // The game folder is given through home/game-link, which resolves to game, so b.json still
  // counts as inside it.
  EXPECT_EQ(outcome(lib::open_file_in(home / "game-link", (game / "b.json").string(), opened.opener())), "ok");
  // No game folder yet: nothing can lie inside it.
  EXPECT_EQ(outcome(lib::open_file_in(home / "none", (game / "b.json").string(), opened.opener())), kOutside);
}

TEST(OpenUrl, OnlyHttpsLinksReachTheDesktop) {
  RecordingOpener opened;
  for (const char* url : {"https://cubrel.ru", "https://discord.gg/cubrel?x=1 2"}) {
    EXPECT_EQ(outcome(lib::open_url_with(url, opened.opener())), "ok") << url;
  }
  EXPECT_EQ(opened.take(), (std::vector<std::string>{"https://cubrel.ru", "https://discord.gg/cubrel?x=1 2"}));
  // Each of these is refused: an upper-case scheme, a single slash, a leading space, other
  // schemes, a bare "https:" with nothing after it, and the empty string.
  for (const char* url : {"http://cubrel.ru", "HTTPS://cubrel.ru", "https:/cubrel.ru", " https://cubrel.ru",
                          "file:///etc/passwd", "javascript:alert(1)", "ftp://x", "https:", ""}) {
    EXPECT_EQ(outcome(lib::open_url_with(url, opened.opener())), "Открываются только https-ссылки") << url;
  }
  EXPECT_TRUE(opened.take().empty());
}

// Runs each command end to end: the name and JSON args go through the Router to the App built by
// make_env. That App holds the recording opener, so all three commands report into one list.
TEST(OpenCommands, ThroughTheCommandTable) {
  testkit::TempDir home;
  testkit::RecordingShell shell;
  RecordingOpener opened;
  lib::App app(shell, testkit::make_env(home / "data", {}, {}, opened.opener()));
  lib::Router router(app);
  // Blocks until the router's callback fulfils the promise. A success dumps the JSON value (these
  // commands give null); a failure gives the error text.
  auto call = [&](std::string_view name, Json args) {
    std::promise<lib::CommandResult> answer;
    EXPECT_TRUE(router.invoke(name, std::move(args), [&](lib::CommandResult r) { answer.set_value(std::move(r)); }));
    auto r = answer.get_future().get();
    return r.ok() ? r->dump() : r.error();
  };
  EXPECT_EQ(call("open_folder", {{"which", "screenshots"}}), "null");
  // In this app the game folder is data/game-java-1.21.1, and the screenshots folder inside it is
  // created on demand.
  EXPECT_TRUE(fs::is_directory(home / "data/game-java-1.21.1/screenshots"));
  testkit::write_file(home / "data/game-java-1.21.1/crash-reports/c.txt", "x");
  EXPECT_EQ(call("open_file", {{"path", (home / "data/game-java-1.21.1/crash-reports/c.txt").string()}}), "null");
  EXPECT_EQ(call("open_url", {{"url", "https://cubrel.ru"}}), "null");
  // URIs arrive in call order: the folder, then the file, then the link.
  EXPECT_EQ(opened.take(), (std::vector<std::string>{uri_of(home / "data/game-java-1.21.1/screenshots"),
                                                     uri_of(home / "data/game-java-1.21.1/crash-reports/c.txt"),
                                                     "https://cubrel.ru"}));
  // The server gate of this app refuses server folders with the same message open_folder_in gives
  // when admin is false.
  EXPECT_EQ(call("open_folder", {{"which", "server"}}), "Панель сервера выключена в этой сборке");
  // A missing required key is refused by the router with a message naming the key and the command.
  EXPECT_EQ(call("open_url", Json::object()),
            "invalid args `url` for command `open_url`: command open_url missing required key url");
}

TEST(FileUri, EncodesWhatAUriCannotHoldRaw) {
  // Each non-ASCII letter becomes its UTF-8 bytes in %XX form. The space becomes %20, '#' becomes
  // %23 and '%' becomes %25, while the slashes stay as they are.
  EXPECT_EQ(platform::file_uri("/tmp/Мир 1/#a%.txt").value(),
            "file:///tmp/%D0%9C%D0%B8%D1%80%201/%23a%25.txt");
  EXPECT_FALSE(platform::file_uri("relative/path").ok());
}

}  // namespace
