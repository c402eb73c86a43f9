// The stub programs' control-file texts: "\xNN" stands for byte NN, so a test can make a
// stub print bytes that are not UTF-8.
#pragma once

#include <string>

namespace testkit {

inline std::string unescape_control_text(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16)));
      i += 3;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace testkit
