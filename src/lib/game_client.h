// The two game clients behind one type: for each, how it is installed, which build is
// current, when a build is ready, where it plays, how it is removed and how it starts. The
// setup, the launch, the snapshot and the small commands ask the client instead of
// branching on its name.
//
// Threads: the clients hold no state and may be asked from any thread. `install` runs on the
// setup or launch task's thread and `start` on the launch task's; the task's busy flag keeps
// the build folders to one of them at a time. The start's `on_line` and `on_exit` are called
// from the game's watch threads (see game/game_watch.h).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "brand/brand.h"
#include "game/game_options.h"
#include "game/game_process.h"
#include "game/game_watch.h"
#include "game/offline_look.h"
#include "game/quick_play.h"
#include "lib/services.h"
#include "lib/settings.h"
#include "lib/task_slot.h"
#include "progress/progress.h"
#include "remote/manifest.h"
#include "server/runtime.h"
#include "util/json.h"
#include "util/result.h"
#include "versions/installed.h"
#include "versions/ready_cache.h"
#include "versions/readiness.h"
#include "versions/research_lock.h"

namespace lib {

// The five lines of a new Java game directory's "options.txt".
inline constexpr std::string_view kDefaultOptions =
    "lang:ru_ru\nrenderDistance:8\nsimulationDistance:5\ngraphicsMode:0\nmaxFps:120\n";

// What an installation step reads and where it reports.
struct InstallRun {
  std::filesystem::path data;
  Settings settings;  // as stored when the step began
  bool force = false;
  progress::Reporter& reporter;
  ChildSlot& child;  // the running step's child process, for cancel_task
  std::function<util::Result<versions::MinecraftLock>()> java_lock;
  std::function<remote::ManifestResult()> manifest;  // the update manifest (its download switch)
  versions::ReadyCache& ready;  // emptied before a build's readiness is asked anew
  const SettingsStore& store;   // where a new Horizon build is recorded as selected_version
  bool admin = false;  // the built-in catalogue's: only then may Horizon builds come from the mirror
  Services services;   // where the files come from
  server::ServerRuntime* server = nullptr;  // the local server: the build it runs from stays
};

// What a start needs.
struct StartRun {
  std::filesystem::path data;
  versions::Installed build;
  game::GameOptions options;
  std::optional<game::QuickPlay> quick;
  game::OfflineLook look;
  game::LineHandler on_line;
  game::ExitHandler on_exit;
  util::ThreadStarter start_thread;  // where the game's watch runs
};

class GameClient {
 public:
  virtual ~GameClient() = default;

  virtual std::string_view id() const = 0;  // "java" or "horizon", as in the catalogue

  // Whether `build` is one of this client's builds (a launch refuses to start a build of the
  // other client).
  virtual bool owns(const versions::Installed& build) const = 0;
  // Where the client's next build comes from, as `check_source` reports it: {found, label,
  // path, error, update}. May ask the network (the Horizon mirror).
  // `stop` (the application's close) ends the source's requests.
  virtual util::Json source_report(const std::filesystem::path& data, const Settings& settings, bool admin,
                                   const Services& services, std::stop_token stop = {}) const = 0;

  // Installs or verifies the client; the record of the build to play.
  virtual util::Result<versions::Installed> install(const InstallRun& run) const = 0;
  // The installed build the player plays now, if any.
  virtual std::optional<versions::Installed> current(const std::filesystem::path& data,
                                                     const Settings& settings) const = 0;
  // Every installed build of the client.
  virtual std::vector<versions::Installed> installed(const std::filesystem::path& data) const = 0;
  // Whether `tag` can be started at once (not cached here); nothing when `watch` stopped
  // the check before it answered.
  virtual std::optional<bool> ready(const std::filesystem::path& data, std::string_view tag,
                                    const versions::CheckWatch& watch) const = 0;
  virtual std::filesystem::path game_dir(const std::filesystem::path& data) const = 0;
  // Removes what `reinstall` removes, so the next setup installs afresh.
  virtual util::Status remove(const std::filesystem::path& data) const = 0;
  virtual util::Result<std::shared_ptr<game::GameProcess>> start(const StartRun& run) const = 0;
};

const GameClient& java_client();
const GameClient& horizon_client();
// "java" or "horizon"; nothing for another name.
const GameClient* client_named(std::string_view id);
// The client of a catalogue server: Horizon when its client is exactly "horizon".
const GameClient& client_of(const brand::BrandServer& server);
// The chosen client: the client of the saved choice in `catalogue`, by id, else by exact
// address; Java when neither matches. The snapshot, the game folder of the small commands and
// the source report all ask this one rule.
const GameClient& chosen_client(const Settings& settings, const brand::Brand& catalogue);

// The readiness of `tag` through the state's cache.
bool is_ready(const GameClient& client, versions::ReadyCache& cache, const std::filesystem::path& data,
              std::string_view tag, const versions::CheckWatch& watch = {});

}  // namespace lib
