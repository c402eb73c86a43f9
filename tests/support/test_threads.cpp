#include "support/test_threads.h"

#include "lib/task_runner.h"

namespace testkit {

// One static runner serves every caller, so the lambda needs no capture.
util::ThreadStarter test_threads() {
  static lib::TaskRunner runner;
  return [](std::function<void(std::stop_token)> body) { return runner.start(std::move(body)); };
}

}  // namespace testkit
