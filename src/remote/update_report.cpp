/*
 * Builds the home page's update report from a manifest result. Version strings are split at dots
 * into numbers and compared part by part. The launcher release is kept only when it is offered
 * over https and is newer than the running version. News items and the release policy are copied
 * into JSON. A failed fetch gives an empty report that carries the error text; a result without a
 * manifest gives the same shape with an empty error.
 */
#include "remote/update_report.h"

#include <charconv>
#include <cstdint>
#include <vector>

namespace remote {

using util::Json;

namespace {

// "+" at most once, then one or more ASCII digits, within 64 bits; anything else is 0.
std::uint64_t version_part(std::string_view part) {
  // Only one "+" is stripped, because from_chars itself rejects a sign. So "+" alone reads 0, and
  // "++5" leaves "+5", which fails and also reads 0.
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  const char* end = part.data() + part.size();
  auto [ptr, ec] = std::from_chars(part.data(), end, value);
  // A value that overflows 64 bits sets ec, and trailing text such as "10-beta" stops ptr short of
  // end; both read 0.
  if (ec != std::errc() || ptr != end) return 0;
  return value;
}

std::vector<std::uint64_t> version_parts(std::string_view version) {
  while (!version.empty() && version.front() == 'v') version.remove_prefix(1);
  std::vector<std::uint64_t> parts;
  for (;;) {
    // Empty pieces still add a part, so "1..2" reads [1, 0, 2] and an empty string reads [0].
    const size_t dot = version.find('.');
    parts.push_back(version_part(version.substr(0, dot)));
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  return parts;
}

Json policy_json(const Manifest& m) {
  // A manifest that does not set downloads_enabled reads as enabled; a missing game policy becomes
  // null.
  return Json{{"game", m.game ? to_json(*m.game) : Json(nullptr)},
              {"downloads_enabled", m.downloads_enabled.value_or(true)},
              {"maintenance_message", m.maintenance_message}};
}

Json report(Json launcher, Json news, std::string error, Json policy) {
  return Json{{"launcher", std::move(launcher)},
              {"news", std::move(news)},
              {"error", std::move(error)},
              {"policy", std::move(policy)}};
}

}  // namespace

bool is_newer_version(std::string_view release, std::string_view running) {
  const auto a = version_parts(release);
  const auto b = version_parts(running);
  // Missing parts count as 0, so "1.2" and "1.2.0" are equal and give false. Parts compare as
  // numbers, so "1.10" is newer than "1.9" because 10 > 9.
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::uint64_t x = i < a.size() ? a[i] : 0;
    const std::uint64_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

bool is_offered_release(const LauncherRelease& release, std::string_view running) {
  return release.url.starts_with("https://") && is_newer_version(release.version, running);
}

Json updates_report(const ManifestResult& manifest, std::string_view running) {
  // The outer result failed: its error text goes into the report instead of being returned as an
  // error.
  if (!manifest) return report(nullptr, Json::array(), manifest.error(), nullptr);
  if (!*manifest) return report(nullptr, Json::array(), "", nullptr);
  const Manifest& m = **manifest;
  Json news = Json::array();
  for (const News& item : m.news) news.push_back(to_json(item));
  Json launcher = m.launcher && is_offered_release(*m.launcher, running) ? to_json(*m.launcher) : Json(nullptr);
  return report(std::move(launcher), std::move(news), "", policy_json(m));
}

}  // namespace remote
