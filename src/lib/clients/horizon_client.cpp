/*
 * Runs the Horizon branch of the setup and implements the Horizon `GameClient`. `prepare_horizon`
 * goes in a fixed order: the manifest's download pause, then `bring_build` (install or select a
 * source), then the selected build read back from the store, a readiness check with a preparation
 * when needed, and last the pruning of old builds. Readiness goes through `run.ready`, which is
 * cleared before checks that must ask the build's program again. Preparation and pruning hold a
 * `StartBar` on the local server runtime, so its running build cannot change underneath them. The
 * `HorizonClient` methods forward to the versions and horizon functions, and `horizon_client()`
 * hands out one shared instance.
 */
#include "lib/clients/horizon_client.h"

#include <algorithm>
#include <system_error>

#include "horizon/launch.h"
#include "horizon/mirror_download.h"
#include "horizon/prepare.h"
#include "horizon/sources.h"
#include "java/install.h"
#include "lib/data_dir.h"
#include "versions/paths.h"
#include "versions/readiness.h"

namespace fs = std::filesystem;

namespace lib {

namespace {

constexpr const char* kDownloadsPaused = "Загрузки временно приостановлены";
constexpr const char* kNoBuild = "Нет установленной сборки Horizon";

// The manifest's refusal when it switches downloads off; nothing otherwise (also when it
// cannot be fetched or there is none).
std::optional<std::string> downloads_paused(const remote::ManifestResult& manifest) {
  // Only a fetched manifest that explicitly sets `downloads_enabled` to false pauses downloads; a
  // failed fetch, an absent manifest or a missing flag all leave downloads on.
  if (!manifest || !manifest->has_value() || (*manifest)->downloads_enabled.value_or(true)) return std::nullopt;
  const std::string& message = (*manifest)->maintenance_message;
  // An empty maintenance message falls back to the fixed paused text.
  return message.empty() ? std::string(kDownloadsPaused) : message;
}

// The check program runs as the task's child: cancel_task and quitting end it.
bool ready_now(const InstallRun& run, std::string_view tag) {
  // The watch pairs the task's child slot with the task's cancel test, so a cancel can stop the
  // check program.
  const versions::CheckWatch watch{&run.child, [&run] { return run.reporter.is_cancelled(); }};
  return is_ready(horizon_client(), run.ready, run.data, tag, watch);
}

// The source step: a new build installed and selected, an installed one selected, or
// nothing changed when no source answered but a build is there.
util::Status bring_build(const InstallRun& run) {
  // The source is chosen from the settings' source fields, the builds on disk and the manifest,
  // and progress is reported through the task's reporter.
  auto choice = horizon::choose_build_source(source_inputs(run.data, run.settings, run.admin, run.services), run.manifest(), run.reporter);
  if (!choice) return std::move(choice).take_error();
  switch (choice->action) {
    case horizon::SourceChoice::Action::Install: {
      auto installed = horizon::install_build(run.data, *choice->source, run.reporter, horizon::download_mirror_archive);
      if (!installed) return std::move(installed).take_error();
      // The new build's tag is written into the settings store, so a failed write fails the whole
      // step even though the build is already installed.
      return run.store.select_build(installed->tag);
    }
    case horizon::SourceChoice::Action::Switch:
      return run.store.select_build(choice->build->tag);
    case horizon::SourceChoice::Action::Keep:
      return {};
  }
  return {};
}

util::Status prepare_build(const InstallRun& run, const versions::Installed& build) {
  // Installs the Minecraft files and Java that the build's lock names, and hands back the root,
  // the Java home and the server jar that the preparation needs.
  const horizon::InstallPinned install_pinned = [&run](const versions::MinecraftLock& lock,
                                                       progress::Reporter& reporter)
      -> util::Result<horizon::PrepareFiles> {
    auto java = java::install_minecraft(run.data, lock, install_options(run.settings, run.services.mojang), reporter, true);
    if (!java) return std::move(java).take_error();
    return horizon::PrepareFiles{java->minecraft_root, java->java_home, java->server_jar};
  };
  // After the preparation the cached readiness is dropped, so the check runs the build's program
  // again instead of repeating the earlier "not ready".
  const horizon::ReadyCheck ready_again = [&run, &build] {
    run.ready.clear();
    return ready_now(run, build.tag);
  };
  return horizon::run_horizon_prepare(run.data, build.tag, install_pinned, run.reporter, run.child, ready_again);
}

// The preparation rewrites the build's files: never under a local server running from it.
// Starts are barred meanwhile, so a start in flight has either recorded its server, which
// the look then sees, or is refused.
util::Status prepare_unused(const InstallRun& run, const versions::Installed& build) {
  // The bar is taken before `running_build` is read and lasts until return, so it covers the whole
  // preparation.
  std::optional<server::StartBar> no_server;
  if (run.server) {
    no_server.emplace(*run.server, kPreparingBuildText);
    // Only the build the server runs from is refused; without a server runtime there is neither a
    // bar nor a refusal.
    if (run.server->running_build() == build.tag) return util::error(util::ErrorKind::Refused, kServerUsesBuild);
  }
  return prepare_build(run, build);
}

// Old builds go with local server starts barred, so the build a running server uses is
// known and stays.
void prune_builds(const InstallRun& run, const std::string& current) {
  std::optional<server::StartBar> no_server;
  // Holds at most one tag: the build the running server uses, which the pruning keeps.
  std::vector<std::string> in_use;
  if (run.server) {
    no_server.emplace(*run.server, kRemovingBuildsText);
    if (auto used = run.server->running_build()) in_use.push_back(std::move(*used));
  }
  horizon::prune_old_builds(run.data, current, run.reporter, in_use);
}

}  // namespace

horizon::SourceInputs source_inputs(const std::filesystem::path& data, const Settings& settings, bool admin,
                                    const Services& services) {
  horizon::SourceInputs in;
  in.data_dir = data;
  in.exe_dir = exe_dir();
  // `mirror_chosen` is true only for the Github source mode.
  in.mirror_chosen = settings.source_mode == SourceMode::Github;
  in.local_source = settings.local_source;
  in.selected_version = settings.selected_version;
  in.admin = admin;
  // The installed builds are read from disk on each call.
  in.installed = versions::list_installed(data);
  in.client = services.mirror_client;
  in.mirror_api = services.mirror_api;
  return in;
}

util::Json horizon_source_report(const horizon::SourceInputs& in) {
  auto source = horizon::find_build_source(in);
  if (!source) return util::Json{{"found", false}, {"label", ""}, {"path", ""}, {"error", source.error()}, {"update", false}};
  // For example, a source with hash A and installed builds with hashes B and C gives `update`
  // true; a build with hash A gives false.
  const bool installed = std::any_of(in.installed.begin(), in.installed.end(),
                                     [&](const versions::Installed& b) { return b.source_sha256 == source->sha256; });
  return util::Json{{"found", true}, {"label", source->label}, {"path", source->path}, {"error", ""}, {"update", !installed}};
}

util::Result<versions::Installed> prepare_horizon(const InstallRun& run) {
  // Downloads switched off: the selected build plays when it is ready; nothing is contacted.
  if (auto paused = downloads_paused(run.manifest())) {
    // A forced run skips the ready selected build and goes straight to the refusal.
    if (!run.force) {
      auto selected = versions::find_installed(run.data, run.settings.selected_version);
      if (selected && ready_now(run, selected->tag)) return *selected;
      // A check that ended with the task cancelled answers "Отменено" rather than the pause text.
      if (run.reporter.is_cancelled()) return util::cancelled();
    }
    return util::error(util::ErrorKind::Refused, *paused);
  }

  if (auto brought = bring_build(run); !brought) return std::move(brought).take_error();

  // The store is read after `bring_build`, so this sees the selection it has just written.
  auto current = versions::find_installed(run.data, run.store.load().selected_version);
  if (!current) return util::error(util::ErrorKind::Failed, kNoBuild);
  // The next check asks the build's own program again.
  run.ready.clear();
  // Because of the short-circuit, a forced run prepares without running the check at all.
  if (run.force || !ready_now(run, current->tag)) {
    // Cancellation is tested before preparing, so a cancelled task never starts a preparation.
    if (run.reporter.is_cancelled()) return util::cancelled();
    if (auto prepared = prepare_unused(run, *current); !prepared) return std::move(prepared).take_error();
  }
  // Pruning runs only after the build is ready, and it keeps the current tag.
  prune_builds(run, current->tag);
  return *current;
}

namespace {

util::Status io_error(const std::error_code& ec) { return util::error(util::ErrorKind::Io, ec.message()); }

util::Status remove_tree(const fs::path& dir) {
  std::error_code ec;
  // The error-code overload does not throw, and a folder that is already gone is not an error.
  fs::remove_all(dir, ec);
  if (ec) return util::error(util::ErrorKind::Io, dir.string() + ": " + ec.message());
  return {};
}

class HorizonClient final : public GameClient {
 public:
  std::string_view id() const override { return "horizon"; }

