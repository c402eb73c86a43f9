/*
 * Carries out the three open commands, each ending in the environment's opener: a folder by name
 * from a fixed table, a file only inside the current game directory and of a listed type, and a
 * URL only when it is https. The command bodies build FolderPlaces with the game and source
 * folders as callbacks, so settings and the catalogue are read only when the named folder needs
 * them. Every failed check is an error, and success answers null.
 */
#include "lib/open_commands.h"

#include <algorithm>
#include <array>
#include <string>
#include <system_error>

#include "horizon/local_source.h"
#include "lib/app.h"
#include "lib/data_dir.h"
#include "lib/game_dirs.h"
#include "lib/router.h"
#include "platform/opener.h"
#include "server/runtime.h"
#include "util/unicode.h"

namespace fs = std::filesystem;
using util::Json;

namespace lib {

namespace {

constexpr const char* kUnknownFolder = "Неизвестная папка";
constexpr const char* kPanelOff = "Панель сервера выключена в этой сборке";
constexpr const char* kOutsideGame = "Можно открыть только файлы из папки игры";
constexpr const char* kBadType = "Этот тип файла открыть нельзя";
constexpr const char* kHttpsOnly = "Открываются только https-ссылки";

enum class Base { Game, Data, Source, Server, ServerExports };

struct Folder {
  std::string_view which;
  Base base;
  std::string_view sub;  // below the base; empty for the base itself
};

// Names are matched exactly; an unknown one is BadInput, and the two server bases are refused
// unless the built-in catalogue is admin.
constexpr std::array<Folder, 11> kFolders = {{
    {"game", Base::Game, ""},
    {"logs", Base::Game, "logs"},
    {"saves", Base::Game, "saves"},
    {"screenshots", Base::Game, "screenshots"},
    {"crash", Base::Game, "crash-reports"},
    {"data", Base::Data, ""},
    {"source", Base::Source, ""},
    {"server", Base::Server, ""},
    {"server_mods", Base::Server, "horizon-mods"},
    {"server_native_mods", Base::Server, "horizon-native-mods"},
    {"server_exports", Base::ServerExports, ""},
}};

constexpr std::array<std::string_view, 6> kOpenableTypes = {"txt", "log", "png", "jpg", "jpeg", "json"};

bool is_server_folder(Base base) { return base == Base::Server || base == Base::ServerExports; }

fs::path base_path(const FolderPlaces& places, Base base) {
  switch (base) {
    case Base::Game: return places.game_dir();
    case Base::Data: return places.data;
    case Base::Source: return places.source_dir();
    case Base::Server: return server::server_dir(places.data);
    case Base::ServerExports: return server::server_exports_dir(places.data);
  }
  // Reached only for a value outside the enumeration.
  return places.data;
}

// Hands an existing folder or file to the opener; the system's text when it cannot be read.
util::Status open_existing(const fs::path& target, const Opener& opener) {
  std::error_code ec;
  const bool missing = fs::status(target, ec).type() == fs::file_type::not_found;
  if (ec || missing)
    return util::error(util::ErrorKind::Io, (ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)).message());
  auto uri = platform::file_uri(fs::absolute(target, ec));
  if (!uri) return std::move(uri).take_error();
  return opener(*uri);
}

std::optional<fs::path> resolved(const fs::path& p) {
  std::error_code ec;
  // Resolving links and dot segments makes the later containment check compare real locations; a
  // path that does not exist gives nothing.
  fs::path out = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return out;
}

// Whether every component of `dir` starts `file`, and `file` has more.
bool lies_inside(const fs::path& file, const fs::path& dir) {
  auto f = file.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d, ++f) {
    if (f == file.end() || *f != *d) return false;
  }
  return f != file.end();
}

bool openable_type(const fs::path& file) {
  const std::string ext = file.extension().string();
  // The extension keeps its dot, so it needs at least two bytes: "shot.PNG" gives "png" and is
  // accepted, a bare "notes." is refused; only ASCII letters are lowered.
  if (ext.size() < 2 || !util::is_valid_utf8(ext)) return false;
  std::string lower = ext.substr(1);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); });
  return std::find(kOpenableTypes.begin(), kOpenableTypes.end(), lower) != kOpenableTypes.end();
}

CommandResult answer(util::Status status) {
  if (!status) return std::move(status).take_error();
  return Json(nullptr);
}

}  // namespace

util::Status open_folder_in(const FolderPlaces& places, std::string_view which, const Opener& opener) {
  const auto folder = std::find_if(kFolders.begin(), kFolders.end(), [which](const Folder& f) { return f.which == which; });
  if (folder == kFolders.end()) return util::error(util::ErrorKind::BadInput, kUnknownFolder);
  // Checked before anything is created, so a refused server folder leaves the disk untouched.
  if (is_server_folder(folder->base) && !places.admin) return util::error(util::ErrorKind::Refused, kPanelOff);
  fs::path target = base_path(places, folder->base);
  if (!folder->sub.empty()) target /= folder->sub;
  std::error_code ec;
  // A folder that was never used is created first, so opening it does not fail on a missing path.
  fs::create_directories(target, ec);
  if (ec) return util::error(util::ErrorKind::Io, ec.message());
  return open_existing(target, opener);
}

util::Status open_file_in(const fs::path& game_dir, std::string_view path, const Opener& opener) {
  const auto file = resolved(fs::path(path));
  const auto dir = resolved(game_dir);
  // Both sides must exist; a missing game directory refuses every file.
  if (!file || !dir || !lies_inside(*file, *dir)) return util::error(util::ErrorKind::Refused, kOutsideGame);
  // A folder or a pipe named like a picture would be handed to the file manager or block it.
  std::error_code ec;
  if (!openable_type(*file) || !fs::is_regular_file(*file, ec))
    return util::error(util::ErrorKind::Refused, kBadType);
  return open_existing(*file, opener);
}

util::Status open_url_with(std::string_view url, const Opener& opener) {
  if (!url.starts_with("https://")) return util::error(util::ErrorKind::Refused, kHttpsOnly);
  return opener(std::string(url));
}

fs::path game_source_dir(std::string_view local_source, const std::optional<fs::path>& exe, const fs::path& data) {
  for (const fs::path& candidate : horizon::game_source_candidates(local_source, exe, data)) {
    std::error_code ec;
    if (fs::is_directory(candidate, ec)) return candidate;
  }
  // When no candidate is a directory, the default path is returned even though it may not exist;
  // open_folder then creates it.
  return data / horizon::kGameSourceDir;
}

CommandResult open_folder(App& app, const Args& args) {
  Env& env = app.env();
  FolderPlaces places{env.data(), [&env] { return fetch_current_game_dir(env); },
                      [&env] { return game_source_dir(env.settings().load().local_source, exe_dir(), env.data()); },
                      env.builtin().admin};
  return answer(open_folder_in(places, args.text("which"), env.opener()));
}

CommandResult open_file(App& app, const Args& args) {
  Env& env = app.env();
  // The game directory is looked up anew on each call, from the saved settings and the current
  // catalogue.
  return answer(open_file_in(fetch_current_game_dir(env), args.text("path"), env.opener()));
}

CommandResult open_url(App& app, const Args& args) { return answer(open_url_with(args.text("url"), app.env().opener())); }

}  // namespace lib
