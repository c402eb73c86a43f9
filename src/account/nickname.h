// The nickname rule shared by the settings, the nickname change and the launch.
#pragma once

#include <string_view>

#include "util/result.h"

namespace account {

inline constexpr const char* kNicknameLength = "Ник должен быть от 3 до 16 символов";
inline constexpr const char* kNicknameLetters = "В нике можно только латинские буквы, цифры и _";

// 3 to 16 characters (Unicode scalar values), each of A-Z, a-z, 0-9 or "_". Nothing is trimmed.
util::Status validate_nickname(std::string_view nickname);

}  // namespace account
