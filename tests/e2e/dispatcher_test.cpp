// Handing work to the GTK main thread: order, answers, calls made on the main thread itself,
// and a loop that has ended (nothing may hang then).
#include <gtest/gtest.h>
#include <glib.h>

#include <atomic>
#include <thread>
#include <vector>

#include "shell/dispatcher.h"

namespace {

// Runs the default main context on this thread until `done` holds.
template <class Pred>
void spin_until(Pred done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

TEST(Dispatcher, RunsPostedWorkOnTheMainThreadInOrder) {
  shell::Dispatcher dispatcher;
  const auto main = std::this_thread::get_id();
  std::vector<int> seen;
  bool off_main = false;
  std::thread worker([&] {
    for (int i = 0; i < 500; ++i)
      dispatcher.post([&, i] {
        off_main |= std::this_thread::get_id() != main;
        seen.push_back(i);
      });
  });
  worker.join();
  spin_until([&] { return seen.size() == 500; });
  EXPECT_FALSE(off_main);
  for (int i = 0; i < 500; ++i) ASSERT_EQ(seen[i], i);
}

TEST(Dispatcher, CallsAnswerFromTheMainThreadAndRunAtOnceOnIt) {
  shell::Dispatcher dispatcher;
  const auto main = std::this_thread::get_id();
  // On the main thread itself the work runs at once, with no loop turning.
  EXPECT_EQ(dispatcher.call<bool>([&] { return std::this_thread::get_id() == main; }), true);

  std::atomic<bool> answered = false;
  std::optional<int> answer;
  std::thread worker([&] {
    answer = dispatcher.call<int>([&] { return std::this_thread::get_id() == main ? 42 : -1; });
    answered = true;
    g_main_context_wakeup(nullptr);
  });
  spin_until([&] { return answered.load(); });
  worker.join();
  EXPECT_EQ(answer, 42);
}

TEST(Dispatcher, AnEndedLoopAnswersNothingInsteadOfHanging) {
  shell::Dispatcher dispatcher;
  std::optional<int> queued_answer = 0;
  std::thread waiting([&] { queued_answer = dispatcher.call<int>([] { return 1; }); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the call is queued, never run
  dispatcher.close();
  waiting.join();
  EXPECT_EQ(queued_answer, std::nullopt);

  bool ran = false;
  EXPECT_FALSE(dispatcher.post([&] { ran = true; }));
  std::optional<int> late;
  std::thread([&] { late = dispatcher.call<int>([] { return 2; }); }).join();
  EXPECT_EQ(late, std::nullopt);
  EXPECT_EQ(dispatcher.call<int>([] { return 3; }), std::nullopt);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_FALSE(ran);
}

}  // namespace
