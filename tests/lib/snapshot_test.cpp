#include "lib/snapshot.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <future>
#include <map>

#include "lib/game_client.h"
#include "lib/game_dirs.h"
#include "lib/setup.h"
#include "lib/worlds.h"
#include "support/fake_service.h"
#include "support/recording_shell.h"
#include "support/router_call.h"
#include "support/temp_dir.h"
#include "support/test_env.h"
#include "util/unique_fd.h"
#include "versions/installed.h"
#include "versions/paths.h"

namespace fs = std::filesystem;
using util::Json;

namespace {

brand::BrandServer catalogue_server(std::string id, std::string client, std::string address) {
  brand::BrandServer s;
  s.id = std::move(id);
  s.client = std::move(client);
  s.address = std::move(address);
  s.enabled = true;
  return s;
}

TEST(Snapshot, SideSelection) {
  brand::Brand b;
  b.servers = {catalogue_server("j", "java", "java.example"), catalogue_server("h", "horizon", "rust.example"),
               catalogue_server("cap", "Horizon", "cap.example")};
  struct Case {
    std::string id, address;
    bool horizon;
  };
  const Case cases[] = {
      {"h", "", true},           {"j", "rust.example", false}, {"none", "rust.example", true},
      {"none", "rust.example:25565", false}, {"cap", "", false}, {"", "", false},
  };
  testkit::TempDir data;
  lib::AppState state;
  for (const Case& c : cases) {
    lib::Settings s;
    s.selected_server_id = c.id;
    s.selected_server = c.address;
    EXPECT_EQ(lib::chosen_client(s, b).id(), c.horizon ? "horizon" : "java") << c.id << " " << c.address;
    // The folder of disk_usage, open_folder and the worlds is the one the snapshot names.
    const fs::path game = c.horizon ? data / "game" : data / "game-java-1.21.1";
    EXPECT_EQ(lib::current_game_dir_for(data.path(), s, b), game) << c.id << " " << c.address;
    EXPECT_EQ(lib::build_snapshot(state, data.path(), s, b)["game_dir"], game.string()) << c.id << " " << c.address;
  }
}

TEST(Snapshot, BothSides) {
  testkit::TempDir data;
  lib::AppState state;
  brand::Brand b;
  b.servers = {catalogue_server("h", "horizon", "rust.example")};
  lib::Settings s;
  s.nickname = "Stored";
  s.selected_server_id = "j";
  Json java = lib::build_snapshot(state, data.path(), s, b);
  EXPECT_EQ(java["versions"], Json::array());
  EXPECT_EQ(java["current"], nullptr);
  EXPECT_EQ(java["ready"], false);
  EXPECT_EQ(java["settings"]["nickname"], "Stored");
  EXPECT_EQ(java["app_version"], "0.6.10");
  EXPECT_EQ(java["data_dir"], data.path().string());

  s.selected_server_id = "h";
  s.selected_version = "unlisted";
  Json empty = lib::build_snapshot(state, data.path(), s, b);
  EXPECT_EQ(empty["game_dir"], (data / "game").string());
  EXPECT_EQ(empty["current"], nullptr);
  ASSERT_TRUE(versions::write_installed_list(data.path(), {{"old", "Old", "", "26.3", 1}, {"new", "New", "", "26.3", 2}}).ok());
  for (const char* tag : {"old", "new"}) testkit::write_file(versions::horizon_client_path(data.path(), tag), "");
  Json listed = lib::build_snapshot(state, data.path(), s, b);
  EXPECT_EQ(listed["current"]["tag"], "new");  // not listed: the newest
  EXPECT_EQ(listed["versions"].size(), 2u);
  EXPECT_EQ(listed["ready"], false);  // no preparation program
  EXPECT_EQ(listed["current"].dump(),
            R"({"tag":"new","label":"New","source_sha256":"","minecraft":"26.3","installed_at":2})");
}

// The settings are the ones of the moment of asking: read before the current catalogue, which
// waits for the manifest (up to 12 s), not once it has come. The snapshot and the game folder
// of the open commands and the disk usage alike.
TEST(Snapshot, TakesTheSettingsBeforeWaitingForTheManifest) {
  const Json servers = Json::array({{{"id", "h"}, {"client", "horizon"}, {"address", "rust.example"}, {"enabled", true}},
                                    {{"id", "j"}, {"client", "java"}, {"address", "java.example"}, {"enabled", true}}});
  struct Reader {
    const char* what;
    std::function<Json(lib::App&)> read;
  };
  const Reader readers[] = {
      {"snapshot",
       [](lib::App& app) {
         lib::Router router(app);
         const lib::CommandResult r = testkit::call(router, "snapshot", Json::object());
         return r.ok() ? Json{(*r)["settings"]["nickname"], (*r)["game_dir"]} : Json(r.error());
       }},
      {"game folder",
       [](lib::App& app) { return Json{"Before", lib::fetch_current_game_dir(app.env()).string()}; }},
  };
  for (const Reader& reader : readers) {
    testkit::TempDir data;
    testkit::FakeService manifest;
    auto gate = std::make_shared<testkit::Gate>();
    manifest.route("GET", "/manifest", testkit::Reply::json({{"servers", servers}}).held(gate));
    auto catalogue = brand::read_brand({{"name", "Cubrel"}, {"servers", servers}, {"update_url", manifest.url("/manifest")}});
    ASSERT_TRUE(catalogue.ok()) << catalogue.error();
    testkit::RecordingShell shell;
    auto app = testkit::make_app(shell, data.path(), *catalogue);
    testkit::write_file(data / "settings.json", R"({"nickname":"Before","selected_server_id":"h"})");
    auto answer = std::async(std::launch::async, reader.read, std::ref(*app));
    ASSERT_TRUE(gate->wait_for_waiters(1)) << reader.what;
    testkit::write_file(data / "settings.json", R"({"nickname":"After","selected_server_id":"j"})");
    gate->open();
    EXPECT_EQ(answer.get(), (Json{"Before", (data / "game").string()})) << reader.what;
  }
}

void set_mtime(const fs::path& p, time_t t) {
  struct timeval tv[2] = {{t, 0}, {t, 0}};
  ::lutimes(p.c_str(), tv);
}

TEST(Worlds, ListingRules) {
  testkit::TempDir game;
  EXPECT_EQ(lib::list_worlds_in(game.path()), Json::array());
  const fs::path saves = game / "saves";
  testkit::write_file(saves / "plain-file", "x");
  fs::create_directories(saves / "no-level");
  testkit::write_file(saves / "older/level.dat", "lvl");
  set_mtime(saves / "older/level.dat", 1000);
  testkit::write_file(saves / "newer/level.dat", "lvl");
  set_mtime(saves / "newer/level.dat", 2000);
  testkit::write_file(saves / "newer/icon.png", std::string(262143, 'i'));
  testkit::write_file(saves / "big-icon/level.dat", "lvl");
  set_mtime(saves / "big-icon/level.dat", 500);
  testkit::write_file(saves / "big-icon/icon.png", std::string(262144, 'i'));
  // level.dat as a link to a regular file: listed, time from the target.
  testkit::write_file(game / "elsewhere/level.dat", "linked");
  set_mtime(game / "elsewhere/level.dat", 3000);
  fs::create_directories(saves / "linked");
  fs::create_symlink(game / "elsewhere/level.dat", saves / "linked/level.dat");

  Json worlds = lib::list_worlds_in(game.path());
  ASSERT_EQ(worlds.size(), 4u) << worlds.dump().substr(0, 300);
  EXPECT_EQ(worlds[0]["folder"], "linked");
  EXPECT_EQ(worlds[0]["last_played"], 3000);
  EXPECT_EQ(worlds[1]["folder"], "newer");
  EXPECT_EQ(worlds[1]["icon"].get<std::string>().rfind("data:image/png;base64,aWlp", 0), 0u);
  EXPECT_EQ(worlds[1]["size"], 3u + 262143u);
  EXPECT_EQ(worlds[2]["folder"], "older");
  EXPECT_EQ(worlds[2]["icon"], nullptr);
  EXPECT_EQ(worlds[3]["icon"], nullptr);  // exactly 256 KiB
  std::vector<std::string> keys;
  for (auto& [k, v] : worlds[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"folder", "last_played", "size", "icon"}));
  // A link adds only its own size.
  EXPECT_EQ(worlds[0]["size"], fs::read_symlink(saves / "linked/level.dat").string().size());
}

