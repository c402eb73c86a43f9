/*
 * Checks that a started pool runs its callback once for each index and that join waits for every
 * run and empties the pool, and that write_all gets a buffer far larger than a pipe through short
 * writes, then returns the system's error once the reader has closed.
 */
#include "util/worker_pool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "util/unique_fd.h"
#include "util/write_all.h"

TEST(WorkerPool, EveryIndexRunsOnceAndJoinWaitsForAllOfThem) {
  std::mutex mutex;
  std::multiset<unsigned> seen;
  std::atomic<int> ended{0};
  util::WorkerPool pool;
  // start returns how many workers it launched; with all of them running it equals the request and
  // start_failure stays empty.
  ASSERT_EQ(pool.start(5, [&](unsigned i) {
              {
                std::lock_guard lock(mutex);
                seen.insert(i);
              }
              ++ended;
            }),
            5u);
  EXPECT_EQ(pool.size(), 5u);
  EXPECT_EQ(pool.start_failure(), "");
  pool.join();
  EXPECT_EQ(ended.load(), 5);
  EXPECT_EQ(seen, (std::multiset<unsigned>{0, 1, 2, 3, 4}));
  // After join the pool holds no workers.
  EXPECT_EQ(pool.size(), 0u);
}

TEST(WriteAll, WritesEverythingThroughShortWritesAndAnswersTheFailure) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  util::UniqueFd read_end(fds[0]), write_end(fds[1]);
  // Far more than a pipe holds, so the writes come back short while the reader drains.
  std::string bytes(1 << 20, '\0');
  // A varying byte pattern, so lost, repeated or reordered bytes would change the received copy.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 % 251);
  std::string received;
  std::thread reader([&] {
    char buffer[4096];
    for (ssize_t n; (n = ::read(read_end.get(), buffer, sizeof buffer)) > 0;) received.append(buffer, n);
  });
  // write_all returns an empty error code on success.
  EXPECT_FALSE(util::write_all(write_end.get(), bytes));
  write_end.reset();
  reader.join();
  EXPECT_EQ(received, bytes);

  // No reader any more: the system's error comes back instead of a loop.
  ASSERT_EQ(::pipe(fds), 0);
  util::UniqueFd closed_read(fds[0]), orphan(fds[1]);
  closed_read.reset();
  // With SIGPIPE ignored the write fails with EPIPE instead of ending the test process; the
  // previous handler is restored after.
  auto* previous = std::signal(SIGPIPE, SIG_IGN);
  EXPECT_EQ(util::write_all(orphan.get(), "x"), std::error_code(EPIPE, std::system_category()));
  std::signal(SIGPIPE, previous);
}
