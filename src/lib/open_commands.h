// The page's way to the desktop: `open_folder` opens one of a fixed set of the launcher's
// folders, `open_file` a file of the current game directory with its default application
// (crash reports, logs, screenshots), `open_url` a secure web link. Each hands one URI to
// the environment's `Opener` and answers null or one error text. Runtime tasks; they read
// "settings.json" and the current catalogue afresh on each call and take no lock.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "lib/env.h"
#include "util/json.h"
#include "util/result.h"

namespace lib {

class App;
class Args;

// Where the folders of `open_folder` are. The two lazy ones are asked only for the names
// that need them (the game directory may fetch the catalogue).
struct FolderPlaces {
  std::filesystem::path data;
  std::function<std::filesystem::path()> game_dir;    // current_game_dir
  std::function<std::filesystem::path()> source_dir;  // game_source_dir
  bool admin = false;  // of the built-in catalogue: the server folders need it
};

// The folder behind `which` ("game", "logs", "saves", "screenshots", "crash", "data",
// "source", and in an administrator build "server", "server_mods", "server_native_mods",
// "server_exports"), created with its parents and opened. "Неизвестная папка" for any other
// name, "Панель сервера выключена в этой сборке" for a server folder without `admin`
// (nothing created), the system's text when it cannot be created or read.
util::Status open_folder_in(const FolderPlaces& places, std::string_view which, const Opener& opener);

// A file inside `game_dir`, compared as canonical paths (links resolved); the extension of
// the resolved file must be txt, log, png, jpg, jpeg or json (any ASCII case), and the
// resolved file is what gets opened, so a link cannot swap the type or the target after
// the check. "Можно открыть только файлы из папки игры", "Этот тип файла открыть нельзя".
util::Status open_file_in(const std::filesystem::path& game_dir, std::string_view path, const Opener& opener);

// Only links that begin with "https://" exactly: "Открываются только https-ссылки".
util::Status open_url_with(std::string_view url, const Opener& opener);

// The first place a local Horizon build may lie that is a folder (links followed), else
// <data dir>/"game-source".
std::filesystem::path game_source_dir(std::string_view local_source,
                                      const std::optional<std::filesystem::path>& exe_dir,
                                      const std::filesystem::path& data);

util::Result<util::Json> open_folder(App& app, const Args& args);
util::Result<util::Json> open_file(App& app, const Args& args);
util::Result<util::Json> open_url(App& app, const Args& args);

}  // namespace lib
