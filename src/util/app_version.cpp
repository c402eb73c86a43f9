/*
 * Returns the build-time CUBREL_APP_VERSION macro as the program's version.
 */
#include "util/app_version.h"

namespace util {

std::string_view app_version() { return CUBREL_APP_VERSION; }

}  // namespace util
