#include "account/nickname.h"

#include "util/unicode.h"

namespace account {

util::Status validate_nickname(std::string_view nickname) {
  // Invalid UTF-8 counts byte by byte, and fails the letter rule below either way.
  const size_t count =
      util::is_valid_utf8(nickname) ? util::char_count(nickname) : nickname.size();
  if (count < 3 || count > 16) return util::error(util::ErrorKind::BadInput, kNicknameLength);
  for (unsigned char c : nickname) {
    const bool ok = c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                    (c >= 'a' && c <= 'z');
    if (!ok) return util::error(util::ErrorKind::BadInput, kNicknameLetters);
  }
  return {};
}

}  // namespace account
