// A step of a test in a fresh process of the test program itself: the program started again
// with a filter naming one case, which does its work only when the variables it is handed
// are set. A test never forks a bare copy of itself instead: a lock that another of its
// threads (a fake service's, the allocator's) held at the fork stays held in the copy for ever.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "util/process.h"

namespace testkit {

// Starts the case `test` ("Suite.Case") of this program with `env` over this process's
// environment; its standard output goes to this process's unless `out` says otherwise, its
// errors always do. Null, with a failure recorded, when it could not start.
std::shared_ptr<util::Child> start_child_step(const std::string& test, const std::map<std::string, std::string>& env,
                                              util::Stdio out = util::Stdio::Inherit);

}  // namespace testkit
