#include "service/MemoryBudget.hpp"

#include <gtest/gtest.h>

namespace kolvex {
namespace {

// Room for two takes of 100 per user, three in all.
class MemoryBudgetTest : public testing::Test {
 protected:
  MemoryBudget budget{250, 300};
  int woken = 0;
  void wait(std::uint32_t user) {
    budget.waitForRoom(user, [this] { ++woken; });
  }
};

TEST_F(MemoryBudgetTest, EachUserHasItsShareWithinTheTotal) {
  EXPECT_TRUE(budget.tryTake(1, 100));
  EXPECT_TRUE(budget.tryTake(1, 100));
  EXPECT_FALSE(budget.tryTake(1, 100)) << "past the user's share";
  EXPECT_TRUE(budget.tryTake(2, 100));
  EXPECT_FALSE(budget.tryTake(2, 100)) << "past the total";
  EXPECT_EQ(budget.heldBy(1), 200u);
  EXPECT_EQ(budget.held(), 300u);

  budget.take(2, 100);  // a reply: taken whatever is left
  EXPECT_EQ(budget.held(), 400u);
  budget.giveBack(2, 200);
  budget.giveBack(1, 200);
  EXPECT_EQ(budget.held(), 0u);
  EXPECT_EQ(budget.heldBy(1), 0u);
}

TEST_F(MemoryBudgetTest, UserOutOfItsShareWakesOnlyWhenItGivesBack) {
  ASSERT_TRUE(budget.tryTake(1, 200));
  ASSERT_FALSE(budget.tryTake(1, 100));
  wait(1);
  ASSERT_TRUE(budget.tryTake(2, 50));
  budget.giveBack(2, 50);
  EXPECT_EQ(woken, 0) << "another user's room is not this user's";
  budget.giveBack(1, 100);
  EXPECT_EQ(woken, 1);
  budget.giveBack(1, 100);
  EXPECT_EQ(woken, 1) << "a waiter is woken once";
}

// A user stopped by the total, whose own requests are still out, is woken by the room that
// others free.
TEST_F(MemoryBudgetTest, UserStoppedByTheTotalWakesWhenAnyoneGivesBack) {
  ASSERT_TRUE(budget.tryTake(3, 50));
  ASSERT_TRUE(budget.tryTake(1, 200));
  ASSERT_FALSE(budget.tryTake(3, 100));
  wait(3);
  budget.giveBack(1, 200);
  EXPECT_EQ(woken, 1);
  EXPECT_TRUE(budget.tryTake(3, 100));
}

// Users who fill the total between them cannot keep out one who holds nothing: its first
// request always fits, and only that one.
TEST_F(MemoryBudgetTest, UserHoldingNothingAlwaysGetsOneRequest) {
  ASSERT_TRUE(budget.tryTake(1, 200));
  ASSERT_TRUE(budget.tryTake(2, 100));
  EXPECT_TRUE(budget.tryTake(3, 250));
  EXPECT_FALSE(budget.tryTake(3, 1));
  EXPECT_FALSE(budget.tryTake(4, 251)) << "more than a user's whole share never fits";
}

}  // namespace
}  // namespace kolvex
