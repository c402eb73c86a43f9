/*
 * Finds the zip end record by scanning the data's tail backward, widens it with the 64-bit record
 * when a locator sits before it, and walks the central directory's file headers to collect each
 * entry's raw name bytes and Unicode Path field. read_stored_names drives the scan, directory_at
 * checks one candidate record, walk reads the headers and unicode_path searches one header's extra
 * data. Every read goes through the caller's ReadAt, and one header budget is shared by all walks.
 */
#include "archive/zip_directory.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace archive {

namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kEnd64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kEnd64Signature = 0x06064b50;
constexpr std::uint32_t kFileHeaderSignature = 0x02014b50;
constexpr std::uint16_t kUnicodePathField = 0x7075;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kEnd64LocatorSize = 20;
constexpr std::size_t kEnd64Size = 56;
constexpr std::size_t kFileHeaderSize = 46;
constexpr std::size_t kMaxComment = 0xffff;

std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32(const unsigned char* p) { return u16(p) | (static_cast<std::uint32_t>(u16(p + 2)) << 16); }
std::uint64_t u64(const unsigned char* p) { return u32(p) | (static_cast<std::uint64_t>(u32(p + 4)) << 32); }

struct Directory {
  std::uint64_t entries = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// The end record at `at`, widened by its 64-bit form when a locator sits right before it.
std::optional<Directory> directory_at(std::uint64_t size, const ReadAt& read, std::uint64_t at) {
  unsigned char end[kEndSize];
  if (!read(at, end, sizeof end) || u32(end) != kEndSignature) return std::nullopt;
  // The 32-bit record holds the total entry count at offset 10, the directory size at 12 and its
  // offset at 16; Directory takes them as entries, offset, size.
  Directory dir{u16(end + 10), u32(end + 16), u32(end + 12)};
  if (at >= kEnd64LocatorSize) {
    unsigned char locator[kEnd64LocatorSize];
    if (read(at - kEnd64LocatorSize, locator, sizeof locator) && u32(locator) == kEnd64LocatorSignature) {
      const std::uint64_t record_at = u64(locator + 8);
      unsigned char record[kEnd64Size];
      // Once a locator is present, a bad or out-of-range 64-bit record rejects this candidate
      // outright instead of falling back to the 32-bit values.
      if (record_at > size || size - record_at < kEnd64Size || !read(record_at, record, sizeof record) ||
          u32(record) != kEnd64Signature) {
        return std::nullopt;
      }
      dir = Directory{u64(record + 32), u64(record + 48), u64(record + 40)};
    }
  }
  // The directory must lie wholly inside the data; comparing against size - dir.offset avoids an
  // overflowing sum.
  if (dir.offset > size || dir.size > size - dir.offset) return std::nullopt;
  return dir;
}

std::optional<std::string> unicode_path(std::string_view extra) {
  while (extra.size() >= 4) {
    const auto* p = reinterpret_cast<const unsigned char*>(extra.data());
    const std::uint16_t id = u16(p);
    const std::uint16_t length = u16(p + 2);
    // A field whose declared length runs past the remaining bytes ends the search with no name.
    if (length > extra.size() - 4) return std::nullopt;
    const std::string_view data = extra.substr(4, length);
    // Only version 1 is taken; the name is whatever follows the version byte and the next four
    // bytes, so an empty name comes back as an empty string.
    if (id == kUnicodePathField && data.size() >= 5 && data[0] == 1) return std::string(data.substr(5));
    extra.remove_prefix(4 + length);
  }
  return std::nullopt;
}

std::optional<std::vector<StoredName>> walk(const Directory& dir, const ReadAt& read, std::uint64_t& budget) {
  // Every header takes at least 46 bytes, so a count the directory cannot hold is a lie;
  // checking it first keeps a forged count from reserving memory.
  if (dir.entries > dir.size / kFileHeaderSize) return std::nullopt;
  std::vector<StoredName> names;
  names.reserve(dir.entries);
  std::uint64_t at = dir.offset;
  const std::uint64_t end = dir.offset + dir.size;
  std::string extra;
  for (std::uint64_t i = 0; i < dir.entries; ++i) {
    // Each header read spends one unit of the budget shared with the other candidates; at zero the
    // walk fails.
    if (budget == 0) return std::nullopt;
    --budget;
    unsigned char header[kFileHeaderSize];
    if (end - at < kFileHeaderSize || !read(at, header, sizeof header) || u32(header) != kFileHeaderSignature) {
      return std::nullopt;
    }
    const std::uint64_t name_length = u16(header + 28);
    const std::uint64_t extra_length = u16(header + 30);
    const std::uint64_t comment_length = u16(header + 32);
    // With 16-bit lengths a record is at most 46 + 3 × 65535 bytes, so this sum cannot overflow.
    const std::uint64_t record = kFileHeaderSize + name_length + extra_length + comment_length;
    if (end - at < record) return std::nullopt;
    StoredName entry;
    entry.name.resize(name_length);
    extra.resize(extra_length);
    if (!read(at + kFileHeaderSize, entry.name.data(), name_length) ||
        !read(at + kFileHeaderSize + name_length, extra.data(), extra_length)) {
      return std::nullopt;
    }
    entry.unicode_name = unicode_path(extra);
    names.push_back(std::move(entry));
    at += record;
  }
  return names;
}

}  // namespace

std::optional<std::vector<StoredName>> read_stored_names(std::uint64_t size, const ReadAt& read,
                                                         std::uint64_t expected_entries) {
  if (size < kEndSize) return std::nullopt;
  // The end record lies within the last 22 bytes plus the longest comment.
  const std::uint64_t tail = std::min<std::uint64_t>(size, kEndSize + kMaxComment);
  // For 10 expected entries the budget is 84 header reads across every walk.
  std::uint64_t budget = 2 * expected_entries + 64;
  std::string bytes(tail, '\0');
  if (!read(size - tail, bytes.data(), tail)) return std::nullopt;
  // Candidates run from the last possible start (tail - 22) back to 0, so the record nearest the
  // end wins; with 100 bytes of data, pos runs 78, 77, …, 0.
  for (std::uint64_t pos = tail - kEndSize + 1; pos-- > 0;) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + pos);
    if (u32(p) != kEndSignature) continue;
    const std::uint64_t at = size - tail + pos;
    auto dir = directory_at(size, read, at);
    // A candidate whose count differs from expected_entries is skipped without spending budget.
    if (!dir || dir->entries != expected_entries) continue;
    if (auto names = walk(*dir, read, budget)) return names;
    if (budget == 0) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace archive
