// The entry names of a zip archive exactly as its central directory stores them.
//
// libzip turns a NUL byte inside a stored name into a blank, so a name that smuggles a NUL
// past the reader can only be seen in the raw bytes. This walks the central directory the
// way the zip format lays it out (the end record, its 64-bit form, the file headers) and
// hands back each entry's name bytes and its Info-ZIP Unicode Path, if any. It trusts
// nothing it reads: every offset and length is checked against the data's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace archive {

struct StoredName {
  std::string name;                         // the file header's name bytes
  std::optional<std::string> unicode_name;  // the Unicode Path extra field (0x7075), version 1
};

// Reads exactly `n` bytes at `offset` into `out`; false when they are not all there.
using ReadAt = std::function<bool(std::uint64_t offset, void* out, std::size_t n)>;

// The entries of the last end record (nearest the end of the data) that declares
// `expected_entries` and whose central directory can be walked whole; nothing when no end
// record leads to one. The walks of all candidate records together read at most twice the
// expected number of headers (and 64 more), so a tail full of forged end records costs no
// more than a real directory would.
std::optional<std::vector<StoredName>> read_stored_names(std::uint64_t size, const ReadAt& read,
                                                         std::uint64_t expected_entries);

}  // namespace archive
