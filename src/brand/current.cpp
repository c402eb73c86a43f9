/*
 * Picks the server the launcher should use from the published catalogue: by id, then by address,
 * then the first enabled entry, refusing one that is disabled or not a supported client and
 * version. A published server list, when present, stands in for the compiled one, and each failure
 * gives a Refused, Network or BadInput error carrying a message for the user.
 */
#include "brand/current.h"

namespace brand {

namespace {

// Only these two client and version pairs are accepted.
bool supported(const BrandServer& s) {
  return (s.client == "horizon" && s.version == "26.3") ||
         (s.client == "java" && s.version == "1.21.1");
}

}  // namespace

Brand current_brand_from(const Brand& builtin, const Published& published) {
  Brand b = builtin;
  // A published list replaces the compiled servers entirely, even when empty; every other field
  // stays the compiled one.
  if (published.servers) b.servers = *published.servers;
  return b;
}

util::Result<BrandServer> server_for_client_from(std::string_view client, const Published& published,
                                                 ServerChoice choice) {
  if (client != "horizon" && client != "java") return util::error(util::ErrorKind::BadInput, "Неизвестный клиент игры");
  if (published.error) return util::error(util::ErrorKind::Network, *published.error);
  if (!published.has_manifest) return util::error(util::ErrorKind::Refused, "Каталог серверов недоступен");
  const auto& servers = published.servers;
  if (!servers) return util::error(util::ErrorKind::Refused, "Каталог серверов не опубликован");
  const BrandServer* found = nullptr;
  for (const auto& s : *servers) {
    if (s.client == client && s.enabled) {
      found = &s;
      break;
    }
  }
  if (!found) return util::error(util::ErrorKind::Refused, "Этот клиент сейчас недоступен");
  // The choice is overwritten with the first enabled server of that client, so pick_server finds
  // it by id; it can still be refused as unsupported.
  choice.id = found->id;
  choice.address = found->address;
  return pick_server(*servers, choice);
}

util::Result<BrandServer> default_server_from(const Published& published, const ServerChoice& choice) {
  if (published.error) return util::error(util::ErrorKind::Network, *published.error);
  if (!published.has_manifest) return util::error(util::ErrorKind::Refused, "Список серверов недоступен");
  if (!published.servers)
    return util::error(util::ErrorKind::Refused, "Обновите API: каталог серверов ещё не опубликован");
  return pick_server(*published.servers, choice);
}

util::Result<BrandServer> pick_server(const std::vector<BrandServer>& servers, const ServerChoice& choice) {
  const BrandServer* found = nullptr;
  if (!choice.id.empty()) {
    for (const auto& s : servers) {
      if (s.id == choice.id) {
        found = &s;
        break;
      }
    }
  }
  // Without an id, or with one that nothing matches, the normalized address decides.
  if (!found) {
    const auto wanted = normalize_address(choice.address);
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
  if (!found) return util::error(util::ErrorKind::Refused, "Нет доступных серверов");
  // A server found by id or address but disabled is refused, not replaced by an enabled one.
  if (!found->enabled)
    return util::error(util::ErrorKind::Refused, found->name + " сейчас отключён или на технических работах");
  if (!supported(*found)) return util::error(util::ErrorKind::Refused, "Этот режим пока недоступен");
  return *found;
}

}  // namespace brand
