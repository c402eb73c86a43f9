// The update's download and install in a process of its own, for the test that kills it at
// any moment:
//   update_installer <endpoint> <key file> <program> [step]
// Asks the update endpoint as the running version 0.6.10 of linux x86_64, downloads the
// offered package beside the program and installs it there, as the launcher does. With a
// step ("Written", "Synced", "Renamed", "FolderSynced") it prints "at <step>" on reaching
// it and waits there to be killed. Exit 0: installed; 1: no update, refused or failed.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app_update/updater.h"
#include "util/read_file.h"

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

int failed(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const auto key = util::read_file(argv[2]);
  if (!key) return 2;
  const std::string stop_at = argc > 4 ? argv[4] : "";
  app_update::UpdaterOptions o;
  o.endpoints = {argv[1]};
  o.public_key = *key;
  o.program = argv[3];
  o.current_version = "0.6.10";
  o.placeholders = {"linux", "x86_64", {}};
  app_update::Updater updater(o);
  auto offered = updater.check_for_update();
  if (!offered) return failed(offered.error());
  if (!*offered) return failed("no update");
  const app_update::Release release = *updater.pending();
  auto package = updater.download(release);
  if (!package) return failed(package.error());
  const auto stop = [&](app_update::InstallStep step) {
    if (stop_at != step_name(step)) return;
    std::printf("at %s\n", step_name(step));
    std::fflush(stdout);
    for (;;) ::pause();
  };
  auto staged = updater.stage(release, *package, stop);
  if (!staged) return failed(staged.error());
  auto installed = updater.install(*staged, stop);
  if (!installed) return failed(installed.error());
  return 0;
}
