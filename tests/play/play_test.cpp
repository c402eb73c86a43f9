/*
 * Tests the play command and its launch task against fakes: server address syntax, the servers.dat
 * encoding read back by an NBT reader defined here, the ordered checks play makes before it admits
 * a launch, the launch's server re-check and update check, and full launches of a stub game
 * through the router. The Play fixture holds the state each test arranges (stored settings,
 * catalogue, chosen server, local port, update answer), and inputs() builds PlayInputs whose
 * callbacks read that state when called, so a change made after play_with is seen by the running
 * task. An admitted launch ends with a task-done event on the recording shell, which wait_done
 * takes one at a time.
 */
#include "lib/play.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "account/auth.h"
#include "account/fixture.h"
#include "game/game_process.h"
#include "lib/servers_dat.h"
#include "support/fake_mojang.h"
#include "support/recording_shell.h"
#include "support/stub_game.h"
#include "support/temp_dir.h"
#include "support/test_env.h"
#include "support/update_kit.h"
#include "versions/paths.h"
#include "util/read_file.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using util::Json;

namespace {

// Every catalogue server here is a Java 1.21.1 one. A server built with enabled false is left out
// of servers.dat, as the "Off" server at 904 shows.
brand::BrandServer catalogue_server(std::string id, std::string name, std::string address, bool enabled = true) {
  brand::BrandServer s;
  s.id = std::move(id);
  s.client = "java";
  s.version = "1.21.1";
  s.enabled = enabled;
  s.name = std::move(name);
  s.address = std::move(address);
  return s;
}

// --- A reader of the game's NBT, from the format's definition -------------------------

// Java's modified UTF-8 back to UTF-8 (C0 80 is U+0000, surrogate pairs join).
std::string from_modified_utf8(const std::string& in) {
  // The first pass turns each one-, two- or three-byte sequence into a 16-bit unit. Example: C0 80
  // gives ((0xC0 & 0x1F) << 6) | (0x80 & 0x3F) = 0, which is U+0000.
  std::vector<std::uint32_t> units;
  for (size_t i = 0; i < in.size();) {
    const auto b = static_cast<unsigned char>(in[i]);
    if (b < 0x80) {
      units.push_back(b);
      i += 1;
    } else if ((b & 0xe0) == 0xc0) {
      units.push_back(((b & 0x1fu) << 6) | (in[i + 1] & 0x3f));
      i += 2;
    } else {
      // Example: ED A0 BC gives 0xD000 | (0x20 << 6) | 0x3C = 0xD83C, a high surrogate; ED BE AE
      // gives 0xDFAE, a low surrogate.
      units.push_back(((b & 0x0fu) << 12) | ((in[i + 1] & 0x3fu) << 6) | (in[i + 2] & 0x3f));
      i += 3;
    }
  }
  std::string out;
  // Re-encodes one code point as standard UTF-8 of one to four bytes, choosing the length by the
  // range the code point falls in.
  auto put = [&](std::uint32_t cp) {
    if (cp < 0x80) out += static_cast<char>(cp);
    else if (cp < 0x800) out += {static_cast<char>(0xc0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3f))};
    else if (cp < 0x10000)
      out += {static_cast<char>(0xe0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3f)),
              static_cast<char>(0x80 | (cp & 0x3f))};
    else
      out += {static_cast<char>(0xf0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3f)),
              static_cast<char>(0x80 | ((cp >> 6) & 0x3f)), static_cast<char>(0x80 | (cp & 0x3f))};
  };
  for (size_t i = 0; i < units.size(); ++i) {
    // A high surrogate followed by another unit joins with it into one code point. Example: 0xD83C
    // and 0xDFAE give 0x10000 + (0x3C << 10) + 0x3AE = 0x1F3AE, which comes out as F0 9F 8E AE. A
    // high surrogate at the very end is written on its own.
    if (units[i] >= 0xd800 && units[i] < 0xdc00 && i + 1 < units.size())
      put(0x10000 + ((units[i] - 0xd800) << 10) + (units[i + 1] - 0xdc00)), ++i;
    else
      put(units[i]);
  }
  return out;
}

// Holds a reference to the bytes and a cursor that every read moves forward. Any read past the end
// throws, so a malformed file fails the test by exception rather than yielding a partial value.
// The bytes must outlive the reader.
struct NbtReader {
  const std::string& bytes;
  size_t at = 0;

