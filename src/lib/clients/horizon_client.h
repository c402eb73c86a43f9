// The Horizon client (`horizon_client()` of lib/game_client.h) and its branch of the setup:
// which build the player gets (a new one from the release mirror or a local place, or one
// already installed), its installation, the setting `selected_version` pointed at it, the
// build's own preparation when it is not ready (or the player asked for it; never under the
// local server running from that build), and the pruning of old builds (never the one the
// local server runs from). Runs on the setup or launch task's thread; the task's busy flag
// keeps the build folders and "versions.json" to it.
#pragma once

#include <string_view>

#include "horizon/install_build.h"
#include "horizon/sources.h"
#include "lib/game_client.h"
#include "lib/settings.h"
#include "progress/progress.h"
#include "util/result.h"
#include "versions/installed.h"

namespace lib {

// What a local server start answers while builds are being removed, or one is prepared.
inline constexpr const char* kRemovingBuildsText = "Лаунчер удаляет сборки игры — запустите сервер чуть позже";
inline constexpr const char* kPreparingBuildText = "Лаунчер готовит сборку игры — запустите сервер чуть позже";
// What a removal or preparation of the build the local server runs from answers.
inline constexpr const char* kServerUsesBuild = "Сначала остановите локальный сервер: он запущен из этой сборки игры";

// The record of the build to play. With downloads switched off by the manifest it answers
// the selected build when that is ready (unless forced) and contacts no source; otherwise
// the maintenance message (or "Загрузки временно приостановлены"). Errors are one text for
// the task: the source's, the installation's, the settings write's, "Нет установленной
// сборки Horizon", `kServerUsesBuild` when the build would be prepared while the local server
// runs from it, the preparation's, "Отменено".
util::Result<versions::Installed> prepare_horizon(const InstallRun& run);

// What the build sources read: the settings' source fields, the installed builds, the
// program's folder and the mirror's HTTP client and API base.
horizon::SourceInputs source_inputs(const std::filesystem::path& data, const Settings& settings, bool admin,
                                    const Services& services);

// The build source the settings point at, as `check_source` reports it: {found, label, path,
// error, update}, `update` true when no installed build is that one.
util::Json horizon_source_report(const horizon::SourceInputs& in);

}  // namespace lib
