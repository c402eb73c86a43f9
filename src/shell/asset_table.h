// The page's files, compiled into the program at build time (see scripts/embed_web.cpp).
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace shell {

struct EmbeddedFile {
  std::string_view path;                    // request path, e.g. "/index.html"
  std::span<const unsigned char> brotli;    // the file's bytes, brotli-compressed
  std::size_t size;                         // size of the decompressed file
};

// Every file of the page, sorted by path.
std::span<const EmbeddedFile> embedded_files();

// SHA-256 (standard base64) of each of the page's script files, for the security policy.
std::span<const std::string_view> embedded_script_hashes();

}  // namespace shell
