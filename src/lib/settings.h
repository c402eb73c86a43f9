// The user settings, "settings.json" in the data directory. No copy is kept in memory:
// every reader loads the file through the SettingsStore, so a saved change is seen by the
// next reader. Reading never fails; the page changes the file only through save_settings,
// and the Horizon build installation records a new selected_version through the store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "brand/brand.h"
#include "brand/current.h"
#include "game/game_options.h"
#include "mojang/install.h"
#include "util/json.h"
#include "util/result.h"
#include "versions/ready_cache.h"

namespace account {
class Context;
}

namespace lib {

class App;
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
  static Settings defaults(const brand::Brand& builtin);

  bool operator==(const Settings&) const = default;
};

// The record as a JSON object in field order; compact dump is the page's form.
util::Json to_json(const Settings& settings);

// Reads a record from an object (unknown keys skipped) or an array in field order;
// missing fields take their defaults. The error is the JSON reader's text.
util::Result<Settings> read_settings(const util::Json& value, const Settings& defaults);

// Clamps the numbers into their ranges: width 640..7680, height 480..4320,
// render_distance 0 or 2..32, download_jobs 1..32.
void clamp_numbers(Settings& settings);

// The stored settings (numbers clamped), or `defaults` when the file is missing or damaged.
Settings load_settings_from(const std::filesystem::path& path, const Settings& defaults);
// The same for the bytes of a settings file.
Settings settings_from_text(std::string_view text, const Settings& defaults);
// Writes the pretty form atomically; the error is "<path>: <system text>".
util::Status write_settings_to(const std::filesystem::path& path, const Settings& settings);

// "settings.json" of one data directory. Its two writers, the page's save and the Horizon
// setup's choice of a build, each read, change and write the file under one lock, so
// neither writes back a field the other has just changed. Any thread.
class SettingsStore {
 public:
  // Sees the stored record and normalises the given one, or refuses it (nothing is written).
  using SaveCheck = std::function<util::Status(const Settings& stored, Settings& given)>;

  SettingsStore(std::filesystem::path path, Settings defaults);
  const std::filesystem::path& path() const { return path_; }
  const Settings& defaults() const { return defaults_; }
  Settings load() const;
  // Writes a whole record as it is, outside the lock (the set-up of tests).
  util::Status write(const Settings& settings) const;

  // Stores the page's record once `check` has passed it; answers the record stored. The
  // page's copy is older than a build selection until the page sends the build selected: a
  // `selected_version` that a selection replaced meanwhile keeps the stored one.
  util::Result<Settings> save(Settings given, const SaveCheck& check) const;

  // Points the stored `selected_version` at `tag`; nothing else changes, and nothing is
  // written when it already names the tag.
  util::Status select_build(std::string_view tag) const;

 private:
  std::filesystem::path path_;
  Settings defaults_;
  mutable std::mutex mutex_;  // held from the read to the write of save and select_build
  // The builds that selections replaced since the page last sent the selected one.
  mutable std::set<std::string> replaced_;
};

// The same record with `nickname` replaced by the signed-in account's nickname, if any.
Settings with_account_nickname(Settings settings, account::Context& account);

// What the lower modules read of the settings.
game::GameOptions game_options(const Settings& settings);
mojang::InstallOptions install_options(const Settings& settings, const mojang::Endpoints& at);
brand::ServerChoice server_choice(const Settings& settings);

// Command `save_settings` {settings}: normalises, stores and answers the record in
// compact JSON; empties the readiness cache when selected_version changed (a build that the
// setup selected after the page's copy was read stays selected: see SettingsStore::save). While an account
// is signed in the nickname must be the account's; the stored nickname given unchanged is
// taken as the account's (the name changed elsewhere), any other one is refused.
util::Result<util::Json> save_settings(App& app, const Args& args);

// The work of save_settings: `argument` is the page's value (null when missing),
// `account_nickname` the signed-in account's nickname. Answers the stored record.
util::Result<Settings> save_settings_to(const SettingsStore& store, const brand::Brand& builtin,
                                        versions::ReadyCache& ready, const util::Json* argument,
                                        const std::optional<std::string>& account_nickname);

}  // namespace lib
