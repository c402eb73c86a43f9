// How much freed memory the launcher's process and WebKit's keep.
#pragma once

namespace shell {

// glibc gives every thread that allocates at once an arena of its own, and freed memory stays
// in it: WebKit's painting and compiler threads and the launcher's task threads would each
// keep megabytes of an idle page's. And once a large block that had a mapping of its own is
// freed, glibc serves blocks up to its size from the heap, where they stay when freed. Caps the
// arenas and fixes that size at glibc's first one (128 KiB) in this process, and in WebKit's
// processes through the environment they read as they start (a setting the user made there
// stays). The launcher's own children do not get it (util::current_environment).
//
// Call before any other thread starts and before WebKit is used.
void limit_malloc_arenas();

}  // namespace shell
