// Where a long-lived thread is started: the application's task runner, which asks it to stop
// and joins it when the application closes. Lower modules take one of these instead of
// starting threads of their own, so no thread outlives the application.
#pragma once

#include <functional>
#include <stop_token>

namespace util {

// Starts `body` on a thread that ends when its stop token asks; false once nothing may start
// (the application is closing), and `body` is dropped then.
using ThreadStarter = std::function<bool(std::function<void(std::stop_token)>)>;

}  // namespace util