  // Reads n bytes as a big-endian unsigned number; for example, 00 07 reads as 7.
  std::uint32_t u(int n) {
    if (at + static_cast<size_t>(n) > bytes.size()) throw std::runtime_error("short file");
    std::uint32_t v = 0;
    for (int k = 0; k < n; ++k) v = (v << 8) | static_cast<unsigned char>(bytes[at++]);
    return v;
  }
  // A text is a two-byte length followed by that many bytes of modified UTF-8, returned as
  // ordinary UTF-8.
  std::string text() {
    const std::uint32_t n = u(2);
    if (at + n > bytes.size()) throw std::runtime_error("short text");
    std::string raw = bytes.substr(at, n);
    at += n;
    return from_modified_utf8(raw);
  }
  // The payload of a tag as JSON; a list keeps its element type as "type" and items.
  Json payload(std::uint32_t tag) {
    switch (tag) {
      // A byte is read unsigned, so FF comes back as 255 rather than -1.
      case 1: return static_cast<int>(u(1));
      case 8: return text();
      // A list is its element type byte, then a four-byte count, then that many payloads of the
      // type. An empty list still carries its type, as the 19-byte file at 920 shows.
      case 9: {
        const std::uint32_t type = u(1);
        const std::uint32_t count = u(4);
        Json items = Json::array();
        for (std::uint32_t i = 0; i < count; ++i) items.push_back(payload(type));
        return Json{{"type", type}, {"items", items}};
      }
      // Named fields follow until an end tag 0. A repeated name overwrites the earlier value.
      case 10: {
        Json fields = Json::object();
        for (std::uint32_t t; (t = u(1)) != 0;) {
          const std::string name = text();
          fields[name] = payload(t);
        }
        return fields;
      }
    }
    // Only the tag ids that servers.dat uses (1, 8, 9 and 10) are understood; any other id throws.
    throw std::runtime_error("unexpected tag " + std::to_string(tag));
  }
  // The file must be exactly one compound with an empty name and nothing after it. The 19-byte
  // empty file reads as 0A, 00 00, then the list: 09, 00 07 "servers", 0A, 00 00 00 00, and
  // finally the end tag 00.
  Json root() {
    if (u(1) != 10) throw std::runtime_error("root is not a compound");
    if (!text().empty()) throw std::runtime_error("root has a name");
    Json value = payload(10);
    if (at != bytes.size()) throw std::runtime_error("bytes after the root");
    return value;
  }
};

// The reader is a temporary that lives only during this full expression, so the returned Json
// holds copies and no reference to the bytes.
Json read_nbt(const std::string& bytes) { return NbtReader{bytes}.root(); }

// --- The checks and the launch against a fake account API ---------------------------

struct Play : testkit::AccountTest {
  testkit::TempDir data;
  testkit::RecordingShell shell;
  std::unique_ptr<lib::App> app_ = testkit::make_app(shell, data.path());
  lib::App& app = *app_;
  std::optional<util::Result<lib::TaskLease>> held;  // a task that holds the launcher
  // Both settings callbacks return this by value, so a test changes the launch's settings by
  // editing it before the call.
  lib::Settings stored;
  brand::Brand catalogue;
  brand::Brand builtin;
  // When set, this replaces the default server (the first catalogue entry) for both default_server
  // and choose_server; it may also hold an error, which play reports as it stands.
  std::optional<util::Result<brand::BrandServer>> chosen;
  // Empty means no local server is running; a value is the port it listens on.
  std::optional<std::uint16_t> local_port;
  // By default the update check fails with a Network error, so any launch that play admits ends at
  // that check with this text. ChecksInTheirOrder depends on it.
  std::function<util::Result<std::optional<app_update::UpdateInfo>>()> update = [] {
    return util::Result<std::optional<app_update::UpdateInfo>>(util::error(util::ErrorKind::Network, "Проверка обновлений: нет сети"));
  };
  // Stays null unless a test creates it. inputs() only passes its endpoints when it exists, and
  // only tests whose launch goes past the update check create it.
  std::unique_ptr<testkit::FakeMojang> mojang;

  Play() {
    // The enabled "main" server is first and therefore the default; "off" is disabled.
    catalogue.servers = {catalogue_server("main", "Cubrel", "mc.cubrel.example:25565"), catalogue_server("off", "Закрыт", "off.example", false)};
    stored.selected_server_id = "main";
    stored.minecraft_dir = (data / "none").string();
    stored.download_jobs = 4;
  }

  // Every callback captures this and reads the fixture's fields when called, not when inputs() is
  // built.
  lib::PlayInputs inputs() {
    lib::PlayInputs in;
    in.data = data.path();
    in.account = &ctx();
    in.settings = [this] { return stored; };
    in.default_server = [this]() -> util::Result<brand::BrandServer> {
      if (chosen) return *chosen;
      return catalogue.servers.front();
    };
    in.current_brand = [this] { return catalogue; };
    in.builtin = builtin;
    in.local_server_port = [this] { return local_port; };
    in.check_update = [this](const app_update::Cancelled&) { return update(); };
    in.offline_look = [this](std::uint64_t id) { return lib::local_offline_look(data.path(), id); };
    in.setup.data = data.path();
    // Uses the same choice as default_server, so the task's server choice and play's own agree.
    in.setup.choose_server = [this](const std::optional<std::string>&) { return in_default(); };
    in.setup.manifest = []() -> remote::ManifestResult { return std::optional<remote::Manifest>(); };
    in.setup.settings = [this] { return stored; };
    in.setup.java_lock = [this]() -> util::Result<versions::MinecraftLock> { return mojang->lock(); };
    in.setup.store = &app.env().settings();
    if (mojang) in.setup.services.mojang = mojang->endpoints();
    return in;
  }
  util::Result<brand::BrandServer> in_default() { return chosen ? *chosen : catalogue.servers.front(); }

