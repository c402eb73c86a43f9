// Build-time embedder of the page: compresses every file of a directory with brotli and writes
// a C++ source holding a path-sorted table of the compressed bytes, plus the SHA-256 (base64)
// of every script file, which the content-security policy names.
//
//   embed_web <page dir> <output .cpp> [quality]
//
// The quality is brotli's, 0 to 11 (the default, the smallest program); a build that only
// checks the page's build steps takes a low one, which compresses many times faster.
//
// Files with identical bytes share one compressed stream. The output is rewritten only when
// its text changes, so an unchanged page does not relink the program.
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  if (!in && !in.eof()) throw std::runtime_error("cannot read " + path.string());
  return out.str();
}

std::string compress(const std::string& data, int quality) {
  size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             data.size(), reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    throw std::runtime_error("brotli compression failed");
  out.resize(size);
  return out;
}

std::string sha256_base64(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  unsigned char text[64];
  int n = EVP_EncodeBlock(text, digest, sizeof digest);
  return std::string(reinterpret_cast<char*>(text), static_cast<size_t>(n));
}

// A C++ string literal for any text: printable ASCII as is, the rest escaped.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

std::string bytes_array(const std::string& name, const std::string& data) {
  std::string out = "alignas(8) const unsigned char " + name + "[] = {";
  for (size_t i = 0; i < data.size(); ++i) {
    if (i % 24 == 0) out += "\n ";
    out += std::to_string(static_cast<unsigned char>(data[i]));
    out += ',';
  }
  return out + "\n};\n";
}

bool is_script(const std::string& path) { return path.ends_with(".js") || path.ends_with(".mjs"); }

std::string generate(const fs::path& root, int quality) {
  struct Entry {
    std::string path;  // request path, "/" + relative path with "/" separators
    size_t size;
    size_t stream;     // index into the streams
  };
  std::vector<Entry> entries;
  std::vector<std::string> streams;
  std::map<std::string, size_t> stream_of;  // file bytes -> stream
  std::vector<std::string> hashes;

  std::vector<fs::path> files;
  for (const auto& item : fs::recursive_directory_iterator(root))
    if (item.is_regular_file()) files.push_back(item.path());
  std::sort(files.begin(), files.end());

  for (const fs::path& file : files) {
    const std::string path = "/" + fs::relative(file, root).generic_string();
    const std::string data = read_file(file);
    auto [it, fresh] = stream_of.emplace(data, streams.size());
    if (fresh) streams.push_back(compress(data, quality));
    entries.push_back({path, data.size(), it->second});
    if (is_script(path)) hashes.push_back(sha256_base64(data));
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.path < b.path; });
  std::sort(hashes.begin(), hashes.end());

  std::string out =
      "// Generated at build time from the page's files; do not edit.\n"
      "#include \"shell/asset_table.h\"\n\nnamespace shell {\nnamespace {\n\n";
  for (size_t i = 0; i < streams.size(); ++i) out += bytes_array("kStream" + std::to_string(i), streams[i]);
  out += "\nconst EmbeddedFile kFiles[] = {\n";
  for (const Entry& e : entries) {
    out += "  {" + quoted(e.path) + ", {kStream" + std::to_string(e.stream) + ", " +
           std::to_string(streams[e.stream].size()) + "}, " + std::to_string(e.size) + "},\n";
  }
  out += "};\n\nconst std::string_view kScriptHashes[] = {\n";
  for (const std::string& h : hashes) out += "  " + quoted(h) + ",\n";
  if (hashes.empty()) out += "  \"\",\n";
  out += "};\n\n}  // namespace\n\n"
         "std::span<const EmbeddedFile> embedded_files() { return kFiles; }\n"
         "std::span<const std::string_view> embedded_script_hashes() {\n"
         "  return std::span(kScriptHashes, " + std::to_string(hashes.size()) + ");\n}\n\n"
         "}  // namespace shell\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: embed_web <page dir> <output .cpp> [quality]\n";
    return 2;
  }
  int quality = BROTLI_MAX_QUALITY;
  if (argc == 4) {
    const std::string text = argv[3];
    if (text.empty() || text.size() > 2 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoi(text) > BROTLI_MAX_QUALITY) {
      std::cerr << "embed_web: the quality is 0 to " << BROTLI_MAX_QUALITY << ", not " << text << "\n";
      return 2;
    }
    quality = std::stoi(text);
  }
  try {
    const fs::path root = argv[1];
    if (!fs::is_regular_file(root / "index.html"))
      throw std::runtime_error((root / "index.html").string() + " is missing");
    const std::string text = generate(root, quality);
    const fs::path target = argv[2];
    if (fs::exists(target) && read_file(target) == text) return 0;
    fs::create_directories(target.parent_path());
    const fs::path partial = target.string() + ".partial";
    {
      std::ofstream out(partial, std::ios::binary);
      out << text;
      if (!out.flush()) throw std::runtime_error("cannot write " + partial.string());
    }
    fs::rename(partial, target);
  } catch (const std::exception& e) {
    std::cerr << "embed_web: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
