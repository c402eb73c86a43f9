// The benchmarks' quick mode: `<bench> --quick` runs every step once on small inputs, so a
// benchmark that no longer runs fails the test command. Its figures say nothing on such
// inputs, so a quick run prints none: only what went wrong (on standard error) and its
// exit status count.
#pragma once

#include <cstdio>
#include <cstring>

namespace bench {

// True when the first argument is "--quick", which is then taken off the arguments. A quick
// run's standard output (the figures) goes nowhere.
inline bool take_quick(int& argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--quick") != 0) return false;
  for (int i = 1; i + 1 < argc; ++i) argv[i] = argv[i + 1];
  argv[--argc] = nullptr;
  if (!std::freopen("/dev/null", "w", stdout)) std::perror("quick run: /dev/null");
  return true;
}

}  // namespace bench