  // A session as a sign-in leaves it, without the network.
  void signed_in(std::uint64_t id, const Json& nickname, const std::string& token = "token") {
    ctx().with_session([&](account::Session& s) {
      s.access_token = token;
      s.user = Json{{"id", id}, {"nickname", nickname}};
    });
    // Marks the id as the current user. Entering a different id after this, as in the "record of
    // another user" case, leaves a session whose user does not match.
    ctx().enter(id);
  }

  Json quick(const std::string& kind, const std::string& value) { return Json{{"kind", kind}, {"value", value}}; }

  size_t done_seen = 0;
  // done_seen counts the events already taken, so each call waits for one more task-done event: up
  // to 6000 × 5 ms = 30 s. It returns that event's payload, or a null Json after a failed
  // expectation.
  Json wait_done() {
    const size_t want = ++done_seen;
    for (int i = 0; i < 6000 && shell.events("task-done").size() < want; ++i) std::this_thread::sleep_for(5ms);
    auto events = shell.events("task-done");
    EXPECT_GE(events.size(), want);
    return events.size() >= want ? events[want - 1].payload : Json();
  }
};

}  // namespace

TEST(ServerAddress, Syntax) {
  // Blanks around the address are trimmed, but any blank inside it, including a no-break space, is
  // rejected. A port must be digits from 1 to 65535; a leading "+" is accepted and an empty host
  // before a port is not. A bracketed IPv6 address with a port passes. An empty expected text
  // means the address is valid.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "Укажите адрес сервера"},
      {" \t ", "Укажите адрес сервера"},
      {"my server", "Адрес пишется как host или host:port"},
      {"a\xc2\xa0" "b", "Адрес пишется как host или host:port"},
      {"mc://host", "Адрес пишется как host или host:port"},
      {"host/x", "Адрес пишется как host или host:port"},
      {"host:", "Порт должен быть числом от 1 до 65535"},
      {"host:0", "Порт должен быть числом от 1 до 65535"},
      {"host:65536", "Порт должен быть числом от 1 до 65535"},
      {":25565", "Порт должен быть числом от 1 до 65535"},
      {"host:25a", "Порт должен быть числом от 1 до 65535"},
      {"host:-1", "Порт должен быть числом от 1 до 65535"},
      {"host:+25565", ""},
      {"host:65535", ""},
      {"host", ""},
      {"  host:25565 ", ""},
      {"[::1]:25565", ""},
  };
  for (const auto& [address, text] : cases) {
    auto valid = lib::validate_server_address(address);
    EXPECT_EQ(valid.ok() ? "" : valid.error(), text) << '"' << address << '"';
  }
}

TEST(ServersDat, ReadsBackAsTheGamesNbt) {
  // The three servers cover a four-byte emoji, a disabled server, and a name of six bytes with a
  // zero byte inside.
  std::vector<brand::BrandServer> servers = {catalogue_server("a", "Кубрель \xF0\x9F\x8E\xAE", "mc.example:25565"),
                                             catalogue_server("b", "Off", "off.example", false),
                                             catalogue_server("c", std::string("nul\0in", 6), "10.0.0.1")};
  const std::string bytes = lib::encode_servers_dat(servers);
  Json root = read_nbt(bytes);
  // Only the two enabled servers appear, in catalogue order. Each item has hidden 0, and both the
  // emoji and the zero byte come back unchanged through modified UTF-8.
  EXPECT_EQ(root.dump(), Json({{"servers",
                                {{"type", 10},
                                 {"items",
                                  {{{"name", "Кубрель \xF0\x9F\x8E\xAE"}, {"ip", "mc.example:25565"}, {"hidden", 0}},
                                   {{"name", std::string("nul\0in", 6)}, {"ip", "10.0.0.1"}, {"hidden", 0}}}}}}})
                             .dump());
  // Modified UTF-8: no four-byte sequences and no zero byte inside a text.
  EXPECT_EQ(lib::modified_utf8(std::string("\0", 1)), "\xC0\x80");
  // A four-byte character is written as two three-byte surrogates, the very bytes decoded in the
  // worked example at 745.
  EXPECT_EQ(lib::modified_utf8("\xF0\x9F\x8E\xAE"), "\xED\xA0\xBC\xED\xBE\xAE");

  // No enabled server: an empty list that still names compound elements.
  EXPECT_EQ(lib::encode_servers_dat({}), std::string("\x0A\x00\x00\x09\x00\x07servers\x0A\x00\x00\x00\x00\x00", 19));
  // A text too long for its 16-bit length leaves its server out.
  servers[0].address = std::string(70000, 'a');
  // The 70000-byte address does not fit a 16-bit length, so server a is left out; b is disabled,
  // so only c remains.
  EXPECT_EQ(read_nbt(lib::encode_servers_dat(servers))["servers"]["items"].size(), 1u);

  testkit::TempDir dir;
  // Writing into a directory that does not exist yet creates it, here dir/game.
  ASSERT_TRUE(lib::write_servers_dat(dir / "game", {servers[2]}).ok());
  EXPECT_EQ(read_nbt(testkit::slurp(dir / "game/servers.dat"))["servers"]["items"][0]["ip"], "10.0.0.1");
  testkit::write_file(dir / "file", "x");
  // A regular file stands where the directory should be, so the write must fail, and the error
  // must begin with the servers.dat path followed by ": ".
  auto failed = lib::write_servers_dat(dir / "file", {});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().rfind((dir / "file/servers.dat").string() + ": ", 0), 0u) << failed.error();
}

