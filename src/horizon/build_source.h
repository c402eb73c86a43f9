// Where a new Horizon build comes from: the release mirror, a local zip archive or a local
// unpacked build folder. Found by the build sources, turned into an installed build by the
// installation.
#pragma once

#include <optional>
#include <string>

namespace horizon {

struct BuildSource {
  std::string kind;    // "github" (release mirror), "archive" or "folder"
  std::string path;    // github: the download URL; archive, folder: the path as UTF-8 text
  std::string sha256;  // lowercase hex: the listed checksum, the archive's or horizon-client's digest
  std::string label;   // becomes the installed build's label
  std::optional<std::string> url;  // the download URL; only for "github"

  bool operator==(const BuildSource&) const = default;
};

}  // namespace horizon
