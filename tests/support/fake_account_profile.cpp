// The profile part of the fake account API: looks, pictures and the change stream.
#include "account/picture.h"
#include "support/fake_account_api.h"
#include "util/digest.h"

namespace testkit {

using util::Json;

namespace {

Reply refused(int status, const std::string& text) { return Reply::json(Json{{"message", text}}, status); }

// A user with no stored look reads as this revision-0 look; the first change stores a copy, and
// announce moves it to revision 1.
Json empty_look() {
  return Json{{"revision", 0},        {"model", "classic"}, {"skin", nullptr},
              {"capeTexture", nullptr}, {"cape", nullptr},    {"updatedAt", "2026-01-01T00:00:00Z"}};
}

// Maps the fake clock onto one fixed day, e.g. 3725 s gives 01:02:05Z. Hours wrap every 24, so
// times repeat after 86400 changes.
std::string timestamp(std::uint64_t seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "2026-01-01T%02llu:%02llu:%02lluZ", static_cast<unsigned long long>(seconds / 3600 % 24),
                static_cast<unsigned long long>(seconds / 60 % 60), static_cast<unsigned long long>(seconds % 60));
  return text;
}

}  // namespace

// An unknown id answers a fresh empty look without storing it.
Json FakeAccountApi::look(std::uint64_t id) const {
  std::lock_guard lock(mutex_);
  auto it = looks_.find(id);
  return it == looks_.end() ? empty_look() : it->second;
}

// Keyed by content hash, so adding the same bytes twice keeps one entry and answers the same hash.
std::string FakeAccountApi::add_texture(const std::string& png) {
  std::lock_guard lock(mutex_);
  const std::string hash = util::sha256_hex(png);
  textures_[hash] = png;
  return hash;
}

void FakeAccountApi::set_stream_echo(bool on) {
  std::lock_guard lock(mutex_);
  stream_echo_ = on;
}

// The change runs under the mutex and is announced whatever set_stream_echo says. `change` must
// not call this object's locking methods, since std::mutex does not allow relocking.
void FakeAccountApi::change_look(std::uint64_t id, const std::function<void(Json&)>& change) {
  std::lock_guard lock(mutex_);
  auto [it, fresh] = looks_.try_emplace(id, empty_look());
  change(it->second);
  announce(id, true);
}

// The caller holds mutex_. Revision and clock advance on every call, even with echo off, so a
// silent change still bumps the revision; the pushed data is the whole look as JSON.
void FakeAccountApi::announce(std::uint64_t id, bool echo) {
  Json& look = looks_.try_emplace(id, empty_look()).first->second;
  look["revision"] = look.value("revision", 0) + 1;
  look["updatedAt"] = timestamp(++clock_);
  if (echo) profile_stream_->push("", look.dump());
}

// The picture of a request body as the fake keeps it: its hash, or a refusal.
namespace {
// Accepts only a string that decodes as a PNG data URL and passes the skin or cape check. The
// bytes are stored under their hash right away, even if a later field then refuses the change.
std::optional<std::string> picture(const Json& value, bool skin, std::map<std::string, std::string>& textures) {
  if (!value.is_string()) return std::nullopt;
  auto bytes = account::decode_png_data_url(value.get<std::string>());
  if (!bytes || !(skin ? account::is_skin_png(*bytes) : account::is_cape_png(*bytes))) return std::nullopt;
  const std::string hash = util::sha256_hex(*bytes);
  textures[hash] = *bytes;
  return hash;
}
}  // namespace

// Works on a copy, so a refused change leaves the stored look as it was; nullopt means the change
// was accepted and written back.
std::optional<Reply> FakeAccountApi::apply_change(std::uint64_t id, const Json& body, const std::string& path) {
  Json next = looks_.try_emplace(id, empty_look()).first->second;
  // A missing key leaves the field as it is, JSON null clears it, and any other value must be a
  // valid picture.
  auto set_picture = [&](const char* key, const char* field, bool skin) -> bool {
    if (!body.contains(key)) return true;
    if (body[key].is_null()) {
      next[field] = nullptr;
      return true;
    }
    auto hash = picture(body[key], skin, textures_);
    if (!hash) return false;
    next[field] = *hash;
    return true;
  };
  // Any model other than the string "slim" becomes classic.
  if (body.contains("model")) next["model"] = body["model"].is_string() && body["model"] == "slim" ? "slim" : "classic";
  if (path == "/api/profile/appearance") {
    if (!set_picture("skin", "skin", true)) return refused(400, "Некорректный скин");
    if (!set_picture("cape", "capeTexture", false)) return refused(400, "Некорректный плащ");
    if (body.contains("capeCode")) next["cape"] = body["capeCode"];
  } else if (path == "/api/profile/skin") {
    if (!set_picture("png", "skin", true)) return refused(400, "Некорректный скин");
  } else if (path == "/api/profile/cape") {
    if (!set_picture("png", "capeTexture", false)) return refused(400, "Некорректный плащ");
  } else if (path == "/api/profile/look" && body.contains("cape")) {
    next["cape"] = body["cape"];  // a catalogue style in place of an own picture
    next["capeTexture"] = nullptr;
  }
  looks_[id] = std::move(next);
  return std::nullopt;
}

// Answers nullopt for routes it does not own, so dispatch goes on. DELETE on the skin becomes a
// body that clears the picture. The caller holds mutex_.
std::optional<Reply> FakeAccountApi::profile_route(const Request& r, std::uint64_t id) {
  const std::string& path = r.path;
  const bool change = (r.method == "PUT" && (path == "/api/profile/appearance" || path == "/api/profile/skin" ||
                                             path == "/api/profile/cape" || path == "/api/profile/look")) ||
                      (r.method == "DELETE" && path == "/api/profile/skin");
  if (r.method == "GET" && path == "/api/profile/look") {
    auto it = looks_.find(id);
    return Reply::json(Json{{"data", it == looks_.end() ? empty_look() : it->second}});
  }
  if (!change) return std::nullopt;
  Json body = r.method == "DELETE" ? Json{{"png", nullptr}} : r.json();
  if (!body.is_object()) return refused(400, "Неверный запрос");
  if (auto refusal = apply_change(id, body, path)) return refusal;
  // An accepted change always bumps the revision; stream_echo_ decides only whether the stream
  // hears it.
  announce(id, stream_echo_);
  return Reply::json(Json{{"data", looks_[id]}});
}

// Parses the body before locking, finds the user by nickname, and applies the skin route's rules,
// so a skin must pass the same decoding and check. The change is always announced. An unknown
// nickname or a non-object body answers 404.
Reply FakeAccountApi::control_look(const Request& r) {
  const Json body = r.json();
  std::lock_guard lock(mutex_);
  for (const auto& [id, user] : users_) {
    if (!body.is_object() || user.nickname != body.value("nickname", "")) continue;
    Json change = Json::object();
    if (body.contains("model")) change["model"] = body["model"];
    if (body.contains("skin")) change["png"] = body["skin"];
    if (auto refusal = apply_change(id, change, "/api/profile/skin")) return *refusal;
    announce(id, true);
    return Reply::json(Json{{"data", looks_[id]}});
  }
  return refused(404, "Нет такого игрока");
}

}  // namespace testkit