TEST_F(Play, ChecksInTheirOrder) {
  util::SpawnOptions sleeper;
  sleeper.argv = {"/bin/sleep", "30"};
  // A sleeping process stands in for a running game in the cases that need one. It is killed once
  // the loop ends.
  auto running = util::Child::spawn(sleeper);
  ASSERT_TRUE(running.ok());
  const std::string address = catalogue.servers.front().address;
  const char* kSignIn = "Войдите в аккаунт Cubrel перед запуском игры";

  struct Case {
    const char* state;
    std::function<void()> arrange;
    Json quick;
    std::string text;  // "" when play admits the launch
  };
  // Each case arranges only its own state on top of the reset at 993. Together the cases fix the
  // order of the checks: sign-in before a running game, a running game before the nickname, the
  // nickname before the server choice, then the quick target's address, then membership in the
  // catalogue. A quick world target is never examined. An empty text means play admits the launch.
  const std::vector<Case> cases = {
      {"signed out", [] {}, nullptr, kSignIn},
      {"signed out while a game runs", [&] { app.state.game.set(std::make_shared<game::GameProcess>(*running)); },
       nullptr, kSignIn},
      {"empty access token", [&] { signed_in(7, "Steve", ""); }, nullptr, kSignIn},
      {"record of another user", [&] { signed_in(7, "Steve"); ctx().enter(8); }, nullptr, kSignIn},
      {"game runs", [&] { signed_in(7, "Steve"); app.state.game.set(std::make_shared<game::GameProcess>(*running)); },
       nullptr, "Игра уже запущена"},
      {"no nickname anywhere", [&] { signed_in(7, nullptr); }, nullptr, "Сначала введите ник"},
      {"account nickname counts", [&] { signed_in(7, "Steve"); chosen = util::error(util::ErrorKind::Network, "Список серверов недоступен"); },
       nullptr, "Список серверов недоступен"},
      {"quick server is another", [&] { signed_in(7, "Steve"); }, quick("server", "other.example"),
       "Выбранный сервер изменился. Выберите его заново."},
      {"quick server with a leading blank", [&] { signed_in(7, "Steve"); }, quick("server", " " + address),
       "Выбранный сервер изменился. Выберите его заново."},
      {"chosen address has a bad port",
       [&] { signed_in(7, "Steve"); chosen = catalogue_server("x", "X", "mc.example:0"); }, quick("server", "mc.example:0"),
       "Порт должен быть числом от 1 до 65535"},
      {"chosen server not in the catalogue",
       [&] { signed_in(7, "Steve"); chosen = catalogue_server("x", "X", "elsewhere.example"); },
       quick("server", "elsewhere.example"), "Подключаться можно только к нашим серверам"},
      {"local server, but not an administrator build",
       [&] { signed_in(7, "Steve"); chosen = catalogue_server("x", "X", "localhost:25565"); local_port = 25565; },
       quick("server", "localhost:25565"), "Подключаться можно только к нашим серверам"},
      {"local server in an administrator build",
       [&] { signed_in(7, "Steve"); chosen = catalogue_server("x", "X", "localhost:25565"); local_port = 25565; builtin.admin = true; },
       quick("server", "localhost:25565"), ""},
      {"127.0.0.1 while localhost is chosen",
       [&] { signed_in(7, "Steve"); chosen = catalogue_server("x", "X", "localhost:25565"); local_port = 25565; builtin.admin = true; },
       quick("server", "127.0.0.1:25565"), "Выбранный сервер изменился. Выберите его заново."},
      {"the local server's address while a Java catalogue server is chosen",
       [&] { signed_in(7, "Steve"); local_port = 25565; builtin.admin = true; }, quick("server", "127.0.0.1:25565"),
       "Выбранный сервер изменился. Выберите его заново."},
      {"the local server's address, but the server is stopped",
       [&] { signed_in(7, "Steve"); builtin.admin = true; }, quick("server", "127.0.0.1:25565"),
       "Выбранный сервер изменился. Выберите его заново."},
      {"a task runs", [&] { signed_in(7, "Steve"); held.emplace(app.state.task.try_begin()); }, nullptr,
       "Лаунчер уже занят — дождитесь окончания"},
      {"unknown quick kind", [&] { signed_in(7, "Steve"); }, quick("realm", "x"),
       "invalid args `quick` for command `play`: unknown variant `realm`, expected `server` or `world`"},
      {"quick world is not examined", [&] { signed_in(7, "Steve"); }, quick("world", "../x"), ""},
      {"catalogue server", [&] { signed_in(7, "Steve"); }, quick("server", address), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    // The session, the current user, the game, the held task, the chosen server, the local port
    // and the admin flag are all cleared, so no case depends on the one before it.
    ctx().with_session([](account::Session& s) { s = {}; });
    ctx().enter(0);
    app.state.game.set(nullptr);
    held.reset();
    chosen.reset();
    local_port.reset();
    builtin.admin = false;
    c.arrange();
    // Read after arrange, so a case that holds the task counts as busy from the start.
    const bool was_busy = app.state.task.busy();
    auto answer = lib::play_with(app, c.quick, inputs());
    EXPECT_EQ(answer.ok() ? "" : answer.error(), c.text);
    if (!answer.ok()) {
      EXPECT_EQ(app.state.task.busy(), was_busy);  // a refused play never touches the flag
      continue;
    }
    // An admitted play answers null at once; the launch itself continues as a task.
    EXPECT_EQ(*answer, Json(nullptr));
    // The launch ends at the update check with its own text, and gives the flag back first.
    EXPECT_EQ(wait_done(), (Json{{"kind", "play"}, {"ok", false}, {"error", "Проверка обновлений: нет сети"}, {"error_kind", "network"}}));
    EXPECT_FALSE(app.state.task.busy());
  }
  (*running)->kill();
  (*running)->wait();
  // The launch's failure is also written to launcher.log as an "Ошибка: " line.
  EXPECT_NE(testkit::slurp(data / "launcher.log").find("Ошибка: Проверка обновлений: нет сети\n"), std::string::npos);
}

// "Зайти на стенд" joins the running local server, which runs a Horizon build, by its own
// address whichever Horizon server is chosen; with a Java server chosen the launch would
// start Minecraft Java against it, so the address must be the chosen server's. Both `play`
// and the launch's re-check of the server decide so.
TEST_F(Play, QuickPlayToTheLocalServerNeedsItsClientChosen) {
  // play and the launch's re-check report the same mismatch with different texts, one asking to
  // choose again and one to retry.
  const char* kChanged = "Выбранный сервер изменился. Выберите его заново.";
  const char* kChangedRetry = "Выбранный сервер изменился. Повторите запуск.";
  brand::BrandServer horizon = catalogue_server("rust", "Rust", "rust.cubrel.example");
  horizon.client = "horizon";
  horizon.version = "26.3";
  catalogue.servers.push_back(horizon);
  struct Case {
    const char* state;
    std::string client;  // of the chosen server
    std::optional<std::uint16_t> local;  // the local server's port while it runs
    std::string target;
    std::string play;     // `play`'s answer, "" when it admits the launch
    std::string recheck;  // the launch's server re-check, "" when it passes
  };
  const std::vector<Case> cases = {
      {"Horizon chosen, 127.0.0.1", "horizon", 25565, "127.0.0.1:25565", "", ""},
      {"Horizon chosen, localhost", "horizon", 25565, "localhost:25565", "", ""},
      {"Horizon chosen, another port", "horizon", 25565, "127.0.0.1:25566", kChanged, kChangedRetry},
      {"Horizon chosen, the server stopped", "horizon", std::nullopt, "127.0.0.1:25565", kChanged, kChangedRetry},
      {"Java chosen, 127.0.0.1", "java", 25565, "127.0.0.1:25565", kChanged, kChangedRetry},
      {"Java chosen, localhost", "java", 25565, "localhost:25565", kChanged, kChangedRetry},
      {"Java chosen, its own address", "java", 25565, "mc.cubrel.example:25565", "", ""},
  };
  signed_in(7, "Steve");
  builtin.admin = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    // The Java cases use the first catalogue server, whose address mc.cubrel.example:25565 is the
    // only target a Java choice accepts.
    chosen = c.client == "horizon" ? horizon : catalogue.servers.front();
    local_port = c.local;
    auto answer = lib::play_with(app, quick("server", c.target), inputs());
    EXPECT_EQ(answer.ok() ? "" : answer.error(), c.play);
    // An admitted launch still ends at the failing update check; taking its task-done keeps
    // done_seen in step for the next case.
    if (answer.ok()) wait_done();  // the launch ends at the update check

    // The launch is built directly and only its "server re-check" step is run, without the earlier
    // steps. The build's version matches the chosen server's client (26.3 for Horizon, 1.21.1 for
    // Java), so only the target address decides the result.
    const lib::PlayInputs in = inputs();
    lib::LaunchRequest request;
    request.quick = game::QuickPlay{game::QuickPlay::Kind::Server, c.target};
    progress::Progress progress(shell, app.state.task.cancel_flag(), data / "launcher.log");
    lib::Launch launch{request, in, app.state, progress, stored, std::nullopt, std::nullopt, nullptr};
    launch.build = c.client == "horizon" ? versions::Installed{"nightly-0123456789", "N", "", "26.3", 1}
                                         : versions::Installed{"java-1.21.1", "J", "", "1.21.1", 0};
    const auto& steps = lib::launch_steps();
    const auto recheck = std::find_if(steps.begin(), steps.end(),
                                      [](const lib::LaunchStep& s) { return s.name == "server re-check"; });
    ASSERT_NE(recheck, steps.end());
    const util::Status rechecked = recheck->run(launch);
    EXPECT_EQ(rechecked.ok() ? "" : rechecked.error(), c.recheck);
  }
}

