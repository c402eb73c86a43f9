// The running program's version ("0.6.10"): the snapshot's `app_version`, the user agent's
// version and the version the self-update check compares against. It lives in a translation
// unit of its own (util/app_version.cpp, built as the library cubrel_version), so a program
// built with another version repeats only that file and the link.
#pragma once

#include <string_view>

namespace util {

std::string_view app_version();

}  // namespace util
