/*
 * Starts one gtest case of this same test program as a child process. The child runs with a filter
 * naming the case and with the parent's environment minus the sharding variables, overlaid with
 * the caller's variables. A failed start is recorded as a non-fatal failure and answers null.
 */
#include "support/child_step.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace testkit {

std::shared_ptr<util::Child> start_child_step(const std::string& test, const std::map<std::string, std::string>& env,
                                              util::Stdio out) {
  std::error_code ec;
  // When the link cannot be read, argv[0] falls back to the link path itself.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  util::SpawnOptions options;
  options.argv = {ec ? std::string("/proc/self/exe") : self.string(), "--gtest_filter=" + test};
  auto vars = util::current_environment();
  // The one case runs whichever shard of the cases this process is.
  vars.erase("GTEST_TOTAL_SHARDS");
  vars.erase("GTEST_SHARD_INDEX");
  // A caller's variable replaces an inherited one of the same name.
  for (const auto& [name, value] : env) vars[name] = value;
  options.env = std::move(vars);
  options.out = out;
  options.err = util::Stdio::Inherit;
  auto child = util::Child::spawn(options);
  EXPECT_TRUE(child.ok()) << child.error();
  return child.ok() ? *child : nullptr;
}

}  // namespace testkit
