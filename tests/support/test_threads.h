// Where tests that run a module without an application start the threads it asks for (a
// game's watch): one task runner for the whole test program, which stops and joins them at
// its end, as the application's runner does.
#pragma once

#include "util/threads.h"

namespace testkit {

util::ThreadStarter test_threads();

}  // namespace testkit
