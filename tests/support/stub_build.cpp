/*
 * Builds the zip a test serves as a Horizon build: the stub game and stub preparation programs as
 * executables in the Horizon folder, the given lock text, and the preparation steps joined one per
 * line into the control file, then returns the archive's bytes.
 */
#include "support/stub_build.h"

#include "platform/horizon_names.h"
#include "support/stub_game.h"
#include "support/stub_prepare.h"
#include "support/temp_dir.h"
#include "support/zip_maker.h"

namespace testkit {

std::vector<std::string> default_prepare_steps() {
  // The pauses keep each report apart from the last, so the reporter's rate rule drops none.
  return {"prepared=.prepared", R"(out={"message":"Распаковка ресурсов"})", "sleep=80", R"(out={"fraction":0.5})",
          "sleep=80", R"(out={"message":"Сборка мира"})"};
}

std::string stub_build_zip(const std::string& research_lock, const std::vector<std::string>& prepare_steps) {
  std::string control;
  for (const std::string& step : prepare_steps) control += step + "\n";
  const std::string top = std::string(platform::kHorizonFolder) + "/";
  TempDir dir;
  const auto file = dir / "build.zip";
  {
    ZipWriter zip(file);
    zip.add_directory(top);
    // 0100755 marks a regular file with mode rwxr-xr-x, so both programs stay executable once
    // extracted.
    zip.add_file(top + "horizon-client", slurp(stub_game_path()), 0100755);
    zip.add_file(top + "horizon-prepare", slurp(stub_prepare_path()), 0100755);
    zip.add_file(top + "research-lock.json", research_lock);
    zip.add_file(top + "stub-prepare-control.txt", control);
    zip.close();
  }
  // The file is read only after the writer's block has ended.
  return slurp(file);
}

}  // namespace testkit
