/*
 * Reads, normalises and writes the settings record. Every load parses the file afresh. A missing
 * file, a parse error or a type error gives the defaults, and a successful parse has its numbers
 * clamped. SettingsStore's save and select_build each hold one mutex across load, change and
 * write. Its replaced_ set lets a page save sent before a build selection keep that selection.
 * save_settings_to adds the page's rules through save's check callback and clears the readiness
 * cache when the stored build changed.
 */
#include "lib/settings.h"

#include <algorithm>
#include <utility>

#include "account/nickname.h"
#include "account/session.h"
#include "brand/brand.h"
#include "lib/app.h"
#include "lib/env.h"
#include "lib/router.h"
#include "util/atomic_write.h"
#include "util/read_file.h"
#include "util/record_json.h"
#include "util/unicode.h"

namespace lib {

using util::Json;

namespace {

constexpr std::string_view kRecord = "struct Settings";
constexpr const char* kNicknameBound = "Ник привязан к аккаунту Cubrel и не меняется в настройках.";

// Accepts "local" or "github" either as a string or as a one-key object whose value is null; any
// other name or shape is a BadInput error.
util::Result<SourceMode> read_source_mode(const Json& v) {
  auto from_name = [](const std::string& name) -> util::Result<SourceMode> {
    if (name == "local") return SourceMode::Local;
    if (name == "github") return SourceMode::Github;
    return util::error(util::ErrorKind::BadInput,
                       "unknown variant `" + name + "`, expected `local` or `github`");
  };
  if (v.is_string()) return from_name(v.get<std::string>());
  // The externally tagged form of a unit variant: {"local": null}.
  if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) return from_name(v.begin().key());
  return util::error(util::ErrorKind::BadInput, util::invalid_type(v, "enum SourceMode"));
}

std::string trimmed(const std::string& text) { return std::string(util::trim(text)); }

bool loopback_like(std::string_view address) {
  if (address.size() < 4) return false;
  return address.starts_with("127.") || address.starts_with("localhost");
}

// The replacement for a server address the built-in catalogue does not know.
std::string fallback_server(const brand::Brand& b) {
  // The first non-loopback address wins. If every server is loopback the first is used, and an
  // empty catalogue gives an empty string.
  for (const auto& s : b.servers) {
    if (!loopback_like(s.address)) return s.address;
  }
  return b.servers.empty() ? std::string() : b.servers.front().address;
}

std::string argument_error(std::string_view reason) {
  return "invalid args `settings` for command `save_settings`: " + std::string(reason);
}

}  // namespace

std::string_view source_mode_text(SourceMode mode) {
  return mode == SourceMode::Github ? "github" : "local";
}

// Only the server fields depend on the catalogue; an empty server list leaves both empty.
Settings Settings::defaults(const brand::Brand& builtin) {
  Settings s;
  const auto& servers = builtin.servers;
  if (!servers.empty()) {
    s.selected_server = servers.front().address;
    s.selected_server_id = servers.front().id;
  }
  return s;
}

Json to_json(const Settings& s) {
  return Json{{"nickname", s.nickname},
              {"width", s.width},
              {"height", s.height},
              {"fullscreen", s.fullscreen},
              {"render_distance", s.render_distance},
              {"hide_on_launch", s.hide_on_launch},
              {"source_mode", source_mode_text(s.source_mode)},
              {"local_source", s.local_source},
              {"minecraft_dir", s.minecraft_dir},
              {"extra_args", s.extra_args},
              {"download_jobs", s.download_jobs},
              {"selected_version", s.selected_version},
              {"selected_server", s.selected_server},
              {"selected_server_id", s.selected_server_id},
              {"onboarding_done", s.onboarding_done}};
}

util::Result<Settings> read_settings(const Json& value, const Settings& defaults) {
  // Starting from the defaults keeps each field the value lacks at its default.
  Settings s = defaults;
  util::RecordReader r(value, kRecord,
                       {"nickname", "width", "height", "fullscreen", "render_distance",
                        "hide_on_launch", "source_mode", "local_source", "minecraft_dir",
                        "extra_args", "download_jobs", "selected_version", "selected_server",
                        "selected_server_id", "onboarding_done"});
  r.field("nickname", s.nickname);
  r.field("width", s.width);
  r.field("height", s.height);
  r.field("fullscreen", s.fullscreen);
  r.field("render_distance", s.render_distance);
  r.field("hide_on_launch", s.hide_on_launch);
  r.field<SourceMode>("source_mode", s.source_mode, read_source_mode);
  r.field("local_source", s.local_source);
  r.field("minecraft_dir", s.minecraft_dir);
  r.field("extra_args", s.extra_args);
  r.field("download_jobs", s.download_jobs);
  r.field("selected_version", s.selected_version);
  r.field("selected_server", s.selected_server);
  r.field("selected_server_id", s.selected_server_id);
  r.field("onboarding_done", s.onboarding_done);
  return r.finish(std::move(s));
}

void clamp_numbers(Settings& s) {
  // Example: width 100 becomes 640 and height 5000 becomes 4320. render_distance 1 becomes 2 and
  // 40 becomes 32, while 0 stays 0. download_jobs 0 becomes 1.
  s.width = std::clamp<std::uint32_t>(s.width, 640, 7680);
  s.height = std::clamp<std::uint32_t>(s.height, 480, 4320);
  if (s.render_distance == 1) s.render_distance = 2;
  if (s.render_distance > 32) s.render_distance = 32;
  s.download_jobs = std::clamp<std::uint32_t>(s.download_jobs, 1, 32);
}

Settings load_settings_from(const std::filesystem::path& path, const Settings& defaults) {
  auto text = util::read_file(path);
  // An unreadable file and a damaged one both give the defaults, so loading never fails.
  if (!text) return defaults;
  return settings_from_text(*text, defaults);
}

