/*
 * Replaces the program's readdir with one that forwards to the C library's through
 * dlsym(RTLD_NEXT), except for a directory whose device and inode match the single global fault
 * that ReadFault sets and its destructor clears. Matching on device and inode catches every handle
 * opened on that folder, whatever path opened it.
 */
#include "support/read_fault.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace {

struct Fault {
  dev_t device = 0;
  ino_t inode = 0;
  int names_left = 0;
  int failed = 0;
};
std::optional<Fault> fault;

bool is_dot(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

}  // namespace

// The C library's readdir, failing as the live fault says for its folder.
extern "C" dirent* readdir(DIR* dir) {
  using Readdir = dirent* (*)(DIR*);
  // The next readdir in lookup order is resolved once, on the first call.
  static const auto next = reinterpret_cast<Readdir>(::dlsym(RTLD_NEXT, "readdir"));
  struct stat st {};
  if (fault && ::fstat(::dirfd(dir), &st) == 0 && st.st_dev == fault->device && st.st_ino == fault->inode) {
    // With names_before_failing 2, ".", "..", "a" and "b" are returned, then this and every later
    // call fails with EIO, each counted in failed.
    if (fault->names_left == 0) {
      ++fault->failed;
      errno = EIO;
      return nullptr;
    }
    dirent* entry = next(dir);
    // The null at the end of the listing costs nothing, so a folder with too few names never
    // fails.
    if (entry && !is_dot(entry->d_name)) --fault->names_left;
    return entry;
  }
  return next(dir);
}

namespace testkit {

ReadFault::ReadFault(const std::filesystem::path& folder, int names_before_failing) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) throw std::runtime_error("no folder " + folder.string());
  // Assigning replaces any earlier fault and starts its failure count at zero.
  fault = Fault{st.st_dev, st.st_ino, names_before_failing, 0};
}

ReadFault::~ReadFault() { fault.reset(); }

int ReadFault::failed() const { return fault ? fault->failed : 0; }

}  // namespace testkit
