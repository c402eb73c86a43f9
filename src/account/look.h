// The account's look brought into the signed-in account's profile folder: after sign-in
// and restore, as the reply to every change the launcher sends, and from the profile
// stream. Older looks and repeats are skipped; a look of a generation that is no longer
// current is dropped. The decision and every write happen under the session lock, so a
// sign-in or sign-out never moves the folder in the middle of a write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "account/session.h"
#include "account/textures.h"
#include "util/json.h"
#include "util/result.h"

namespace account {

// The keys of a look that the launcher reads.
struct Look {
  std::uint64_t revision = 0;            // not a non-negative integer: 0
  std::string model = "classic";         // "slim" or "classic"
  std::optional<std::string> skin;       // texture hashes
  std::optional<std::string> cape_texture;
  std::optional<std::string> cape;       // the cape style
  std::string updated_at;                // compared byte by byte
};
Look read_look(const util::Json& value);

// Whether `next` may replace the last applied look `last` (its compact JSON text; a text
// that does not parse allows anything): not an older revision, not an earlier `updatedAt`.
bool is_newer_look(std::string_view last, const util::Json& next);

// Writes a look's pictures and meta into `dir`: each picture is checked as a skin or a cape
// PNG, a missing one is removed. Stops at the first error.
util::Status write_remote_look(const std::filesystem::path& dir, const util::Json& look,
                               const std::optional<std::string>& skin,
                               const std::optional<std::string>& cape);

class Looks {
 public:
  Looks(Context& ctx, std::filesystem::path data)
      : ctx_(ctx), data_(std::move(data)), textures_(data_ / "textures") {}

  // True when the look was written; false when it was not a JSON object, a repeat, older, or
  // of another generation. Errors leave the last applied look as it was.
  util::Result<bool> apply(const util::Json& look, std::uint64_t generation);

  // One change sent for `generation`, its reply's look then applied.
  util::Status api_apply(std::uint64_t generation, std::string_view method, std::string_view path,
                         const std::optional<util::Json>& body = std::nullopt);

  Context& context() { return ctx_; }
  const std::filesystem::path& data() const { return data_; }
  TextureCache& textures() { return textures_; }

 private:
  Context& ctx_;
  std::filesystem::path data_;
  TextureCache textures_;
};

}  // namespace account
