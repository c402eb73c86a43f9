// The saved session over the system's secret store, in a process of its own (its D-Bus
// session bus is the one it is started with, which a test chooses):
//   secret_store_probe <account> <call limit ms> <prompt limit ms>
// Runs the lines of its standard input one after another: "save <cookie>", "read" and
// "remove", answering each with "<command> done" once it returns ("read done <cookie>" or
// "read done none"; "remove done kept" when the item stays), after a "note <line>" for each
// save that did not happen and a "remove asks to unlock" before a remove's unlock. "close" asks
// the calls to stop at once (the application's close), also while one runs.
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "account/saved_session.h"
#include "platform/secret_store.h"
#include "util/number_text.h"

namespace {

std::mutex out_mutex;

void say(const std::string& line) {
  std::lock_guard lock(out_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The command lines, handed from the reader to the main thread.
class Queue {
 public:
  void push(std::optional<std::string> line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
    changed_.notify_one();
  }
  // Nothing once the input has ended.
  std::optional<std::string> pop() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !lines_.empty(); });
    auto line = std::move(lines_.front());
    lines_.pop_front();
    return line;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::optional<std::string>> lines_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  platform::SecretStoreLimits limits;
  limits.call = std::chrono::milliseconds(util::parse_integer<long>(argv[2]).value_or(5000));
  limits.prompt = std::chrono::milliseconds(util::parse_integer<long>(argv[3]).value_or(60000));
  std::stop_source closing;
  account::SavedSession saved(platform::system_secret_store(argv[1], limits), closing.get_token(),
                              [](const std::string& line) { say("note " + line); });

  Queue queue;
  std::jthread reader([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line == "close") {
        closing.request_stop();
      } else {
        queue.push(line);
      }
    }
    queue.push(std::nullopt);
  });

  while (auto line = queue.pop()) {
    if (line->rfind("save ", 0) == 0) {
      saved.run(saved.save_ticket(line->substr(5)));
      say("save done");
    } else if (*line == "read") {
      auto cookie = saved.read();
      say("read done " + cookie.value_or("none"));
    } else if (*line == "remove") {
      auto removed = saved.run(saved.delete_ticket(), [] { say("remove asks to unlock"); });
      say(removed && !*removed ? "remove done kept" : "remove done");
    } else {
      say("unknown " + *line);
    }
  }
  return 0;
}
