/*
 * Tests the brand catalogue. It covers parse_brand's strict reading of object and array records
 * with exact error texts, the catalogue compiled into the program, the key order of to_json, the
 * port rules of split_host_port and how is_brand_server matches addresses. Most cases are tables
 * checked in a loop, and each failure is reported with its input.
 */
#include "brand/brand.h"

#include <gtest/gtest.h>

TEST(BrandReading, RulesOfTheRecordReader) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: reads
  };
  // Unknown fields are ignored even when nested, the positional array form reads, and so does an
  // empty object surrounded by whitespace. Duplicate fields, wrong types and null in place of a
  // string fail with the exact messages listed.
  const Case cases[] = {
      {R"({"name":"X","servers":[{"id":"a","enabled":true}]})", nullptr},
      {R"({"name":"X","unknown":{"deep":[1,2]}})", nullptr},
      {R"(["X","tag",[["id","java","1.21.1",true,"","N","h",""]],true])", nullptr},
      {" {} \n\t", nullptr},
      {R"({"name":"X","name":"Y"})", "duplicate field `name`"},
      {R"({"servers":[{"id":"a","id":"b"}]})", "duplicate field `id`"},
      {R"({"name":5})", "invalid type: integer `5`, expected a string"},
      {R"({"admin":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"("brand")", "invalid type: string \"brand\", expected struct Brand"},
      {R"({"servers":[7]})", "invalid type: integer `7`, expected struct BrandServer"},
      {R"({"links":[true]})", "invalid type: boolean `true`, expected struct Link"},
      {R"({"servers":{}})", "invalid type: map, expected a sequence"},
      {R"({"name":null})", "invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    auto brand = brand::parse_brand(c.text);
    if (c.error) {
      ASSERT_FALSE(brand.ok()) << c.text;
      EXPECT_EQ(brand.error(), c.error) << c.text;
    } else {
      // error() is printed only when reading failed, so a passing case never calls it.
      EXPECT_TRUE(brand.ok()) << c.text << ": " << (brand.ok() ? "" : brand.error());
    }
  }
  EXPECT_FALSE(brand::parse_brand("{} {}").ok());  // one value only
  // Empty text is not a record either.
  EXPECT_FALSE(brand::parse_brand("").ok());
}

TEST(BrandReading, ArrayFormAndDefaults) {
  // The array holds only name, tagline and servers, so every later field takes its default.
  auto brand = brand::parse_brand(R"(["X","tag",[["id","java","1.21.1",true,"img","N","h:1","d"]]])");
  ASSERT_TRUE(brand.ok());
  // The seventh positional field of a server is its address.
  EXPECT_EQ(brand->servers.at(0).address, "h:1");
  EXPECT_TRUE(brand->servers.at(0).enabled);
  EXPECT_FALSE(brand->admin);
  EXPECT_TRUE(brand->links.empty());
  EXPECT_TRUE(brand->api_url.empty());
}

TEST(BrandBuiltin, TheCompiledCatalogue) {
  const brand::Brand b = brand::load_builtin().value();
  EXPECT_EQ(b.name, "Cubrel");
  ASSERT_EQ(b.servers.size(), 2u);
  EXPECT_EQ(b.servers[0].id, "north-1");
  EXPECT_TRUE(b.servers[0].enabled);
  EXPECT_EQ(b.servers[1].id, "north-horizon");
  EXPECT_EQ(b.servers[1].client, "horizon");
  EXPECT_FALSE(b.servers[1].enabled);
  EXPECT_FALSE(b.allow_other_servers);
  EXPECT_EQ(b.api_url.rfind("https://", 0), 0u);
  // Written back in declaration order.
  const util::Json written = brand::to_json(b);
  std::vector<std::string> order;
  for (const auto& item : written.items()) order.push_back(item.key());
  EXPECT_EQ(order, (std::vector<std::string>{"name", "tagline", "servers", "allow_other_servers",
                                              "admin", "update_url", "site_url", "api_url", "links"}));
}

TEST(Address, SplitHostPort) {
  struct Case {
    const char* in;
    const char* host;
    std::uint16_t port;
  };
  // Text is split at the last colon unless the host before it would be empty. The port falls back
  // to 25565 when the rest is empty, not plain digits (a space, a lone sign, -1, ++1) or above
  // 65535. A single leading plus and 0 are accepted.
  const Case cases[] = {
      {"host", "host", 25565},       {"host:25567", "host", 25567}, {"host:", "host", 25565},
      {"host:abc", "host", 25565},   {"host:70000", "host", 25565}, {"host:+25567", "host", 25567},
      {"host:+", "host", 25565},     {"host:-", "host", 25565},     {"host:-1", "host", 25565},
      {":25567", ":25567", 25565},   {"a:b:80", "a:b", 80},         {"host:0", "host", 0},
      {"host:65535", "host", 65535}, {"host:++1", "host", 25565},   {"host: 80", "host", 25565},
  };
  for (const auto& c : cases) {
    auto [host, port] = brand::split_host_port(c.in);
    EXPECT_EQ(host, c.host) << c.in;
    EXPECT_EQ(port, c.port) << c.in;
  }
}

TEST(Address, NormalizeAndMatchTheCatalogue) {
  // Surrounding whitespace and letter case are ignored, and an explicit 25565 counts the same as
  // no port.
  EXPECT_EQ(brand::normalize_address("  PLAY.Cubrel.ru:25565 \n"),
            brand::normalize_address("play.cubrel.ru"));
  const brand::Brand b = brand::load_builtin().value();
  // Port 25567 matches while 25566 below does not, so the port takes part in the match. A parent
  // domain does not match either.
  for (const char* ok : {"play.cubrel.ru", "PLAY.CUBREL.RU:25565", " play.cubrel.ru ",
                         "play.cubrel.ru:25567"}) {
    EXPECT_TRUE(brand::is_brand_server(b, ok)) << ok;
  }
  for (const char* no : {"example.com", "play.cubrel.ru:25566", "cubrel.ru"}) {
    EXPECT_FALSE(brand::is_brand_server(b, no)) << no;
  }
  brand::Brand open = b;
  // allow_other_servers accepts any address, while a brand with no servers matches nothing.
  open.allow_other_servers = true;
  EXPECT_TRUE(brand::is_brand_server(open, "example.com"));
  brand::Brand empty;
  EXPECT_FALSE(brand::is_brand_server(empty, "play.cubrel.ru"));
}
