// The update's install in a process of its own, for the test that kills it at any moment:
//   update_installer <package.zip> <signature file> <key file> <program> [step]
// Verifies the package's signature with the key, then installs it over the program. With a
// step ("Written", "Synced", "Renamed", "FolderSynced") it prints "at <step>" on reaching it
// and waits there to be killed. Exit 0: installed; 1: refused or failed.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app_update/minisign.h"
#include "app_update/package.h"
#include "util/read_file.h"

namespace fs = std::filesystem;

namespace {

const char* step_name(app_update::InstallStep step) {
  switch (step) {
    case app_update::InstallStep::Written: return "Written";
    case app_update::InstallStep::Synced: return "Synced";
    case app_update::InstallStep::Renamed: return "Renamed";
    case app_update::InstallStep::FolderSynced: return "FolderSynced";
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  const fs::path package = argv[1];
  const auto signature = util::read_file(argv[2]);
  const auto key = util::read_file(argv[3]);
  const fs::path program = argv[4];
  const std::string stop_at = argc > 5 ? argv[5] : "";
  if (!signature || !key) return 2;
  if (auto verified = app_update::minisign::verify_file(*key, *signature, package); !verified) {
    std::fprintf(stderr, "%s\n", verified.error().c_str());
    return 1;
  }
  // The install takes a package it owns; this one is the test's, so a copy goes in.
  const fs::path copy = package.string() + "." + std::to_string(::getpid());
  std::error_code ec;
  fs::copy_file(package, copy, ec);
  if (ec) return 2;
  app_update::Package owned(copy);
  auto installed = app_update::install_package(owned, program, [&](app_update::InstallStep step) {
    if (stop_at != step_name(step)) return;
    std::printf("at %s\n", step_name(step));
    std::fflush(stdout);
    for (;;) ::pause();
  });
  if (!installed) {
    std::fprintf(stderr, "%s\n", installed.error().c_str());
    return 1;
  }
  return 0;
}
