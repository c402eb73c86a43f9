#include "brand/current.h"

namespace brand {

namespace {

bool supported(const BrandServer& s) {
  return (s.client == "horizon" && s.version == "26.3") ||
         (s.client == "java" && s.version == "1.21.1");
}

// A fresh manifest: the cached one is dropped first.
remote::ManifestResult fresh_manifest() {
  remote::invalidate_manifest_cache();
  return remote::fetch_manifest();
}

}  // namespace

Brand current_brand_from(const Brand& builtin, const remote::ManifestResult& manifest) {
  Brand b = builtin;
  if (manifest && *manifest && (*manifest)->servers) b.servers = *(*manifest)->servers;
  return b;
}

Brand current_brand() { return current_brand_from(builtin(), remote::fetch_manifest()); }

util::Result<BrandServer> server_for_client_from(std::string_view client,
                                                 const remote::ManifestResult& manifest,
                                                 lib::Settings settings) {
  if (!manifest) return util::error(manifest.error());
  if (!*manifest) return util::error("Каталог серверов недоступен");
  const auto& servers = (*manifest)->servers;
  if (!servers) return util::error("Каталог серверов не опубликован");
  const BrandServer* found = nullptr;
  for (const auto& s : *servers) {
    if (s.client == client && s.enabled) {
      found = &s;
      break;
    }
  }
  if (!found) return util::error("Этот клиент сейчас недоступен");
  settings.selected_server_id = found->id;
  settings.selected_server = found->address;
  return pick_server(*servers, settings);
}

util::Result<BrandServer> server_for_client(std::string_view client) {
  if (client != "horizon" && client != "java") return util::error("Неизвестный клиент игры");
  auto manifest = fresh_manifest();
  return server_for_client_from(client, manifest, lib::load_settings());
}

util::Result<BrandServer> default_server_from(const remote::ManifestResult& manifest,
                                              const lib::Settings& settings) {
  if (!manifest) return util::error(manifest.error());
  if (!*manifest) return util::error("Список серверов недоступен");
  const auto& servers = (*manifest)->servers;
  if (!servers) return util::error("Обновите API: каталог серверов ещё не опубликован");
  return pick_server(*servers, settings);
}

util::Result<BrandServer> default_server() {
  auto manifest = fresh_manifest();
  return default_server_from(manifest, lib::load_settings());
}

util::Result<BrandServer> pick_server(const std::vector<BrandServer>& servers,
                                      const lib::Settings& settings) {
  const BrandServer* found = nullptr;
  if (!settings.selected_server_id.empty()) {
    for (const auto& s : servers) {
      if (s.id == settings.selected_server_id) {
        found = &s;
        break;
      }
    }
  }
  if (!found) {
    const auto wanted = normalize_address(settings.selected_server);
    for (const auto& s : servers) {
      if (normalize_address(s.address) == wanted) {
        found = &s;
        break;
      }
    }
  }
  if (!found) {
    for (const auto& s : servers) {
      if (s.enabled) {
        found = &s;
        break;
      }
    }
  }
  if (!found) return util::error("Нет доступных серверов");
  if (!found->enabled) return util::error(found->name + " сейчас отключён или на технических работах");
  if (!supported(*found)) return util::error("Этот режим пока недоступен");
  return *found;
}

}  // namespace brand
