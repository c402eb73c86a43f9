// The user settings, "settings.json" in the data directory. No copy is kept in memory:
// every reader calls load_settings, so a saved change is seen by the next reader.
// Reading never fails; the page changes the file only through save_settings, and the
// Horizon build installation records a new selected_version through write_settings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace lib {

struct App;
struct AppState;
class Args;

// Where Horizon builds come from, written as "local" or "github".
enum class SourceMode { Local, Github };

std::string_view source_mode_text(SourceMode mode);

// Fields in declaration order: the key order of every JSON form.
struct Settings {
  std::string nickname;
  std::uint32_t width = 1280;
  std::uint32_t height = 720;
  bool fullscreen = false;
  std::uint32_t render_distance = 0;  // chunks; 0 leaves the game's own value
  bool hide_on_launch = true;
  SourceMode source_mode = SourceMode::Local;
  std::string local_source;
  std::string minecraft_dir;
  std::string extra_args;
  std::uint32_t download_jobs = 8;
  std::string selected_version;
  std::string selected_server;     // default: the first built-in server's address
  std::string selected_server_id;  // default: that server's id
  bool onboarding_done = false;

  // The defaults, with the server fields taken from the built-in catalogue.
  static Settings defaults();

  bool operator==(const Settings&) const = default;
};

// The record as a JSON object in field order; compact dump is the page's form.
util::Json to_json(const Settings& settings);

// Reads a record from an object (unknown keys skipped) or an array in field order;
// missing fields take their defaults. The error is the JSON reader's text.
util::Result<Settings> read_settings(const util::Json& value);

// Clamps the numbers into their ranges: width 640..7680, height 480..4320,
// render_distance 0 or 2..32, download_jobs 1..32.
void clamp_numbers(Settings& settings);

// "settings.json" in the data directory.
std::filesystem::path settings_path();

// The stored settings (numbers clamped), or the defaults when the file is missing or damaged.
Settings load_settings();
Settings load_settings_from(const std::filesystem::path& path);
// The same for the bytes of a settings file.
Settings settings_from_text(std::string_view text);

// Writes the pretty form atomically; the error is "<path>: <system text>".
util::Status write_settings(const Settings& settings);
util::Status write_settings_to(const std::filesystem::path& path, const Settings& settings);

// The same record with `nickname` replaced by the signed-in account's nickname, if any.
Settings with_account_nickname(Settings settings);

// Command `save_settings` {settings}: normalises, stores and answers the record in
// compact JSON; empties the readiness cache when selected_version changed.
util::Result<util::Json> save_settings(App& app, const Args& args);

// The work of save_settings against a given file: `argument` is the page's value (null
// when missing), `account_nickname` the signed-in account's nickname. Answers the stored record.
util::Result<Settings> save_settings_to(const std::filesystem::path& path, AppState& state,
                                        const util::Json* argument,
                                        const std::optional<std::string>& account_nickname);

}  // namespace lib
