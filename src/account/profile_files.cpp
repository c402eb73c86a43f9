/*
 * Lays out one profile folder per account and reads and writes its profile.json meta, which sits
 * next to skin.png and cape.png. The meta is always read whole and written whole, so each setter
 * reads it, changes one key and writes every key back.
 */
#include "account/profile_files.h"

#include <system_error>

#include "util/atomic_write.h"
#include "util/encoding.h"
#include "util/read_file.h"
#include "util/record_json.h"

namespace fs = std::filesystem;

namespace account {

using util::Json;

fs::path profile_dir(const fs::path& data, std::uint64_t user_id) {
  fs::path dir = data / "profile";
  // User 0 is the signed-out folder data/profile; user 42 gets data/profile/accounts/42.
  if (user_id != 0) dir = dir / "accounts" / std::to_string(user_id);
  return dir;
}

fs::path profile_meta_path(const fs::path& dir) { return dir / "profile.json"; }
fs::path profile_skin_path(const fs::path& dir) { return dir / "skin.png"; }
fs::path profile_cape_path(const fs::path& dir) { return dir / "cape.png"; }

std::optional<ProfileMeta> parse_profile_meta(std::string_view text) {
  auto parsed = util::parse_strict(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& v = *parsed;
  ProfileMeta meta;
  if (auto it = v.find("revision"); it != v.end()) {
    // A negative or fractional revision makes the whole meta unreadable, not just this key.
    if (!it->is_number_unsigned()) return std::nullopt;  // the parser keeps 0 and up unsigned
    meta.revision = it->get<std::uint64_t>();
  }
  if (auto it = v.find("model"); it != v.end()) {
    if (!it->is_string()) return std::nullopt;
    meta.model = it->get<std::string>();
  }
  // A null cape_code reads the same as a missing one.
  if (auto it = v.find("cape_code"); it != v.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    meta.cape_code = it->get<std::string>();
  }
  return meta;
}

std::string profile_meta_json(const ProfileMeta& meta) {
  Json out = Json::object();
  out["revision"] = meta.revision;
  out["model"] = meta.model;
  // Every key is always written, and no style becomes null, which parse_profile_meta reads back as
  // none.
  out["cape_code"] = meta.cape_code ? Json(*meta.cape_code) : Json();
  return util::to_pretty(out);
}

std::optional<ProfileMeta> read_profile_meta(const fs::path& dir) {
  auto text = util::read_file(profile_meta_path(dir));
  // A missing or unreadable file counts as no meta, just as a malformed one does.
  if (!text) return std::nullopt;
  return parse_profile_meta(*text);
}

util::Status write_profile_meta(const fs::path& dir, const ProfileMeta& meta) {
  return util::write_atomic(profile_meta_path(dir), profile_meta_json(meta));
}

std::string local_skin_model(const std::optional<ProfileMeta>& meta) {
  return meta && meta->model == "slim" ? "slim" : "classic";
}

namespace {

Json picture_url(const fs::path& path) {
  auto bytes = util::read_file(path);
  if (!bytes) return Json();
  // A picture that cannot be read becomes null, the same as a missing file.
  return "data:image/png;base64," + util::base64_encode(*bytes);
}

}  // namespace

Json load_local_profile(const fs::path& dir) {
  const auto meta = read_profile_meta(dir);
  Json out = Json::object();
  // Without a meta the page sees revision 0, which is what save_local_profile compares against.
  out["revision"] = meta ? meta->revision : 0;
  out["model"] = local_skin_model(meta);
  out["skin"] = picture_url(profile_skin_path(dir));
  out["cape"] = picture_url(profile_cape_path(dir));
  out["cape_code"] = meta && meta->cape_code ? Json(*meta->cape_code) : Json();
  return out;
}

util::Status set_local_skin_model(const fs::path& dir, std::string_view model) {
  // A missing or malformed meta starts from a default ProfileMeta and is overwritten.
  ProfileMeta meta = read_profile_meta(dir).value_or(ProfileMeta{});
  meta.model = model == "slim" ? "slim" : "classic";
  return write_profile_meta(dir, meta);
}

util::Status set_profile_cape_code(const fs::path& dir, std::optional<std::string> style) {
  ProfileMeta meta = read_profile_meta(dir).value_or(ProfileMeta{});
  meta.cape_code = std::move(style);
  return write_profile_meta(dir, meta);
}

util::Status remove_profile_file(const fs::path& path) {
  std::error_code ec;
  // A file that is already gone counts as removed.
  if (!fs::remove(path, ec) && ec && ec != std::errc::no_such_file_or_directory)
    return util::error(util::ErrorKind::Io, ec.message());
  return {};
}

util::Status clear_local_profile_file(const fs::path& dir, std::string_view which) {
  if (which == "skin") return remove_profile_file(profile_skin_path(dir));
  if (which == "cape") {
    // The style is cleared first, so if the meta write fails, cape.png is left in place.
    if (auto cleared = set_profile_cape_code(dir, std::nullopt); !cleared) return cleared;
    return remove_profile_file(profile_cape_path(dir));
  }
  return util::error(util::ErrorKind::BadInput, "Неизвестный файл");
}

}  // namespace account
