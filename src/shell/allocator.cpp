/*
 * Only under glibc, sets this process's arena cap and mapping threshold and exports the matching
 * tunables for WebKit's processes.
 */
#include "shell/allocator.h"

#include <cstdlib>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "util/process.h"

namespace shell {

namespace {

// As util::kHelperTunables says for WebKit's processes.
constexpr int kArenas = 2;
constexpr int kMapThreshold = 128 * 1024;

}  // namespace

void limit_malloc_arenas() {
#ifdef __GLIBC__
  mallopt(M_ARENA_MAX, kArenas);
  mallopt(M_MMAP_THRESHOLD, kMapThreshold);
  // The final 0 keeps a value already present in the environment.
  setenv(util::kTunablesVariable, util::kHelperTunables, 0);
#endif
}

}  // namespace shell