TEST_F(Play, UpdateOfferedStopsTheLaunch) {
  signed_in(7, "Steve");
  // An update that is offered ends the launch before any game starts, so no game-state event
  // follows.
  update = [] { return util::Result<std::optional<app_update::UpdateInfo>>(app_update::UpdateInfo{"0.7.0", "", {}}); };
  ASSERT_TRUE(lib::play_with(app, nullptr, inputs()).ok());
  EXPECT_EQ(wait_done()["error"], "Обновите лаунчер перед запуском игры");
  EXPECT_TRUE(shell.events("game-state").empty());
}

TEST_F(Play, ACancelEndsTheLaunchsUpdateCheckAtOnce) {
  signed_in(7, "Steve");
  // A real channel whose endpoint does not answer for as long as the test runs.
  testkit::UpdateKeys keys;
  testkit::UpdateService service;
  auto held = std::make_shared<testkit::Gate>();
  // The update endpoint's reply is held behind the gate, so the check stays in flight until the
  // test opens it.
  service.offer_reply(testkit::Reply::text("", 204).held(held));
  testkit::write_file(data / "app" / "cubrel", "program");
  app_update::UpdaterOptions o;
  o.endpoints = {service.endpoint()};
  o.public_key = keys.configured_key();
  o.timeout = 60s;
  o.program = data / "app" / "cubrel";
  o.current_version = "0.6.10";
  app_update::Updater updater(o);
  lib::PlayInputs in = inputs();
  in.check_update = [&](const app_update::Cancelled& cancelled) { return updater.check_for_update(cancelled); };

  ASSERT_TRUE(lib::play_with(app, nullptr, in).ok());
  // The cancel is sent only once the check is waiting on the endpoint, so the test measures how a
  // cancel ends a request that is already in flight.
  ASSERT_TRUE(held->wait_for_waiters(1));
  const auto cancelled_at = std::chrono::steady_clock::now();
  app.state.task.cancel();
  const Json done = wait_done();
  EXPECT_EQ(done["error"], "Отменено");
  EXPECT_EQ(done["error_kind"], "cancelled");
  // Well before the endpoint answers or the check's own limit; the check looks every 100 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 3s);
  // Opening the gate lets the service finish its held reply before it is destroyed.
  held->open();
}

