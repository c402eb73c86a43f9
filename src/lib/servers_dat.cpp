/*
 * Builds the servers.dat bytes by hand. Every text is converted to modified UTF-8 and written
 * after a big-endian 16-bit length, and each enabled server becomes one compound in the root's
 * servers list. Entries are buffered first, because the list's 32-bit count comes before them and
 * is known only once skipped servers are dropped.
 */
#include "lib/servers_dat.h"

#include <cstdint>
#include <limits>
#include <optional>

#include "util/atomic_write.h"
#include "util/unicode.h"

namespace lib {

namespace {

constexpr char kTagEnd = 0x00;
constexpr char kTagByte = 0x01;
constexpr char kTagString = 0x08;
constexpr char kTagList = 0x09;
constexpr char kTagCompound = 0x0a;

void put_u16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v & 0xff));
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

// Code unit 0 fails the first test and takes the two-byte branch, giving C0 80. U+00E9 gives C3
// A9, and a surrogate half always takes three bytes.
void put_unit(std::string& out, std::uint32_t unit) {  // one UTF-16 code unit
  if (unit != 0 && unit < 0x80) {
    out.push_back(static_cast<char>(unit));
  } else if (unit < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (unit >> 6)));
    out.push_back(static_cast<char>(0x80 | (unit & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xe0 | (unit >> 12)));
    out.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (unit & 0x3f)));
  }
}

// Decodes valid UTF-8 (the caller has made it valid) one scalar value at a time.
std::uint32_t next_scalar(std::string_view s, size_t& i) {
  // The lead byte alone decides the length, which holds only because the input was made valid
  // first.
  const auto b0 = static_cast<unsigned char>(s[i]);
  int len = b0 < 0x80 ? 1 : b0 < 0xe0 ? 2 : b0 < 0xf0 ? 3 : 4;
  std::uint32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1f) : len == 3 ? (b0 & 0x0f) : (b0 & 0x07);
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
  i += static_cast<size_t>(len);
  return cp;
}

void put_name(std::string& out, char tag, std::string_view name) {
  out.push_back(tag);
  put_u16(out, static_cast<std::uint16_t>(name.size()));
  out.append(name);
}

void put_text(std::string& out, const std::string& encoded) {
  put_u16(out, static_cast<std::uint16_t>(encoded.size()));
  out.append(encoded);
}

}  // namespace

std::string modified_utf8(std::string_view utf8) {
  const std::string valid = util::utf8_lossy(utf8);
  std::string out;
  out.reserve(valid.size());
  for (size_t i = 0; i < valid.size();) {
    const std::uint32_t cp = next_scalar(valid, i);
    // For U+1F600, v is 0xF600 and the units are D83D and DE00, each written as three bytes: six
    // bytes where UTF-8 had four.
    if (cp > 0xffff) {
      const std::uint32_t v = cp - 0x10000;
      put_unit(out, 0xd800 | (v >> 10));
      put_unit(out, 0xdc00 | (v & 0x3ff));
    } else {
      put_unit(out, cp);
    }
  }
  return out;
}

std::string encode_servers_dat(const std::vector<brand::BrandServer>& servers) {
  // The limit applies to the converted bytes, which can be longer than the source text.
  constexpr size_t kMax = std::numeric_limits<std::uint16_t>::max();
  std::string entries;
  std::uint32_t count = 0;
  for (const brand::BrandServer& server : servers) {
    if (!server.enabled) continue;
    const std::string name = modified_utf8(server.name);
    const std::string ip = modified_utf8(server.address);
    if (name.size() > kMax || ip.size() > kMax) continue;
    put_name(entries, kTagString, "name");
    put_text(entries, name);
    put_name(entries, kTagString, "ip");
    put_text(entries, ip);
    put_name(entries, kTagByte, "hidden");
    // hidden is written as a single byte 0 for every server.
    entries.push_back(0);
    entries.push_back(kTagEnd);
    ++count;
  }
  std::string out;
  put_name(out, kTagCompound, "");
  put_name(out, kTagList, "servers");
  out.push_back(kTagCompound);  // the element type, also for an empty list
  // The count is written after the loop, so it counts only the entries actually appended.
  put_u32(out, count);
  out += entries;
  // This end tag closes the unnamed root compound.
  out.push_back(kTagEnd);
  return out;
}

util::Status write_servers_dat(const std::filesystem::path& game_dir,
                               const std::vector<brand::BrandServer>& servers) {
  return util::write_atomic(game_dir / "servers.dat", encode_servers_dat(servers));
}

}  // namespace lib