// A player's saves folder can hold anything under "icon.png": a pipe there would block the
// listing's worker for good, a link to a device would be read without end. Only a regular
// file is opened (without waiting), and only up to the icon limit.
TEST(Worlds, IconsThatAreNoRegularFileAreNeverOpened) {
  testkit::TempDir game;
  const fs::path saves = game / "saves";
  testkit::write_file(saves / "pipe/level.dat", "lvl");
  ASSERT_EQ(::mkfifo((saves / "pipe/icon.png").c_str(), 0600), 0);
  testkit::write_file(saves / "device/level.dat", "lvl");
  fs::create_symlink("/dev/null", saves / "device/icon.png");  // a device: /dev/zero's kind
  testkit::write_file(game / "elsewhere/icon.png", "png");
  testkit::write_file(saves / "linked/level.dat", "lvl");
  fs::create_symlink(game / "elsewhere/icon.png", saves / "linked/icon.png");

  auto listing = std::async(std::launch::async, [&] { return lib::list_worlds_in(game.path()); });
  if (listing.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // Let a reader stuck on the pipe go (a writer that closes at once), so the failure ends.
    ::close(::open((saves / "pipe/icon.png").c_str(), O_WRONLY));
    FAIL() << "the listing waited on the pipe";
  }
  std::map<std::string, Json> icons;
  for (const Json& world : listing.get()) icons[world["folder"].get<std::string>()] = world["icon"];
  EXPECT_EQ(icons, (std::map<std::string, Json>{
                       {"pipe", nullptr}, {"device", nullptr}, {"linked", "data:image/png;base64,cG5n"}}));
}

