/*
 * Profile commands for the page. Each call reads the signed-in user id and generation once, inside
 * one session access, and derives the profile folder from the id. Signed in, changes go through
 * `looks().api_apply` with that generation. Signed out, they are checked and then written into the
 * local folder while the local-profile mutex is held. Pictures arrive as PNG data URLs: signed in
 * they are sent with the prefix stripped, and signed out they are decoded and their size checked
 * before any write.
 */
#include "lib/profile_commands.h"

#include <algorithm>
#include <array>
#include <exception>

#include "account/local_save.h"
#include "account/picture.h"
#include "account/profile_files.h"
#include "util/atomic_write.h"

namespace lib {

using util::Json;
namespace fs = std::filesystem;

namespace {

// Cape styles sent by name; any other style makes `save_cape` upload the picture itself.
constexpr std::array<std::string_view, 5> kCapeStyles = {"cubrel", "night", "frost", "ember", "forest"};

// The signed-in user and the generation of that sign-in, read together once per call.
struct Caller {
  std::uint64_t user_id = 0;
  std::uint64_t generation = 0;
  fs::path dir;  // the profile folder of that user
  // User id zero means signed out.
  bool signed_in() const { return user_id != 0; }
};

Caller caller(App& app) {
  account::Context& ctx = app.env().account();
  Caller c;
  // Both values are read inside one session access, so they come from the same sign-in.
  ctx.with_session([&](const account::Session&) {
    c.user_id = ctx.user_id();
    c.generation = ctx.generation();
  });
  // With id 0 this is the folder that the signed-out commands share.
  c.dir = account::profile_dir(app.env().data(), c.user_id);
  return c;
}

// One signed-out change of the local folder at a time.
std::unique_lock<std::mutex> local_change(App& app) { return std::unique_lock(app.env().local_profile_mutex()); }

// Turns success into a default-constructed Json value and passes a failure through unchanged.
CommandResult done(util::Status status) {
  if (!status) return std::move(status).take_error();
  return Json();
}

CommandResult apply_remote(App& app, const Caller& c, std::string_view method, std::string_view path,
                           std::optional<Json> body = std::nullopt) {
  return done(app.env().looks().api_apply(c.generation, method, path, body));
}

// The decoded picture, or "Это не PNG" and the size refusal.
util::Result<std::string> checked_picture(const std::string& text, bool (*size_ok)(account::PngSize),
                                          const char* wrong_size) {
  // Decode errors pass through, an unreadable size gives "Это не PNG", and a wrong size appends
  // the actual dimensions; for example a 32×32 skin gives the given prefix followed by "32×32".
  auto bytes = account::decode_png_data_url(text);
  if (!bytes) return std::move(bytes).take_error();
  auto size = account::png_dimensions(*bytes);
  if (!size) return util::error(util::ErrorKind::BadInput, "Это не PNG");
  if (!size_ok(*size)) {
    std::string text(wrong_size);
    text += std::to_string(size->width) + "×" + std::to_string(size->height);
    return util::error(util::ErrorKind::BadInput, std::move(text));
  }
  return bytes;
}

}  // namespace

CommandResult get_profile(App& app, const Args&) { return account::load_local_profile(caller(app).dir); }

CommandResult save_profile(App& app, const Args& args) {
  try {
    const Caller c = caller(app);
    const Json& data = args.object("data");
    if (c.signed_in()) {
      if (auto applied = app.env().looks().api_apply(c.generation, "PUT", "/profile/appearance", data); !applied)
        return std::move(applied).take_error();
      // Signed in, the answer is the revision read back from the local profile after the API
      // applied the change.
      return account::load_local_profile(c.dir)["revision"];
    }
    // The lock covers only the local write, so signed-in calls never wait on it.
    const auto lock = local_change(app);
    auto saved = account::save_local_profile(c.dir, data, args.optional_text("capePreview"));
    if (!saved) return std::move(saved).take_error();
    return Json(*saved);
  } catch (const std::exception&) {
    return util::error(util::ErrorKind::Failed, "Ошибка сохранения профиля");
  }
}

CommandResult save_skin(App& app, const Args& args) {
  const Caller c = caller(app);
  const std::string data = args.text("data");
  const std::string model = args.text("model");
  if (c.signed_in()) {
    return apply_remote(app, c, "PUT", "/profile/skin",
                        Json{{"png", std::string(account::strip_png_data_url(data))}, {"model", model}});
  }
  // The picture is checked before the lock is taken, and it is written atomically before the model
  // is set, so a size refusal changes nothing on disk.
  auto bytes = checked_picture(data, account::is_skin_size, "Скин должен быть 64×64 (или 64×32), а этот ");
  if (!bytes) return std::move(bytes).take_error();
  const auto lock = local_change(app);
  if (auto written = util::write_atomic(account::profile_skin_path(c.dir), *bytes); !written)
    return std::move(written).take_error();
  return done(account::set_local_skin_model(c.dir, model));
}

CommandResult set_skin_model(App& app, const Args& args) {
  const Caller c = caller(app);
  const std::string model = args.text("model");
  if (c.signed_in()) return apply_remote(app, c, "PUT", "/profile/look", Json{{"model", model}});
  const auto lock = local_change(app);
  return done(account::set_local_skin_model(c.dir, model));
}

CommandResult save_cape(App& app, const Args& args) {
  const Caller c = caller(app);
  const std::string data = args.text("data");
  const std::optional<std::string> style = args.optional_text("style");
  if (c.signed_in()) {
    // A catalogue style is set by name; with no style or any other style, the picture is uploaded.
    const bool catalogue_style = style && std::find(kCapeStyles.begin(), kCapeStyles.end(), *style) != kCapeStyles.end();
    if (catalogue_style) return apply_remote(app, c, "PUT", "/profile/look", Json{{"cape", *style}});
    return apply_remote(app, c, "PUT", "/profile/cape", Json{{"png", std::string(account::strip_png_data_url(data))}});
  }
  auto bytes = checked_picture(data, account::is_cape_size, "Плащ должен быть 64×32, а этот ");
  if (!bytes) return std::move(bytes).take_error();
  const auto lock = local_change(app);
  if (auto written = util::write_atomic(account::profile_cape_path(c.dir), *bytes); !written)
    return std::move(written).take_error();
  // The style code is stored next to the written picture; with no style, nullopt is passed.
  return done(account::set_profile_cape_code(c.dir, style));
}

CommandResult clear_profile_file(App& app, const Args& args) {
  const Caller c = caller(app);
  const std::string which = args.text("which");
  // Signed out, any name goes to the local clear, which decides what it means. Signed in, only
  // "skin" and "cape" are known, and the cape is cleared by setting its look to null.
  if (!c.signed_in()) {
    const auto lock = local_change(app);
    return done(account::clear_local_profile_file(c.dir, which));
  }
  if (which == "skin") return apply_remote(app, c, "DELETE", "/profile/skin");
  if (which == "cape") return apply_remote(app, c, "PUT", "/profile/look", Json{{"cape", nullptr}});
  return util::error(util::ErrorKind::BadInput, "Неизвестный файл");
}

}  // namespace lib