Settings settings_from_text(std::string_view text, const Settings& defaults) {
  auto value = util::parse_strict(text);
  if (!value) return defaults;
  auto settings = read_settings(*value, defaults);
  if (!settings) return defaults;
  // A hand-edited file gets the limits a saved one has, so no reader sees a wild value.
  clamp_numbers(*settings);
  return std::move(settings).value();
}

util::Status write_settings_to(const std::filesystem::path& path, const Settings& settings) {
  return util::write_atomic(path, util::to_pretty(to_json(settings)));
}

SettingsStore::SettingsStore(std::filesystem::path path, Settings defaults)
    : path_(std::move(path)), defaults_(std::move(defaults)) {}

Settings SettingsStore::load() const { return load_settings_from(path_, defaults_); }

util::Status SettingsStore::write(const Settings& settings) const { return write_settings_to(path_, settings); }

util::Result<Settings> SettingsStore::save(Settings given, const SaveCheck& check) const {
  // The lock spans load, check and write, and select_build takes the same mutex, so the two cannot
  // interleave.
  std::lock_guard lock(mutex_);
  const Settings stored = load();
  // A refusing check returns before any write, leaving both the file and replaced_ untouched.
  if (auto checked = check(stored, given); !checked) return std::move(checked).take_error();
  const bool current = given.selected_version == stored.selected_version;
  // Example: the page read b1, then select_build switched to b2 and put b1 in replaced_. A save
  // still carrying b1 keeps b2. A different build that was never replaced is stored as given.
  if (!current && replaced_.contains(given.selected_version)) given.selected_version = stored.selected_version;
  if (auto written = write(given); !written) return std::move(written).take_error();
  // Only a save that names the stored build clears replaced_, and only after its write succeeded.
  if (current) replaced_.clear();  // the page has seen the selected build
  return given;
}

util::Status SettingsStore::select_build(std::string_view tag) const {
  std::lock_guard lock(mutex_);
  Settings stored = load();
  // Selecting the tag already stored writes nothing and leaves replaced_ as it is.
  if (stored.selected_version == tag) return {};
  std::string replaced = std::exchange(stored.selected_version, std::string(tag));
  if (auto written = write(stored); !written) return written;
  // replaced_ changes only after the write succeeds; the new tag leaves the set because it is now
  // the stored build.
  replaced_.insert(std::move(replaced));
  replaced_.erase(stored.selected_version);
  return {};
}

Settings with_account_nickname(Settings settings, account::Context& account) {
  // With no signed-in nickname the record comes back unchanged.
  if (auto nickname = account::account_nickname(account)) settings.nickname = std::move(*nickname);
  return settings;
}

game::GameOptions game_options(const Settings& s) {
  return {s.nickname, s.width, s.height, s.fullscreen, s.render_distance, s.extra_args};
}

mojang::InstallOptions install_options(const Settings& s, const mojang::Endpoints& at) {
  return {s.minecraft_dir, s.download_jobs, at};
}

brand::ServerChoice server_choice(const Settings& s) { return {s.selected_server_id, s.selected_server}; }

util::Result<Settings> save_settings_to(const SettingsStore& store, const brand::Brand& builtin,
                                        versions::ReadyCache& ready, const Json* argument,
                                        const std::optional<std::string>& account_nick) {
  if (!argument)
    return util::error(util::ErrorKind::BadInput,
                       argument_error("command save_settings missing required key settings"));
  auto read = read_settings(*argument, store.defaults());
  if (!read) return util::error(util::ErrorKind::BadInput, argument_error(read.error()));
  std::string previous_version;
  auto saved = store.save(std::move(read).value(), [&](const Settings& stored, Settings& s) -> util::Status {
    // Captured inside the check, under the store's lock, so the comparison after save uses the
    // version stored just before this save.
    previous_version = stored.selected_version;
    // Example: the account nickname is acc and the stored one is old. A page sending old gets acc
    // stored, a page sending new is refused, and a page sending acc passes on.
    if (account_nick && *account_nick != s.nickname) {
      // The stored nickname unchanged is the page's copy, not a change: the account's name
      // was changed elsewhere (the launch confirms it with the service). It takes the account's.
      if (s.nickname != stored.nickname) return util::error(util::ErrorKind::Refused, kNicknameBound);
      s.nickname = *account_nick;
    }
    s.nickname = trimmed(s.nickname);
    // A nickname that is empty after trimming is stored without validation.
    if (!s.nickname.empty()) {
      if (auto ok = account::validate_nickname(s.nickname); !ok) return ok;
    }
    clamp_numbers(s);
    s.local_source = trimmed(s.local_source);
    s.minecraft_dir = trimmed(s.minecraft_dir);
    s.extra_args = trimmed(s.extra_args);
    // An address the built-in catalogue does not recognise is replaced by fallback_server's
    // choice.
    if (!brand::is_brand_server(builtin, s.selected_server)) s.selected_server = fallback_server(builtin);
    return {};
  });
  // The cache is cleared only on a successful save whose stored build differs from the previous
  // one; a stale selected_version that the store kept back does not clear it.
  if (saved && previous_version != saved->selected_version) ready.clear();
  return saved;
}

util::Result<Json> save_settings(App& app, const Args& args) {
  // A null settings value is passed on as a missing argument.
  const Json& argument = args.object("settings");
  Env& env = app.env();
  auto saved = save_settings_to(env.settings(), env.builtin(), app.state.ready,
                                argument.is_null() ? nullptr : &argument, account::account_nickname(env.account()));
  if (!saved) return std::move(saved).take_error();
  return to_json(*saved);
}

}  // namespace lib
