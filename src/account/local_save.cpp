/*
 * Saves the page's profile object into a profile folder while signed out. plan_of checks the
 * page's revision against the folder's meta, then decodes and size-checks both pictures into a
 * Plan before anything is touched. save_local_profile backs up skin.png, cape.png and the meta,
 * and write_plan writes the pictures and a meta with the next revision. If any write fails, every
 * backup is put back.
 */
#include "account/local_save.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <system_error>
#include <vector>

#include "account/picture.h"
#include "account/profile_files.h"
#include "util/atomic_write.h"
#include "util/unique_fd.h"

namespace fs = std::filesystem;

namespace account {

using util::Json;
using util::member;

namespace {

// What the save will write: each part only when the page's object names it.
struct Plan {
  std::string model;
  bool skin_given = false;
  // Only read when skin_given: a value is written as skin.png and none removes it. When skin_given
  // is false the skin file is left as it is.
  std::optional<std::string> skin;  // none: remove the skin
  bool cape_given = false;
  std::optional<std::string> cape;  // none: remove the cape
  std::optional<std::string> cape_code;
};

// A negative, fractional, non-numeric or missing revision gives none, which never equals the
// folder's revision, so the save is refused.
std::optional<std::uint64_t> page_revision(const Json& data) {
  const Json* r = member(data, "revision");
  if (r && r->is_number_unsigned()) return r->get<std::uint64_t>();
  if (r && r->is_number_integer() && r->get<std::int64_t>() >= 0) return r->get<std::uint64_t>();
  return std::nullopt;
}

util::Result<std::optional<std::string>> decoded_picture(const std::string& text,
                                                          bool (*accepted)(std::string_view),
                                                          const char* refused) {
  auto bytes = decode_png_data_url(text);
  if (!bytes) return std::move(bytes).take_error();
  if (!accepted(*bytes)) return util::error(util::ErrorKind::BadInput, refused);
  return std::optional<std::string>(std::move(bytes).value());
}

util::Result<Plan> plan_of(const Json& data, const std::optional<std::string>& cape_preview,
                           std::uint64_t local_revision) {
  // Checked first, so a page that loaded the profile at revision 3 cannot save over a folder now
  // at revision 4; the page must reload first.
  if (page_revision(data) != local_revision) return util::error(util::ErrorKind::Refused, kProfileChanged);
  Plan plan;
  const Json* model = member(data, "model");
  if (!model || !model->is_string()) return util::error(util::ErrorKind::BadInput, "Не указана модель рук");
  plan.model = model->get<std::string>();
  if (plan.model != "classic" && plan.model != "slim")
    return util::error(util::ErrorKind::BadInput, "Неизвестная модель рук");

  if (const Json* skin = member(data, "skin")) {
    plan.skin_given = true;
    if (skin->is_string()) {
      auto bytes = decoded_picture(skin->get<std::string>(), is_skin_png, "Некорректный скин");
      if (!bytes) return std::move(bytes).take_error();
      plan.skin = std::move(bytes).value();
    } else if (!skin->is_null()) {
      return util::error(util::ErrorKind::BadInput, "Некорректный скин");
    }
  }

  const Json* cape = member(data, "cape");
  const Json* code = member(data, "capeCode");
  // Sending only capeCode still counts as a cape change. The picture then comes from cape_preview,
  // and without a preview the cape file is removed.
  if (cape || code) {
    plan.cape_given = true;
    std::optional<std::string> text;
    if (cape && cape->is_string()) {
      text = cape->get<std::string>();
    } else if (cape_preview) {
      text = cape_preview;
    }
    if (text) {
      auto bytes = decoded_picture(*text, is_cape_png, "Некорректный плащ");
      if (!bytes) return std::move(bytes).take_error();
      plan.cape = std::move(bytes).value();
    }
    // A capeCode that is missing or not a string leaves cape_code none, so a cape change without a
    // style clears the stored style.
    if (code && code->is_string()) plan.cape_code = code->get<std::string>();
  }
  return plan;
}

util::Status write_plan(const fs::path& dir, const Plan& plan, const std::optional<ProfileMeta>& old) {
  if (plan.skin_given) {
    auto done = plan.skin ? util::write_atomic(profile_skin_path(dir), *plan.skin)
                          : clear_local_profile_file(dir, "skin");
    if (!done) return done;
  }
  if (plan.cape_given) {
    // Clearing the cape also rewrites the meta with no style, but the meta written at the end
    // replaces it.
    auto done = plan.cape ? util::write_atomic(profile_cape_path(dir), *plan.cape)
                          : clear_local_profile_file(dir, "cape");
    if (!done) return done;
  }
  ProfileMeta meta;
  // Without a readable meta the count starts from 0, so the first save gives revision 1, the same
  // number save_local_profile returns.
  meta.revision = (old ? old->revision : 0) + 1;
  meta.model = plan.model;
  // A save that does not touch the cape keeps the old style.
  meta.cape_code = plan.cape_given ? plan.cape_code : (old ? old->cape_code : std::nullopt);
  return write_profile_meta(dir, meta);
}

}  // namespace

util::Result<FileBackup> backup_profile_file(const fs::path& path) {
  FileBackup backup{path, std::nullopt};
  util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    // A missing file becomes a backup with no bytes, which restoring turns into a removal.
    if (errno == ENOENT) return backup;
    return util::error(util::ErrorKind::Io, std::error_code(errno, std::system_category()).message());
  }
  std::string bytes;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return util::error(util::ErrorKind::Io, std::error_code(errno, std::system_category()).message());
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  backup.bytes = std::move(bytes);
  return backup;
}

void restore_profile_file(const FileBackup& backup) {
  if (backup.bytes) {
    (void)util::write_atomic(backup.path, *backup.bytes);
  } else {
    (void)remove_profile_file(backup.path);
  }
}

util::Result<std::uint64_t> save_local_profile(const fs::path& dir, const Json& data,
                                               const std::optional<std::string>& cape_preview) {
  const auto old = read_profile_meta(dir);
  const std::uint64_t revision = old ? old->revision : 0;
  auto plan = plan_of(data, cape_preview, revision);
  if (!plan) return std::move(plan).take_error();

  std::vector<FileBackup> backups;
  // All three files are backed up before the first write, even those the plan leaves alone, so the
  // rollback can also restore the meta that clearing a cape rewrites.
  for (const fs::path& path : {profile_skin_path(dir), profile_cape_path(dir), profile_meta_path(dir)}) {
    auto backup = backup_profile_file(path);
    if (!backup) return std::move(backup).take_error();
    backups.push_back(std::move(backup).value());
  }
  // Keeps revision + 1 from wrapping round to 0.
  if (revision == std::numeric_limits<std::uint64_t>::max())
    return util::error(util::ErrorKind::Refused, "Версия профиля слишком большая");

  if (auto written = write_plan(dir, *plan, old); !written) {
    // Every file is restored, whether it was written or not. Restore failures are ignored and the
    // write's own error is returned.
    for (const FileBackup& backup : backups) restore_profile_file(backup);
    return std::move(written).take_error();
  }
  return revision + 1;
}

}  // namespace account