TEST_F(Play, EndToEndThroughTheRouterWithTheStubGame) {
  mojang = std::make_unique<testkit::FakeMojang>();
  // The argument templates come from a real version file fixture, so the install builds a real
  // command line around the stub.
  mojang->version_file["arguments"] = Json::parse(*util::read_file(fs::path(CUBREL_FIXTURES_DIR) / "mojang/1.21.1.json"))["arguments"];
  testkit::serve_stub_game_as_java(*mojang);
  update = [] { return util::Result<std::optional<app_update::UpdateInfo>>(std::optional<app_update::UpdateInfo>()); };
  api.add_user("Steve_1", "secret-pass");
  auto account = account::sign_in(ctx(), "login", "Steve_1", "secret-pass");
  ASSERT_TRUE(account.ok()) << account.error();
  stored.nickname = "OldName";  // the account service's nickname is the one that plays

  const fs::path game = versions::java_game_dir(data.path());
  // The stub prints one normal line and one with a byte that is not valid UTF-8, reports a crash
  // file on stderr, and exits with 101.
  testkit::write_stub_control(game / "stub-game-control.txt",
                              {"record=" + (data / "record.txt").string(), "out=hello from the game", "out=\\xffbad",
                               "err=crash report saved to " + (data / "crash.txt").string(), "exit=101"});
  // The router gets only play and stop_game. play passes its quick argument, which may be an
  // object or null, on to play_with with the fixture's inputs.
  const std::vector<lib::Command> table = {
      {"play", lib::Kind::Sync, {{"quick", lib::ArgType::ObjectOrNull}},
       [this](lib::App& a, const lib::Args& args) { return lib::play_with(a, args.object("quick"), inputs()); }},
      {"stop_game", lib::Kind::Sync, {}, lib::stop_game},
  };
  lib::Router router(app, table);
  // Each call waits up to 10 s for the router's callback; if none comes, it returns a Failed "no
  // answer" result so the test fails instead of hanging.
  auto call = [&](const char* name, Json args) {
    auto answer = std::make_shared<std::promise<lib::CommandResult>>();
    EXPECT_TRUE(router.invoke(name, std::move(args), [answer](lib::CommandResult r) { answer->set_value(std::move(r)); }));
    auto future = answer->get_future();
    if (future.wait_for(10s) != std::future_status::ready) return lib::CommandResult(util::error(util::ErrorKind::Failed, "no answer"));
    return future.get();
  };
  auto ended = [](const Json& p) { return p["running"] == false; };

  auto answer = call("play", Json{{"quick", quick("server", "mc.cubrel.example:25565")}});
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(wait_done(), (Json{{"kind", "play"}, {"ok", true}, {"error", ""}, {"error_kind", ""}}));
  auto end = shell.wait_for("game-state", 20s, ended);
  ASSERT_TRUE(end);
  // A nonzero exit reads as a crash, and the crash report path is taken from the line the game
  // wrote to stderr.
  EXPECT_EQ(end->payload, (Json{{"running", false}, {"code", 101}, {"reason", "Игра аварийно завершилась"},
                                {"crash_report", (data / "crash.txt").string()}}));

  // Events in order: started, the task's end, then the game's lines, then its end.
  std::vector<std::string> order;
  std::vector<std::string> game_lines;
  for (const auto& e : shell.events()) {
    if (e.name == "log" && e.payload["source"] == "game") game_lines.push_back(e.payload["line"]);
    if (e.name == "game-state" || e.name == "task-done") order.push_back(e.name);
  }
  // The start is reported before the task ends, and the game's end after it.
  EXPECT_EQ(order, (std::vector<std::string>{"game-state", "task-done", "game-state"}));
  EXPECT_EQ(shell.events("game-state")[0].payload.dump(),
            R"({"running":true,"code":null,"reason":"Игра запущена","crash_report":null})");
  // There are exactly three game lines: the launcher's start line and the stub's two output lines.
  ASSERT_EQ(game_lines.size(), 3u);
  EXPECT_EQ(game_lines[0], "Запуск Minecraft Java 1.21.1 · Java 21");
  EXPECT_NE(std::find(game_lines.begin(), game_lines.end(), "hello from the game"), game_lines.end());
  // The window is minimized for the start, then restored, shown and focused when the game ends.
  EXPECT_EQ(shell.window_ops(), (std::vector<util::WindowOp>{util::WindowOp::Minimize, util::WindowOp::Unminimize,
                                                            util::WindowOp::Show, util::WindowOp::SetFocus}));
  // The game's own output goes to log events but never to launcher.log.
  EXPECT_EQ(testkit::slurp(data / "launcher.log").find("hello from the game"), std::string::npos);

  // The real install ran the stub as Java with the account's nickname and the quick-play target.
  auto record = testkit::read_stub_record(data / "record.txt");
  auto at = std::find(record.args.begin(), record.args.end(), "--username");
  ASSERT_NE(at, record.args.end());
  EXPECT_EQ(*(at + 1), "Steve_1");
  EXPECT_EQ(std::vector<std::string>(record.args.end() - 2, record.args.end()),
            (std::vector<std::string>{"--quickPlayMultiplayer", "mc.cubrel.example:25565"}));
  // Only the enabled catalogue server is written; the disabled "off" server is left out.
  EXPECT_EQ(read_nbt(testkit::slurp(game / "servers.dat"))["servers"]["items"],
            (Json::array({{{"name", "Cubrel"}, {"ip", "mc.cubrel.example:25565"}, {"hidden", 0}}})));
  // The launch confirms the session with /auth/me exactly once.
  EXPECT_EQ(api.requests("/auth/me").size(), 1u);

  // A game that ignores SIGTERM: play refuses a second start, stop_game ends it.
  testkit::write_stub_control(game / "stub-game-control.txt", {"out=up", "hang=1"});
  ASSERT_TRUE(call("play", Json::object()).ok());
  EXPECT_EQ(wait_done()["ok"], true);
  ASSERT_TRUE(shell.wait_for("log", 10s, [](const Json& p) { return p["line"] == "up"; }));
  EXPECT_EQ(call("play", Json::object()).error(), "Игра уже запущена");
  EXPECT_EQ(*call("stop_game", Json::object()), Json(nullptr));
  // Waits up to 400 × 25 ms = 10 s for the fourth game-state event: two from the first game and
  // two from this one.
  for (int i = 0; i < 400 && shell.events("game-state").size() < 4; ++i) std::this_thread::sleep_for(25ms);
  ASSERT_EQ(shell.events("game-state").size(), 4u);
  EXPECT_EQ(shell.events("game-state")[3].payload["reason"], "Игра остановлена");
  // A game stopped by stop_game reports a null exit code and the reason "Игра остановлена", not a
  // crash.
  EXPECT_EQ(shell.events("game-state")[3].payload["code"], nullptr);
  EXPECT_FALSE(app.state.game.running());
}

