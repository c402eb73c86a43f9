#include "shell/allocator.h"

#include <cstdlib>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "util/process.h"

namespace shell {

namespace {

constexpr int kArenas = 2;  // as util::kHelperTunables says for WebKit's processes

}  // namespace

void limit_malloc_arenas() {
#ifdef __GLIBC__
  mallopt(M_ARENA_MAX, kArenas);
  setenv(util::kTunablesVariable, util::kHelperTunables, 0);
#endif
}

}  // namespace shell
