// The launcher's update package for Linux and its way into place.
//
// Package: a zip of the program's files as they lie in its folder, either at the top of the
// archive or all inside one top folder ("cubrel-0.7.0-linux-x86_64/"). It must hold the
// program itself, the regular file "cubrel"; every other entry replaces the entry of the
// same name beside the program. Its minisign signature covers the zip's bytes.
//
// The work folder ".cubrel-update" beside the program holds the download and the unpacked
// files, so the final moves stay on one filesystem and never copy. Nothing of the program is
// touched before the signature has been checked, and the package is unpacked with the
// limits and checks of a Horizon build archive. The install moves each entry over its
// counterpart, the program last, keeping what it replaces until all moves have succeeded;
// a failed move puts everything back, so a failed install leaves the old program working.
//
// Runs on the calling thread (the unpack uses a few threads of its own and joins them).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app_update/release.h"
#include "net/http.h"
#include "util/result.h"

namespace app_update {

inline constexpr const char* kWorkFolder = ".cubrel-update";
inline constexpr const char* kProgramEntry = "cubrel";

// A downloaded package whose signature has passed, in the work folder; the folder goes
// when this goes.
class Package {
 public:
  Package(std::filesystem::path work, std::filesystem::path file) : work_(std::move(work)), file_(std::move(file)) {}
  Package(Package&& other) noexcept;
  Package& operator=(Package&&) = delete;
  ~Package();

  const std::filesystem::path& work() const { return work_; }
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path work_;
  std::filesystem::path file_;
};

struct DownloadRequest {
  const Release* release = nullptr;
  std::string public_key;            // the configured key text
  std::filesystem::path program;     // the running program's file
  net::ClientConfig client;          // its idle time-out is the "no byte for so long" rule
};

// Checks the signature's form and key id, downloads the package into a fresh work folder
// (a size over the release's `size` or kMaxPackageBytes fails), and verifies it. The error
// is the facility's sentence, without a prefix.
util::Result<Package> download_package(const DownloadRequest& request);

// Unpacks the package into the work folder and moves its files over the program's. The
// error is the facility's sentence, without a prefix.
util::Status install_package(const Package& package, const std::filesystem::path& program);

}  // namespace app_update
