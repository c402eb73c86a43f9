/*
 * Implements the Java client as a single installation under the fixed Java tag. `install` checks
 * the manifest's download pause, takes the Java lock, installs the official files, then prepares
 * the game folder and writes the ready marker. It answers with the record read back from disk.
 * `current`, `installed` and `ready` read only the files, so a run that stopped before the marker
 * leaves the client not ready. `java_client()` hands out one shared instance.
 */
#include "lib/game_client.h"

#include <system_error>

#include "java/install.h"
#include "java/launch.h"
#include "util/atomic_write.h"
#include "versions/paths.h"
#include "versions/readiness.h"

namespace fs = std::filesystem;
using util::Json;

namespace lib {

namespace {

util::Status io_status(const std::error_code& ec) { return util::error(util::ErrorKind::Io, ec.message()); }

class JavaClient final : public GameClient {
 public:
  std::string_view id() const override { return "java"; }

  bool owns(const versions::Installed& build) const override { return build.tag == versions::kJavaTag; }

  // Always the official files; an update when the installation is not ready.
  Json source_report(const fs::path& data, const Settings&, bool, const Services&, std::stop_token) const override {
    return Json{{"found", true},
                {"label", "Minecraft Java 1.21.1"},
                {"path", "Официальные файлы Mojang"},
                {"error", ""},
                {"update", !versions::java_ready(data)}};
  }

  util::Result<versions::Installed> install(const InstallRun& run) const override {
    auto manifest = run.manifest();
    // Unlike the Horizon branch, a failed manifest fetch fails the Java install.
    if (!manifest) return std::move(manifest).take_error();
    if (*manifest && !(*manifest)->downloads_enabled.value_or(true)) {
      // While downloads are paused, an existing install record is returned without any readiness
      // check.
      if (auto record = versions::java_installed_record(run.data)) return *record;
      const std::string& message = (*manifest)->maintenance_message;
      return util::error(util::ErrorKind::Refused, message.empty() ? "Загрузки временно приостановлены" : message);
    }
    auto lock = run.java_lock();
    if (!lock) return std::move(lock).take_error();
    auto installed = java::install_minecraft(run.data, *lock, install_options(run.settings, run.services.mojang), run.reporter, false);
    if (!installed) return std::move(installed).take_error();
    if (auto prepared = prepare_game_dir(run.data, installed->java_home); !prepared) return std::move(prepared).take_error();
    // The record is read back only after the marker is written; if it is still missing, the
    // install is refused.
    auto record = versions::java_installed_record(run.data);
    if (!record)
      return util::error(util::ErrorKind::Refused, "Установка Java-клиента не завершена");
    return *record;
  }

  std::optional<versions::Installed> current(const fs::path& data, const Settings&) const override {
    return versions::java_installed_record(data);
  }

  std::vector<versions::Installed> installed(const fs::path& data) const override {
    // Answers zero builds or one.
    if (auto java = versions::java_installed_record(data)) return {*java};
    return {};
  }

  // The tag and the watch are ignored: readiness comes from the files alone, without running a
  // check program.
  std::optional<bool> ready(const fs::path& data, std::string_view, const versions::CheckWatch&) const override {
    return versions::java_ready(data);
  }

  fs::path game_dir(const fs::path& data) const override { return versions::java_game_dir(data); }

  util::Status remove(const fs::path& data) const override {
    std::error_code ec;
    // Only the client jar is removed, and a jar that is already missing counts as success.
    if (!fs::remove(versions::java_client_jar(data), ec) && ec) return io_status(ec);
    return {};
  }

  util::Result<std::shared_ptr<game::GameProcess>> start(const StartRun& run) const override {
    return java::launch_java(run.data, run.options, run.quick, run.on_line, run.on_exit, run.start_thread);
  }

 private:
  static util::Status prepare_game_dir(const fs::path& data, const fs::path& java_home) {
    const fs::path game = versions::java_game_dir(data);
    std::error_code ec;
    fs::create_directories(game, ec);
    if (ec) return io_status(ec);
    // Written once in the life of a game directory, so the player's own options survive.
    if (!fs::exists(game / "options.txt", ec)) {
      if (auto written = util::write_atomic(game / "options.txt", kDefaultOptions); !written) return written;
    }
    const Json marker = {{"java_home", java_home.string()}};
    // The marker with the Java home is written last, after the game folder and its options exist.
    return util::write_atomic(versions::java_ready_marker_path(data), marker.dump());
  }
};

}  // namespace

const GameClient& java_client() {
  // A function-local static, built once on the first call.
  static const JavaClient client;
  return client;
}

}  // namespace lib
