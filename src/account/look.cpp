/*
 * Brings a look sent by the account service into the signed-in account's profile folder.
 * Looks::apply checks the generation and repeats under the session lock, then downloads the
 * textures outside it. It then takes the lock again to recheck, compare with the last applied
 * look, and write. api_apply sends one request and hands the data in its reply to apply.
 */
#include "account/look.h"

#include "account/api.h"
#include "account/picture.h"
#include "account/profile_files.h"
#include "util/atomic_write.h"
#include "util/record_json.h"

namespace account {

using util::Json;
using util::member;

namespace {

std::optional<std::string> text_of(const Json& object, const char* key) {
  const Json* v = member(object, key);
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

std::optional<std::uint64_t> revision_of(const Json& object) {
  const Json* v = member(object, "revision");
  if (v && v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v && v->is_number_integer() && v->get<std::int64_t>() >= 0) return v->get<std::uint64_t>();
  return std::nullopt;
}

}  // namespace

Look read_look(const Json& value) {
  Look look;
  // Keys that are missing or of another type keep the defaults, so the fields never stay unset.
  look.revision = revision_of(value).value_or(0);
  look.model = text_of(value, "model") == "slim" ? "slim" : "classic";
  look.skin = text_of(value, "skin");
  look.cape_texture = text_of(value, "capeTexture");
  look.cape = text_of(value, "cape");
  look.updated_at = text_of(value, "updatedAt").value_or("");
  return look;
}

bool is_newer_look(std::string_view last, const Json& next) {
  auto old = util::parse_strict(last);
  if (!old) return true;
  // A last look at revision 5 refuses a next look at 4, or one without a revision, which counts as
  // 0. When the last look had no revision, only updatedAt decides.
  if (auto old_revision = revision_of(*old); old_revision && revision_of(next).value_or(0) < *old_revision)
    return false;
  // Equal updatedAt texts pass, so a new revision with the same time is still applied.
  return text_of(*old, "updatedAt").value_or("") <= text_of(next, "updatedAt").value_or("");
}

util::Status write_remote_look(const std::filesystem::path& dir, const Json& value,
                               const std::optional<std::string>& skin,
                               const std::optional<std::string>& cape) {
  if (skin) {
    if (!is_skin_png(*skin)) return util::error(util::ErrorKind::BadInput, "Некорректный скин");
    if (auto w = util::write_atomic(profile_skin_path(dir), *skin); !w) return w;
  } else if (auto c = clear_local_profile_file(dir, "skin"); !c) {
    return c;
  }
  if (cape) {
    if (!is_cape_png(*cape)) return util::error(util::ErrorKind::BadInput, "Некорректный плащ");
    if (auto w = util::write_atomic(profile_cape_path(dir), *cape); !w) return w;
  } else if (auto c = clear_local_profile_file(dir, "cape"); !c) {
    return c;
  }
  const Look look = read_look(value);
  return write_profile_meta(dir, ProfileMeta{look.revision, look.model, look.cape});
}

util::Result<bool> Looks::apply(const Json& value, std::uint64_t generation) {
  // A reply without a look, or an event whose data is not an object, says nothing about the
  // pictures: read as a look it would remove them.
  if (!value.is_object()) return false;
  // The compact text both detects a repeat of the last applied look and becomes the new last_look.
  const std::string text = value.dump();
  {
    std::lock_guard lock = ctx_.lock_session_guard();
    if (ctx_.generation() != generation || text == ctx_.session_locked().last_look) return false;
  }
  const Look look = read_look(value);
  // A sign-in, restore or sign-out meanwhile drops this look, so its downloads stop too.
  const auto moved_on = [this, generation] { return ctx_.generation() != generation; };
  // Fetched without the session lock, so downloads do not hold up a sign-in or sign-out. The fetch
  // is handed moved_on.
  auto skin = textures_.fetch(ctx_, look.skin, moved_on);
  if (!skin && moved_on()) return false;
  if (!skin) return std::move(skin).take_error();
  auto cape = textures_.fetch(ctx_, look.cape_texture, moved_on);
  if (!cape && moved_on()) return false;
  if (!cape) return std::move(cape).take_error();

  std::lock_guard lock = ctx_.lock_session_guard();
  Session& session = ctx_.session_locked();
  // The user id moves only together with the generation, under this lock.
  if (ctx_.generation() != generation || ctx_.user_id() == 0) return false;
  // Another apply may have written a newer look while this one was downloading.
  if (!is_newer_look(session.last_look, value)) return false;
  const auto dir = profile_dir(data_, ctx_.user_id());
  if (auto written = write_remote_look(dir, value, *skin, *cape); !written) return std::move(written).take_error();
  // Recorded only after every write succeeded, so after a failed write the same look is not taken
  // as a repeat.
  session.last_look = text;
  return true;
}

util::Status Looks::api_apply(std::uint64_t generation, std::string_view method, std::string_view path,
                              const std::optional<Json>& body) {
  auto reply = api_request(ctx_, generation, method, path, body);
  if (!reply) return std::move(reply).take_error();
  auto parsed = util::parse_strict(reply->body);
  if (!parsed) return util::error(util::ErrorKind::Network, kBadReply);
  const Json* data = member(*parsed, "data");
  // A reply without data becomes null, which apply declines, so the change succeeds without
  // touching the pictures.
  auto applied = apply(data ? *data : Json(), generation);
  if (!applied) return std::move(applied).take_error();
  return {};
}

}  // namespace account
