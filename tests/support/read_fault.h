// A folder the system cannot read to its end (a failing disk, a network share that drops):
// while a `ReadFault` lives, readdir(3) on that folder fails with EIO once it has given so
// many names ("." and ".." not counted). The test program's readdir stands in for the C
// library's, so only a program that uses this sees it; one fault at a time, set and cleared
// by the test's own thread around the calls it checks.
#pragma once

#include <filesystem>

namespace testkit {

class ReadFault {
 public:
  ReadFault(const std::filesystem::path& folder, int names_before_failing);
  ~ReadFault();
  ReadFault(const ReadFault&) = delete;
  ReadFault& operator=(const ReadFault&) = delete;

  int failed() const;  // reads that failed so far
};

}  // namespace testkit
