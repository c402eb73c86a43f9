/*
 * Makes a private directory per test with mkdtemp, deletes it with its contents at destruction,
 * and writes or reads whole files as raw bytes.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testkit {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "cubrel-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX inside tmpl's own buffer, so tmpl then holds the created path.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Owner rights are restored on the top directory so remove_all can enter it; the error_code
  // keeps the destructor from throwing.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace testkit
