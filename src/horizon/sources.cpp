/*
 * Picks the build a setup uses. A manifest that switches downloads off stops the lookup; otherwise
 * the mirror or a local place is asked. A source that is found is matched against the installed
 * builds by checksum, and a failed lookup falls back to the installed build the settings select.
 */
#include "horizon/sources.h"

#include "horizon/local_source.h"
#include "horizon/release_mirror.h"

namespace horizon {

namespace {

constexpr const char* kDownloadsPaused = "Загрузки временно приостановлены";

// The text that stops the source step when the manifest switches downloads off.
std::optional<std::string> downloads_switched_off(const remote::ManifestResult& manifest) {
  // A manifest that failed to load or holds no value never blocks downloads, and an unset
  // downloads_enabled counts as enabled.
  if (!manifest || !manifest->has_value()) return std::nullopt;
  const remote::Manifest& m = **manifest;
  if (m.downloads_enabled.value_or(true)) return std::nullopt;
  return m.maintenance_message.empty() ? std::string(kDownloadsPaused) : m.maintenance_message;
}

std::optional<versions::Installed> with_sha256(const std::vector<versions::Installed>& installed,
                                               const std::string& sha256) {
  for (const auto& build : installed) {
    // Matching is by the source's sha256 alone, so an installed build is recognised whatever its
    // tag.
    if (build.source_sha256 == sha256) return build;
  }
  return std::nullopt;
}

}  // namespace

util::Result<BuildSource> find_build_source(const SourceInputs& in, const std::function<bool()>& cancelled) {
  // Both flags are needed for the mirror, and only that path receives `cancelled`.
  if (in.mirror_chosen && in.admin) return mirror_source(in.client, in.mirror_api, cancelled);
  return resolve_local_source(game_source_candidates(in.local_source, in.exe_dir, in.data_dir));
}

std::optional<versions::Installed> selected_build(const std::vector<versions::Installed>& installed,
                                                  std::string_view selected_version) {
  for (const auto& build : installed) {
    if (build.tag == selected_version) return build;
  }
  if (installed.empty()) return std::nullopt;
  // A selected_version that matches no tag falls back to the newest build.
  return installed.front();
}

util::Result<SourceChoice> choose_build_source(const SourceInputs& in, const remote::ManifestResult& manifest,
                                               progress::Reporter& reporter) {
  if (!manifest) reporter.log("Сервер обновлений недоступен: " + manifest.error());

  // The lambda runs at once, so a paused download and a failed lookup take the same path below.
  auto source = [&]() -> util::Result<BuildSource> {
    if (auto paused = downloads_switched_off(manifest)) return util::error(util::ErrorKind::Refused, *paused);
    return find_build_source(in, [&reporter] { return reporter.is_cancelled(); });
  }();

  if (!source) {
    // A cancel is the player's answer, not a source that failed.
    if (source.kind() == util::ErrorKind::Cancelled || reporter.is_cancelled()) return util::cancelled();
    if (in.installed.empty()) return std::move(source).take_error();
    reporter.log("Источник сборки недоступен, играю на установленной: " + source.error());
    // `installed` is not empty here, so selected_build always returns a build.
    return SourceChoice{SourceChoice::Action::Keep, std::nullopt, selected_build(in.installed, in.selected_version)};
  }

  if (auto known = with_sha256(in.installed, source->sha256))
    return SourceChoice{SourceChoice::Action::Switch, std::move(*source), std::move(known)};
  reporter.log("Сборка канала: " + source->label);
  return SourceChoice{SourceChoice::Action::Install, std::move(*source), std::nullopt};
}

}  // namespace horizon
