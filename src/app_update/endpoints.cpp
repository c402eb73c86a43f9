/*
 * Builds the update check's URLs. Candidate endpoints come from the API URL and a default, each
 * kept only when the service URL check allows it. Placeholders in a URL template are filled with
 * the target, arch and current version.
 */
#include "app_update/endpoints.h"

#include <algorithm>

namespace app_update {

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted value, so a value that contains the pattern is not
  // replaced again and the loop ends.
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
}

// "{{name}}" as written and with its braces percent-encoded in either letter case.
void fill(std::string& url, std::string_view name, std::string_view value) {
  const std::string plain = "{{" + std::string(name) + "}}";
  replace_all(url, plain, value);
  for (std::string_view open : {"%7B%7B", "%7b%7b"})
    for (std::string_view close : {"%7D%7D", "%7d%7d"})
      replace_all(url, std::string(open) + std::string(name) + std::string(close), value);
}

}  // namespace

bool is_allowed_update_url(const net::ParsedUrl& url) { return net::is_allowed_service_url(url); }

bool is_allowed_update_url(std::string_view url) {
  auto parsed = net::parse_url(url);
  return parsed && is_allowed_update_url(*parsed);
}

std::vector<std::string> endpoint_candidates(std::string_view api_url, std::string_view default_endpoint) {
  while (!api_url.empty() && api_url.back() == '/') api_url.remove_suffix(1);
  std::vector<std::string> kept;
  for (std::string candidate : {std::string(api_url) + std::string(kUpdatePath), std::string(default_endpoint)}) {
    if (!is_allowed_update_url(candidate)) continue;
    // The API candidate comes first. The default is kept only when it is allowed and differs from
    // it, so two equal candidates give one entry.
    if (std::find(kept.begin(), kept.end(), candidate) == kept.end()) kept.push_back(std::move(candidate));
  }
  return kept;
}

std::string fill_placeholders(std::string url, const Placeholders& values) {
  fill(url, "target", values.target);
  fill(url, "arch", values.arch);
  fill(url, "current_version", values.current_version);
  return url;
}

}  // namespace app_update
