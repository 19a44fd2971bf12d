// The power-on self-test passes on a working build, and fast enough to run
// at every start.
#include <gtest/gtest.h>

#include <chrono>

#include "crypto/self_test.h"

TEST(CryptoSelfTest, PassesQuickly) {
  const auto start = std::chrono::steady_clock::now();
  const char* failed = crypto_self_test();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(failed, nullptr) << failed;
  EXPECT_LT(elapsed, std::chrono::milliseconds(50));
}
