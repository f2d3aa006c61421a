#include "base/fault_wait.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/platform.h"

namespace mfs {
namespace {

class FaultWaitTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = FaultWaitPolicy(); }
  void TearDown() override { SetFaultWaitPolicy(saved_); }
  TFaultWaitPolicy saved_;
};

// The pauses grow to the cap, and no try starts once the bound has passed.
TEST_F(FaultWaitTest, PausesGrowAndTheBoundEndsTheWait) {
  SetFaultWaitPolicy({40, 160, 700});
  TFaultWait wait;
  std::vector<uint32_t> pauses;
  uint32_t before = TickCount();
  const uint32_t start = before;
  while (wait.Again()) {
    const uint32_t now = TickCount();
    pauses.push_back(now - before);
    before = now;
  }
  const uint32_t total = TickCount() - start;
  ASSERT_GE(pauses.size(), 4u);
  EXPECT_GE(pauses[0], 35u);
  EXPECT_GE(pauses[1], 75u);
  EXPECT_GE(pauses[2], 155u);
  EXPECT_GE(pauses[3], 155u);  // capped
  EXPECT_GE(total, 690u);
  EXPECT_LT(total, 1500u);
  EXPECT_TRUE(wait.Expired());
  EXPECT_FALSE(wait.Stopped());
}

// A long pause still asks its caller every tick, and a stop ends it within a tick.
TEST_F(FaultWaitTest, ALongPauseAsksEveryTickAndStopsAtOnce) {
  SetFaultWaitPolicy({4000, 4000, 60000});
  int asked = 0;
  const uint32_t start = TickCount();
  TFaultWait wait([&] { return ++asked >= 4; });
  EXPECT_FALSE(wait.Again());
  const uint32_t spent = TickCount() - start;
  EXPECT_TRUE(wait.Stopped());
  EXPECT_EQ(asked, 4);
  EXPECT_GE(spent, 3 * kFaultWaitTickMs - 20);
  EXPECT_LT(spent, 4 * kFaultWaitTickMs + 300);
  EXPECT_FALSE(wait.Again());  // stays stopped
}

}  // namespace
}  // namespace mfs
