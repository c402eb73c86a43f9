// The page loaded again after its web process is lost: how many losses in a row are
// reloaded, and when a page that stayed up starts a new row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/page_recovery.h"

namespace {

using shell::PageRecovery;
using std::chrono::seconds;
using Step = PageRecovery::Step;

// Steps: "load@T" (the page finished loading at T seconds) or "lose@T"; the answer of each loss.
std::vector<Step> run(const std::vector<std::string>& steps) {
  PageRecovery recovery;
  const PageRecovery::Clock::time_point start{};
  std::vector<Step> answers;
  for (const std::string& step : steps) {
    const auto at = start + seconds(std::stoi(step.substr(step.find('@') + 1)));
    if (step.starts_with("load")) recovery.loaded(at);
    else answers.push_back(recovery.lost(at));
  }
  return answers;
}

TEST(PageRecovery, ReloadsAFewLossesInARowThenGivesUp) {
  constexpr Step R = Step::Reload, G = Step::GiveUp;
  struct Case {
    const char* what;
    std::vector<std::string> steps;
    std::vector<Step> answers;
  };
  const std::vector<Case> cases = {
      {"each loss soon after the reload finished", {"load@0", "lose@5", "load@8", "lose@9", "load@12", "lose@13", "load@15", "lose@16"}, {R, R, R, G}},
      {"losses before the page ever loads again", {"lose@0", "lose@1", "lose@2", "lose@3"}, {R, R, R, G}},
      {"a page that stayed up a minute starts a new row", {"load@0", "lose@5", "load@6", "lose@7", "load@8", "lose@9", "load@10", "lose@70", "load@71", "lose@72", "load@73", "lose@74", "load@75", "lose@76"}, {R, R, R, R, R, R, G}},
      {"a long time without the page loading again is no settled page", {"load@0", "lose@5", "lose@500", "lose@900", "lose@1300"}, {R, R, R, G}},
      {"a loss long after the first load is the first of its row", {"load@0", "lose@3600"}, {R}},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.steps), c.answers) << c.what;
}

}  // namespace
