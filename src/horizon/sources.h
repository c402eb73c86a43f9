// Which Horizon build a setup brings in: a new build from the release mirror or a local
// place, an installed build that is the same one, or, when no source answers but a build
// is installed, the build already there. The setup's Horizon branch asks this once, then
// installs, records the selected version and prepares as the answer says.
// Blocking (files and network); the setup task's thread. No state of its own.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "horizon/build_source.h"
#include "horizon/release_mirror.h"
#include "net/http.h"
#include "progress/progress.h"
#include "remote/manifest.h"
#include "util/result.h"
#include "versions/installed.h"

namespace horizon {

// Everything the choice reads, handed in by the caller.
struct SourceInputs {
  std::filesystem::path data_dir;
  std::optional<std::filesystem::path> exe_dir;  // the running executable's folder
  bool mirror_chosen = false;    // settings: the source mode is "github"
  std::string local_source;      // settings
  std::string selected_version;  // settings
  bool admin = false;  // the built-in catalogue's admin flag: only then is the mirror used
  std::vector<versions::Installed> installed;  // list_installed: present builds, newest first
  net::ClientConfig client;                    // for the mirror's requests
  std::string mirror_api{kMirrorApiBase};      // the mirror's API base
};

// The source the settings point at: the release mirror for "github" in an admin build,
// otherwise the first local build among `game_source_candidates`.
util::Result<BuildSource> find_build_source(const SourceInputs& in, const std::function<bool()>& cancelled = {});

struct SourceChoice {
  enum class Action {
    Install,  // `source` is new: install it
    Switch,   // `source` is installed already as `build`: select it, install nothing
    Keep,     // no source answered: play `build`, the installed one the settings select
  };
  Action action = Action::Keep;
  std::optional<BuildSource> source;         // Install, Switch
  std::optional<versions::Installed> build;  // Switch, Keep
};

// The choice of a setup. `manifest` is the update manifest fetched just before: an error
// is logged ("Сервер обновлений недоступен: …") and passed over; downloads switched off
// fail the source with the maintenance message (or "Загрузки временно приостановлены").
// A failed source with builds installed is logged ("Источник сборки недоступен, играю на
// установленной: …") and answers Keep; with none installed its text is the error. A new
// source is logged ("Сборка канала: <label>"). A cancelled task answers "Отменено".
util::Result<SourceChoice> choose_build_source(const SourceInputs& in, const remote::ManifestResult& manifest,
                                               progress::Reporter& reporter);

// The build `selected_version` names, else the newest (`installed` newest first).
std::optional<versions::Installed> selected_build(const std::vector<versions::Installed>& installed,
                                                  std::string_view selected_version);

}  // namespace horizon
