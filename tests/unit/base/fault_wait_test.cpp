#include "base/fault_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace mfs {
namespace {

// Milliseconds of the precise clock: the tick count moves in steps of up to 16 ms under Wine,
// and a pause measured by it came out 13 ms short on a loaded machine.
uint32_t NowMs() {
  return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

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
  uint32_t before = NowMs();
  const uint32_t start = before;
  while (wait.Again()) {
    const uint32_t now = NowMs();
    pauses.push_back(now - before);
    before = now;
  }
  const uint32_t total = NowMs() - start;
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
  const uint32_t start = NowMs();
  TFaultWait wait([&] { return ++asked >= 4; });
  EXPECT_FALSE(wait.Again());
  const uint32_t spent = NowMs() - start;
  EXPECT_TRUE(wait.Stopped());
  EXPECT_EQ(asked, 4);
  EXPECT_GE(spent, 3 * kFaultWaitTickMs - 20);
  EXPECT_LT(spent, 4 * kFaultWaitTickMs + 300);
  EXPECT_FALSE(wait.Again());  // stays stopped
}

}  // namespace
}  // namespace mfs
