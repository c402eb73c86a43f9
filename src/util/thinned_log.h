// Log lines that something outside the launcher may cause without end (a page whose fault
// posts unreadable calls in a loop), thinned so that they cannot fill the disk: of each
// kind, the first line of a minute is written and the others of that minute only counted;
// the count is written once the minute is over, before the next line of any kind, or at the
// end. Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace util {

class ThinnedLog {
 public:
  using Write = std::function<void(const std::string& line)>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr std::chrono::minutes kWindow{1};

  explicit ThinnedLog(Write write, Clock clock = {});
  ThinnedLog(const ThinnedLog&) = delete;
  ThinnedLog& operator=(const ThinnedLog&) = delete;
  // Writes the counts still held.
  ~ThinnedLog();

  // `kind` names the line's sort in the count's line ("вызов страницы не прочитан: JSON").
  void note(std::string_view kind, const std::string& line);

 private:
  struct Window {
    std::chrono::steady_clock::time_point since;
    std::uint64_t held = 0;  // lines not written since `since`
  };
  void end_windows(std::chrono::steady_clock::time_point now, bool all);

  const Write write_;
  const Clock clock_;
  std::mutex mutex_;
  std::map<std::string, Window, std::less<>> windows_;  // the kinds seen this minute
};

// The line that tells of `count` lines of `kind` left out.
std::string thinned_note(std::string_view kind, std::uint64_t count);

}  // namespace util
