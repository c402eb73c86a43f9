// The current catalogue and the choice of a server.
#include <gtest/gtest.h>

#include "brand/current.h"
#include "remote/manifest.h"

namespace {

using brand::BrandServer;


// Builds a catalogue server with the fields the choice rules read. name defaults to Server, which
// appears in a disabled-server message below.
BrandServer server(std::string id, std::string client, std::string version, bool enabled,
                   std::string address, std::string name = "Server") {
  BrandServer s;
  s.id = std::move(id);
  s.client = std::move(client);
  s.version = std::move(version);
  s.enabled = enabled;
  s.address = std::move(address);
  s.name = std::move(name);
  return s;
}

// Wraps a servers list in a successfully fetched manifest. nullopt means the manifest publishes no
// catalogue, and an empty vector means a published but empty one.
brand::Published manifest(std::optional<std::vector<BrandServer>> servers) {
  remote::Manifest m;
  m.servers = std::move(servers);
  return remote::published_servers(std::optional(m));
}

// Used for the other outcomes: a failed fetch, or no manifest at all.
brand::Published published(const remote::ManifestResult& result) { return remote::published_servers(result); }

brand::ServerChoice choice(std::string id, std::string address) { return {std::move(id), std::move(address)}; }

TEST(CurrentBrand, ManifestServersReplaceTheBuiltInOnes) {
  brand::Brand builtin;
  builtin.servers = {server("a", "java", "1.21.1", true, "a.ru")};
  // An empty published list still replaces the built-in one. Only an unpublished catalogue, a
  // failed fetch or a missing manifest keeps the built-in server.
  EXPECT_TRUE(brand::current_brand_from(builtin, manifest(std::vector<BrandServer>{})).servers.empty());
  EXPECT_EQ(brand::current_brand_from(builtin, manifest(std::nullopt)).servers.size(), 1u);
  EXPECT_EQ(brand::current_brand_from(builtin, published(util::error(util::ErrorKind::Network, "down"))).servers.size(), 1u);
  EXPECT_EQ(brand::current_brand_from(builtin, published(std::optional<remote::Manifest>())).servers.size(), 1u);
}

TEST(PickServer, RulesInOrder) {
  const std::vector<BrandServer> servers = {
      server("java-1", "java", "1.21.1", true, "Play.Example.ru", "Java One"),
      server("off", "java", "1.21.1", false, "off.example.ru", "Спящий"),
      server("odd", "java", "26.3", true, "odd.example.ru"),
      server("rust", "horizon", "26.3", true, "rust.example.ru:25567"),
  };
  // The saved id is tried first, then the normalised address, then the first enabled server. An id
  // that names a disabled server, or a client and version pair other than java 1.21.1 and horizon
  // 26.3, gives a message instead of falling back. An unknown id does fall back.
  struct Case {
    brand::ServerChoice settings;
    std::string expected;  // id, or the error text
  } cases[] = {
      {choice("rust", "play.example.ru"), "rust"},  // the id wins over the address
      {choice("", " PLAY.example.ru:25565 "), "java-1"},
      {choice("", "rust.example.ru:25567"), "rust"},
      {choice("", "rust.example.ru"), "java-1"},  // another port: the first enabled one
      {choice("gone", ""), "java-1"},
      {choice("off", "play.example.ru"), "Спящий сейчас отключён или на технических работах"},
      {choice("odd", ""), "Этот режим пока недоступен"},
  };
  for (const auto& c : cases) {
    auto picked = brand::pick_server(servers, c.settings);
    // picked tests true when it holds a server, so one expected column holds either the id or the
    // error.
    EXPECT_EQ(picked ? picked->id : picked.error(), c.expected) << c.settings.id;
  }
  // With no enabled server the message is the same even when an address is given.
  EXPECT_EQ(brand::pick_server({}, choice("", "")).error(), "Нет доступных серверов");
  EXPECT_EQ(brand::pick_server({servers[1]}, choice("", "x")).error(), "Нет доступных серверов");
  const std::vector<BrandServer> wrong_mode = {server("h", "horizon", "1.21.1", true, "h.ru")};
  EXPECT_EQ(brand::pick_server(wrong_mode, choice("h", "")).error(), "Этот режим пока недоступен");
}

TEST(ServerChoice, ManifestStatesAndClients) {
  const brand::ServerChoice saved = choice("java-1", "");
  // A fetch error's text is passed through. No manifest, an unpublished catalogue and an empty one
  // each get their own message.
  EXPECT_EQ(brand::default_server_from(published(util::error(util::ErrorKind::Network, "Слишком большой ответ API")), saved).error(),
            "Слишком большой ответ API");
  EXPECT_EQ(brand::default_server_from(published(std::optional<remote::Manifest>()), saved).error(),
            "Список серверов недоступен");
  EXPECT_EQ(brand::default_server_from(manifest(std::nullopt), saved).error(),
            "Обновите API: каталог серверов ещё не опубликован");
  EXPECT_EQ(brand::default_server_from(manifest(std::vector<BrandServer>{}), saved).error(),
            "Нет доступных серверов");

  // Client names are case-sensitive. An unknown client is rejected before the catalogue's state is
  // considered, since here the catalogue is also unpublished.
  EXPECT_EQ(brand::server_for_client_from("Java", manifest(std::nullopt), saved).error(), "Неизвестный клиент игры");
  EXPECT_EQ(brand::server_for_client_from("java", published(std::optional<remote::Manifest>()), saved).error(),
            "Каталог серверов недоступен");
  EXPECT_EQ(brand::server_for_client_from("java", manifest(std::nullopt), saved).error(),
            "Каталог серверов не опубликован");
  // Two servers share an id: the first decides, and the saved choice is overridden.
  const std::vector<BrandServer> servers = {
      server("j", "java", "1.21.1", false, "j1.ru"),
      server("h", "horizon", "26.3", true, "h.ru"),
      server("j", "java", "1.21.1", true, "j2.ru"),
  };
  // Only horizon's own server is considered, and the saved java-1 id plays no part.
  EXPECT_EQ(brand::server_for_client_from("horizon", manifest(servers), saved)->id, "h");
  // The first j is disabled, so java fails with that server's name even though a later j is
  // enabled.
  EXPECT_EQ(brand::server_for_client_from("java", manifest(servers), saved).error(),
            "Server сейчас отключён или на технических работах");
  // When no java server is enabled at all, the client itself is reported unavailable.
  EXPECT_EQ(brand::server_for_client_from("java", manifest(std::vector{servers[0], servers[1]}), saved)
                .error(),
            "Этот клиент сейчас недоступен");
}

}  // namespace
