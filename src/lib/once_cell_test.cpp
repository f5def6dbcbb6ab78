/*
 * Checks that a cell keeps its first value, both for successive stores and for eight threads
 * storing at once.
 */
#include "lib/once_cell.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

TEST(OnceCell, KeepsTheFirstValueStored) {
  mlq::OnceCell<std::string> cell;
  EXPECT_EQ(cell.get(), nullptr);
  EXPECT_EQ(cell.set_if_unset("first"), "first");
  EXPECT_EQ(cell.set_if_unset("second"), "first");
  ASSERT_NE(cell.get(), nullptr);
  EXPECT_EQ(*cell.get(), "first");
}

TEST(OnceCell, RacingWritersAllSeeOneValue) {
  mlq::OnceCell<int> cell;
  std::vector<int> seen(8);
  std::vector<std::thread> threads;
  // Each thread offers a different number, so a thread handed back its own losing value would show
  // up in the comparison below.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = cell.set_if_unset(i); });
  for (auto& t : threads) t.join();
  for (int v : seen) EXPECT_EQ(v, *cell.get());
}
