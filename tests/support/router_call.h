// One command through the router, as the page sends it, waiting for its answer.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "lib/router.h"
#include "util/json.h"

namespace testkit {

inline lib::CommandResult call(lib::Router& router, const std::string& name, util::Json args) {
  std::promise<lib::CommandResult> answer;
  EXPECT_TRUE(router.invoke(name, std::move(args), [&](lib::CommandResult r) { answer.set_value(std::move(r)); }));
  return answer.get_future().get();
}

}  // namespace testkit
