#include "lib/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

namespace mlq {
namespace {

TEST(Runtime, ItsEndWaitsForAJobThatFinishes) {
  std::promise<void> go;
  std::atomic<bool> finished = false;
  std::atomic<bool> continued = false;
  {
    Runtime runtime(1);
    ASSERT_TRUE(runtime.spawn_blocking([&, post = runtime.spawner(), ready = go.get_future().share()](std::uint64_t) {
      ready.wait();
      post([&] { continued = true; });
      finished = true;
    }));
    go.set_value();
  }
  EXPECT_TRUE(finished);
  EXPECT_TRUE(continued);  // the continuation it posted ran before the workers stopped
}

TEST(Runtime, AJobThatCannotEndDoesNotHoldUpItsEnd) {
  std::promise<void> go;
  std::promise<void> done;
  auto done_future = done.get_future();
  std::atomic<bool> continued = false;
  auto posted_holds = std::make_shared<int>(0);  // owned by the task the job posts too late
  {
    Runtime runtime(1, std::chrono::milliseconds(0));
    ASSERT_TRUE(runtime.spawn_blocking([&, post = runtime.spawner(), ready = go.get_future().share()](std::uint64_t) {
      ready.wait();  // a read that never returns, until the test lets it
      post([&, posted_holds] { continued = true; });
      done.set_value();
    }));
  }
  // The runtime is gone while its job still runs; the job ends later and finds nothing to post to.
  go.set_value();
  done_future.wait();
  EXPECT_FALSE(continued);
  EXPECT_EQ(posted_holds.use_count(), 1) << "the task posted after the end was dropped, not kept";
}

TEST(Runtime, TasksAndJobsCountUntilIdle) {
  Runtime runtime(2);
  std::atomic<int> ran = 0;
  for (int i = 0; i < 20; ++i) runtime.spawn([&] { ++ran; });
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(runtime.spawn_blocking([&, post = runtime.spawner()](std::uint64_t) { post([&] { ++ran; }); }));
  }
  runtime.wait_idle();
  EXPECT_EQ(ran, 25);
}

}  // namespace
}  // namespace mlq