TEST_F(Play, SessionChangesAndServerChangesEndTheTask) {
  mojang = std::make_unique<testkit::FakeMojang>();
  update = [] { return util::Result<std::optional<app_update::UpdateInfo>>(std::optional<app_update::UpdateInfo>()); };
  api.add_user("Steve_1", "secret-pass");
  auto account = account::sign_in(ctx(), "login", "Steve_1", "secret-pass");
  ASSERT_TRUE(account.ok()) << account.error();

  // The chosen server becomes a Horizon one after the Java build was prepared.
  int asked = 0;
  lib::PlayInputs in = inputs();
  // The first call returns the Java server the build is prepared for; every later call, including
  // the launch's re-check, returns it as a Horizon 26.3 server.
  in.default_server = [&]() -> util::Result<brand::BrandServer> {
    brand::BrandServer s = catalogue.servers.front();
    if (++asked > 1) s.client = "horizon", s.version = "26.3";
    return s;
  };
  ASSERT_TRUE(lib::play_with(app, nullptr, in).ok());
  EXPECT_EQ(wait_done()["error"], "Тип или версия сервера изменились. Повторите запуск.");
  // Only the client changes: the prepared Java build is not the new client's either.
  asked = 0;
  in.default_server = [&]() -> util::Result<brand::BrandServer> {
    brand::BrandServer s = catalogue.servers.front();
    // Here only the client changes and the version stays 1.21.1; the prepared Java build still
    // does not match.
    if (++asked > 1) s.client = "horizon";
    return s;
  };
  ASSERT_TRUE(lib::play_with(app, nullptr, in).ok());
  EXPECT_EQ(wait_done()["error"], "Тип или версия сервера изменились. Повторите запуск.");

  // A sign-out and a new sign-in between the click and the confirmation.
  auto gate = std::make_shared<testkit::Gate>();
  api.hold("GET", "/auth/me", gate);
  ASSERT_TRUE(lib::play_with(app, nullptr, inputs()).ok());
  // Waits up to 400 × 10 ms until /auth/me has been asked twice, so that the current launch's
  // confirmation request is being held by the gate.
  for (int i = 0; i < 400 && api.requests("/auth/me").size() < 2; ++i) std::this_thread::sleep_for(10ms);
  // Entering the same user id again still counts as a session change for the held launch.
  ctx().enter(ctx().user_id());
  gate->open();
  const std::string error = wait_done()["error"];
  // Either text is accepted, depending on where the launch notices the change.
  EXPECT_TRUE(error == "Сессия изменилась" || error == "Сессия изменилась. Войдите повторно") << error;
  EXPECT_FALSE(app.state.task.busy());
  EXPECT_TRUE(shell.events("game-state").empty());
  // Neither task got as far as the server list.
  EXPECT_FALSE(fs::exists(versions::java_game_dir(data.path()) / "servers.dat"));
}