TEST(Worlds, DirSizeNeverFollowsLinks) {
  testkit::TempDir dir;
  testkit::write_file(dir / "a/b/file", "12345");
  fs::create_directory_symlink(dir.path(), dir / "a/loop");
  EXPECT_EQ(lib::dir_size(dir / "a"), 5u + (dir.path().string().size()));
  EXPECT_EQ(lib::dir_size(dir / "missing"), 0u);
}

// `levels` folders named "d", one in the other, below `at`: more than a path can name at once,
// so they are made (and removed) beneath each other's descriptors.
void nest(const fs::path& at, int levels) {
  util::UniqueFd fd(::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (int i = 0; i < levels && fd; ++i) {
    ASSERT_EQ(::mkdirat(fd.get(), "d", 0755), 0) << i;
    fd = util::UniqueFd(::openat(fd.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  ASSERT_TRUE(fd);
}

// Cuts a deep nest into pieces short enough to be removed by path, moved up to `at`.
void cut_nest(const fs::path& at) {
  constexpr int kPiece = 500;
  util::UniqueFd top(::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  util::UniqueFd fd(::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (int cut = 0; fd;) {
    int depth = 0;
    while (depth < kPiece) {
      util::UniqueFd next(::openat(fd.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!next) return;
      if (++depth < kPiece) fd = std::move(next);
    }
    const std::string name = "cut" + std::to_string(cut++);
    ASSERT_EQ(::renameat(fd.get(), "d", top.get(), name.c_str()), 0);
    fd = util::UniqueFd(::openat(top.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
}

// A world nested deeper than any game makes (2,500 folders) is measured with a few open
// folders at a time, down to 64 levels: below that its size is unknown, not a smaller number.
TEST(Worlds, ADeepWorldHasAnUnknownSize) {
  testkit::TempDir dir;
  const fs::path shallow = dir / "saves/shallow", deep = dir / "saves/deep";
  testkit::write_file(shallow / "level.dat", "lvl");
  testkit::write_file(deep / "level.dat", "lvl");
  nest(shallow, 64);
  std::string bottom = shallow.string();
  for (int i = 0; i < 64; ++i) bottom += "/d";
  testkit::write_file(bottom + "/x", "1234567");
  nest(deep, 2500);

  struct rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  const auto open_now = std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  struct rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(open_now + 80);  // more than 64 levels, far fewer than 2,500
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  const auto listed = lib::list_worlds_in(dir.path());
  ::setrlimit(RLIMIT_NOFILE, &saved);
  std::map<std::string, Json> sizes;
  for (const Json& world : listed) sizes[world["folder"].get<std::string>()] = world["size"];
  EXPECT_EQ(sizes, (std::map<std::string, Json>{{"shallow", 10u}, {"deep", nullptr}}));
  EXPECT_EQ(lib::disk_usage_in(dir / "data", dir / "saves")["game"], nullptr);
  cut_nest(deep);
}

}  // namespace
