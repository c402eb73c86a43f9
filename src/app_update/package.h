// The launcher's update package for Linux and its way into place.
//
// Package: a zip holding exactly one entry, the program: a regular file at the top of the
// archive (a release names it "cubrel"). It is installed under the running program's own
// file name, whatever the player named it. The page is inside the program, so nothing else
// belongs in it; a package with anything more is refused before anything is written. Its
// minisign signature ("ED") covers the zip's bytes, and the signature's trusted comment
// names the release: "cubrel <version> <target> <arch>" ("cubrel 0.7.0 linux x86_64"), so a
// package signed for one release cannot be offered as another. All of the signature but the
// part over the package is checked before the package is fetched.
//
// Every file the update writes lies in the program's folder and is named ".cubrel-update-"
// followed by 12 letters or digits: the download, and the new program while it is written.
// The install writes the program into a fresh such file (created exclusively, with the old
// program's permissions), syncs it, renames it over the program and syncs the folder, so the
// program's name holds the complete old program or the complete new one at every moment.
// The program's start and every download remove what an interrupted update left of these
// names, and nothing else.
//
// Runs on the calling thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app_update/minisign.h"
#include "app_update/release.h"
#include "net/http.h"
#include "util/result.h"

namespace app_update {

inline constexpr std::string_view kScratchPrefix = ".cubrel-update-";

// True for a name of the update's own files: kScratchPrefix and 12 ASCII letters or digits.
bool is_scratch_name(std::string_view name);

// "cubrel <version> <target> <arch>": what the signature of that release must say.
std::string release_comment(std::string_view version, std::string_view target, std::string_view arch);

// The checks of a release's signature that need no package: its form, the key's id, the
// global signature over the trusted comment, and that comment being `trusted_comment`. The
// signature, read; the error is the facility's sentence.
util::Result<minisign::Signature> check_release_signature(const minisign::PublicKey& key,
                                                          std::string_view signature_text,
                                                          std::string_view trusted_comment);

// Removes what an interrupted update left beside `program` (see above).
void remove_leftovers(const std::filesystem::path& program);

// A downloaded package whose signature has passed; its file goes when this goes.
class Package {
 public:
  explicit Package(std::filesystem::path file) : file_(std::move(file)) {}
  Package(Package&& other) noexcept;
  Package& operator=(Package&&) = delete;
  ~Package();

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};

struct DownloadRequest {
  const Release* release = nullptr;
  std::string public_key;          // the configured key text
  std::string trusted_comment;     // what the verified trusted comment must be
  std::filesystem::path program;   // the running program's file
  net::ClientConfig client;        // its idle time-out is the "no byte for so long" rule
  std::function<bool()> cancelled; // polled while the package downloads
};

// Removes the leftovers of an interrupted update beside the program, checks the signature
// (`check_release_signature`), downloads the package (a size over the release's `size` or
// kMaxPackageBytes fails) and verifies it. The error is the facility's sentence, without a
// prefix; a cancel answers `util::cancelled()`. An error of kind `BadInput` is one that no
// later try can mend: the signature, an address that has no package (a client error, 4xx,
// other than the three that ask to try later: 408, 425 and 429), bytes that are not the
// bytes signed. Anything else (no connection, a time-out, a server error, a cut-off body, a
// full disk) may pass.
util::Result<Package> download_package(const DownloadRequest& request);

// The moments of the install, in order, for a test that stops it at each.
enum class InstallStep { Written, Synced, Renamed, FolderSynced };
using InstallObserver = std::function<void(InstallStep)>;

// The package's program written beside the program under one of the update's own names,
// with the old program's permissions, and synced: everything of the install that leaves the
// program alone. Its file goes when this goes, unless it was put in place.
class StagedProgram {
 public:
  StagedProgram(std::filesystem::path file, std::filesystem::path program)
      : file_(std::move(file)), program_(std::move(program)) {}
  StagedProgram(StagedProgram&& other) noexcept;
  StagedProgram& operator=(StagedProgram&&) = delete;
  ~StagedProgram();

  // Renames the file over the program and syncs the folder.
  util::Status put_in_place(const InstallObserver& observe = {});

 private:
  std::filesystem::path file_;
  std::filesystem::path program_;
};

// Checks the package's form (see above) and writes its program beside `program`. The error
// is the facility's sentence, without a prefix; `BadInput` for a package no install can take
// (a refused package leaves the folder as it was).
util::Result<StagedProgram> stage_program(const Package& package, const std::filesystem::path& program,
                                          const InstallObserver& observe = {});

}  // namespace app_update