namespace {

// Shared by the launch roads below: the stub game served as the installed Java runtime and
// a signed-in account.
void arrange_stub_launch(testkit::FakeMojang& mojang, testkit::FakeAccountApi& api, account::Context& ctx) {
  // Uses the same argument templates and stub game as the end-to-end test, so a launch here gets
  // as far as starting the game.
  mojang.version_file["arguments"] =
      Json::parse(*util::read_file(fs::path(CUBREL_FIXTURES_DIR) / "mojang/1.21.1.json"))["arguments"];
  testkit::serve_stub_game_as_java(mojang);
  api.add_user("Steve_1", "secret-pass");
  // An ASSERT in a void helper returns from this helper only, so the calling test goes on even
  // after a failed sign-in.
  ASSERT_TRUE(account::sign_in(ctx, "login", "Steve_1", "secret-pass").ok());
}

TEST_F(Play, AGameThatEndsAtOnceIsReportedAfterItsStart) {
  mojang = std::make_unique<testkit::FakeMojang>();
  arrange_stub_launch(*mojang, api, ctx());
  update = [] { return util::Result<std::optional<app_update::UpdateInfo>>(std::optional<app_update::UpdateInfo>()); };
  // The stub exits with 3 at once, so the game may end before the task has reported its own end.
  testkit::write_stub_control(versions::java_game_dir(data.path()) / "stub-game-control.txt", {"exit=3"});
  ASSERT_TRUE(lib::play_with(app, nullptr, inputs()).ok());
  ASSERT_TRUE(shell.wait_for("game-state", 20s, [](const Json& p) { return p["running"] == false; }));
  std::vector<std::string> order;
  for (const auto& e : shell.events())
    if (e.name == "game-state" || e.name == "task-done") order.push_back(e.name + (e.payload.value("running", true) ? "" : " end"));
  // Even so, the start event comes first, then task-done, and the game's end last.
  EXPECT_EQ(order, (std::vector<std::string>{"game-state", "task-done", "game-state end"}));
  // Minimized for the start, restored at the end: never the other way round.
  EXPECT_EQ(shell.window_ops(), (std::vector<util::WindowOp>{util::WindowOp::Minimize, util::WindowOp::Unminimize,
                                                            util::WindowOp::Show, util::WindowOp::SetFocus}));
}

TEST_F(Play, QuittingDuringALaunchEndsCleanly) {
  mojang = std::make_unique<testkit::FakeMojang>();
  arrange_stub_launch(*mojang, api, ctx());
  update = [] { return util::Result<std::optional<app_update::UpdateInfo>>(std::optional<app_update::UpdateInfo>()); };
  auto gate = std::make_shared<testkit::Gate>();
  api.hold("GET", "/auth/me", gate);
  ASSERT_TRUE(lib::play_with(app, nullptr, inputs()).ok());
  // Waits up to 2000 × 10 ms = 20 s until the launch's /auth/me request has arrived and is held by
  // the gate.
  for (int i = 0; i < 2000 && api.requests("/auth/me").empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(api.requests("/auth/me").empty());
  // The gate is opened from another thread because app_.reset() blocks until the launch ends.
  std::thread release([gate] {
    std::this_thread::sleep_for(200ms);
    gate->open();
  });
  app_.reset();  // waits for the launch, which ends as cancelled once its request returns
  release.join();
  auto done = shell.events("task-done");
  // Exactly one task-done event, not ok, and no game-state events: the launch ends cancelled
  // before any game starts.
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].payload["ok"], false);
  EXPECT_TRUE(shell.events("game-state").empty());
}

}  // namespace