  // Every build but the Java client's is a Horizon build.
  bool owns(const versions::Installed& build) const override { return build.tag != versions::kJavaTag; }

  util::Json source_report(const fs::path& data, const Settings& settings, bool admin, const Services& services,
                           std::stop_token stop) const override {
    auto inputs = source_inputs(data, settings, admin, services);
    inputs.client.stop = std::move(stop);  // the mirror's documents end with the application
    return horizon_source_report(inputs);
  }

  util::Result<versions::Installed> install(const InstallRun& run) const override { return prepare_horizon(run); }

  std::optional<versions::Installed> current(const fs::path& data, const Settings& settings) const override {
    return versions::find_installed(data, settings.selected_version);
  }

  std::vector<versions::Installed> installed(const fs::path& data) const override {
    return versions::list_installed(data);
  }

  std::optional<bool> ready(const fs::path& data, std::string_view tag,
                            const versions::CheckWatch& watch) const override {
    return versions::horizon_build_ready(data, tag, watch);
  }

  fs::path game_dir(const fs::path& data) const override { return versions::horizon_game_dir(data); }

  util::Status remove(const fs::path& data) const override {
    // Stops at the first folder that cannot be removed, leaving later builds and "versions.json"
    // in place.
    for (const versions::Installed& build : versions::list_installed(data)) {
      if (auto removed = remove_tree(versions::version_dir(data, build.tag)); !removed) return removed;
    }
    std::error_code ec;
    // `fs::remove` answers false without an error when the file is absent, so a missing
    // "versions.json" counts as success.
    if (!fs::remove(versions::versions_json_path(data), ec) && ec) return io_error(ec);
    return {};
  }

  util::Result<std::shared_ptr<game::GameProcess>> start(const StartRun& run) const override {
    return horizon::launch_horizon(run.data, run.build.tag, run.options, run.quick, run.look, run.on_line,
                                   run.on_exit, run.start_thread);
  }
};

}  // namespace

const GameClient& horizon_client() {
  // A function-local static, built once on the first call with thread-safe initialisation.
  static const HorizonClient client;
  return client;
}

}  // namespace lib
