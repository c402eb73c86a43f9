/*
 * Finds a local Horizon build and identifies it by SHA-256. game_source_candidates lists the
 * places in order, and resolve_local_source takes the first that holds an archive or a build
 * folder. An archive's hash is compared with a SHA256SUMS list beside it when that list names it;
 * a folder is identified by the hash of its horizon-client file.
 */
#include "horizon/local_source.h"

#include <system_error>

#include "horizon/checksums.h"
#include "horizon/source_labels.h"
#include "platform/horizon_names.h"
#include "util/digest.h"
#include "util/read_file.h"
#include "util/unicode.h"

namespace fs = std::filesystem;

namespace horizon {

namespace {

// The resources folder of an application bundle, beside its executable's folder.
constexpr std::string_view kBundleResourcesDir = "Resources";
// Caps the game-source entries taken from the executable's folder and its ancestors.
constexpr int kMaxAncestorCandidates = 6;

// The error_code overloads make a missing or unreadable path count as false instead of throwing.
bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

std::string path_text(const fs::path& p) { return util::utf8_lossy(p.string()); }

// The checksum that a readable UTF-8 list beside the archive gives for it, if any.
std::optional<std::string> listed_sha256(const fs::path& archive) {
  // A bare file name has no folder to hold a list, so nothing is checked.
  if (!archive.has_parent_path()) return std::nullopt;
  auto list = util::read_file(archive.parent_path() / kSumsName);
  // A missing, unreadable or non-UTF-8 list means no check, not a refusal.
  if (!list || !util::is_valid_utf8(*list)) return std::nullopt;
  return checksum_from_sums(*list, archive.filename().string());
}

}  // namespace

std::vector<fs::path> game_source_candidates(std::string_view local_source, const std::optional<fs::path>& exe_dir,
                                             const fs::path& data_dir) {
  std::vector<fs::path> out;
  if (!local_source.empty()) out.emplace_back(local_source);
  if (exe_dir) {
    out.push_back(exe_dir->parent_path() / kBundleResourcesDir / kGameSourceDir);
    fs::path dir = *exe_dir;
    // For exe dir /a/b this gives /a/b/game-source, /a/game-source and /game-source. The root's
    // parent is itself, so the loop stops there.
    for (int n = 0; n < kMaxAncestorCandidates; ++n) {
      out.push_back(dir / kGameSourceDir);
      const fs::path parent = dir.parent_path();
      if (parent.empty() || parent == dir) break;  // the root was reached
      dir = parent;
    }
  }
  // The data directory's game-source is always listed, last.
  out.push_back(data_dir / kGameSourceDir);
  return out;
}

bool is_build_folder(const fs::path& dir) {
  return is_regular(dir / "horizon-client") && is_regular(dir / "research-lock.json");
}

util::Result<BuildSource> local_build_identity(const fs::path& archive) {
  auto sha256 = util::sha256_file(archive);
  if (!sha256) return util::error(util::ErrorKind::Io, "Не прочитать " + path_text(archive));
  // Only a disagreeing list refuses the archive; without a matching entry the archive is accepted
  // unchecked.
  if (auto listed = listed_sha256(archive); listed && *listed != *sha256)
    return util::error(util::ErrorKind::BadInput, "Архив " + path_text(archive) +
                                                      " повреждён: sha256 не совпадает с SHA256SUMS. Скачайте его заново.");
  return BuildSource{std::string(kSourceArchive), path_text(archive), std::move(*sha256), archive_label(archive), std::nullopt};
}

util::Result<BuildSource> folder_build_identity(const fs::path& folder) {
  // Only horizon-client is hashed, so folders with the same client binary get the same checksum
  // whatever their other files hold.
  auto sha256 = util::sha256_file(folder / "horizon-client");
  if (!sha256) return util::error(util::ErrorKind::Io, "Не прочитать horizon-client");
  return BuildSource{std::string(kSourceFolder), path_text(folder), std::move(*sha256), folder_label(folder), std::nullopt};
}

util::Result<BuildSource> resolve_local_source(const std::vector<fs::path>& candidates) {
  for (const fs::path& candidate : candidates) {
    // Any regular file is taken as an archive, whatever its name. A failed identity ends the walk
    // as an error, just as a found source does.
    if (is_regular(candidate)) return local_build_identity(candidate);
    if (!is_folder(candidate)) continue;
    // Inside a folder, the archive wins over a build folder.
    if (const fs::path archive = candidate / platform::kHorizonArchive; is_regular(archive))
      return local_build_identity(archive);
    for (const fs::path& dir : {candidate, candidate / platform::kHorizonFolder}) {
      if (is_build_folder(dir)) return folder_build_identity(dir);
    }
  }
  return util::error(util::ErrorKind::Refused,
                     "Локальная сборка Horizon не найдена. Положите " +
                         std::string(platform::kHorizonArchive) +
                         " в папку game-source рядом с Cubrel или укажите путь в настройках.");
}

}  // namespace horizon
