// Where a new Horizon build comes from: the release mirror, a local zip archive or a local
// unpacked build folder. Found by the build sources, installed by `install_build`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace horizon {

inline constexpr std::string_view kSourceGithub = "github";    // the release mirror
inline constexpr std::string_view kSourceArchive = "archive";  // a local zip archive
inline constexpr std::string_view kSourceFolder = "folder";    // a local unpacked build

struct BuildSource {
  std::string kind;    // kSourceGithub, kSourceArchive or kSourceFolder
  std::string path;    // github: the download URL; archive, folder: the path as UTF-8 text
  std::string sha256;  // the build's identity, lowercase hex: the checksum list's entry for the
                       // mirror, the archive's digest, or the digest of a folder's "horizon-client"
  std::string label;   // shown to the player; becomes the installed build's label
  std::optional<std::string> url;  // the archive's download URL; only for the mirror

  bool operator==(const BuildSource&) const = default;
};

}  // namespace horizon
