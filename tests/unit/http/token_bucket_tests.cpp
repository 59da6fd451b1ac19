#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "http/client_rates.hpp"
#include "http/token_bucket.hpp"

using namespace std::chrono_literals;
using vg::http::ClientKey;
using vg::http::ClientRates;
using vg::http::RetryAfterSeconds;
using vg::http::TokenBucket;

namespace {

const TokenBucket::Clock::time_point kT0 = TokenBucket::Clock::now();

int Taken(TokenBucket& b, TokenBucket::Clock::time_point at, int tries) {
  int n = 0;
  for (int i = 0; i < tries; ++i) n += b.Take(at).count() == 0 ? 1 : 0;
  return n;
}

ClientKey Address(unsigned char last) {
  ClientKey k{};
  k[15] = last;
  return k;
}

}  // namespace

TEST(TokenBucket, BurstThenRate) {
  TokenBucket b(5, 5);
  EXPECT_EQ(Taken(b, kT0, 10), 5);  // full at the start: the burst
  const auto wait = b.Take(kT0);
  EXPECT_EQ(wait, 200ms);  // one token comes back every 1/5 s
  EXPECT_EQ(RetryAfterSeconds(wait), 1u);
  EXPECT_EQ(Taken(b, kT0 + 199ms, 1), 0);
  EXPECT_EQ(Taken(b, kT0 + 200ms, 3), 1);
  EXPECT_EQ(Taken(b, kT0 + 1200ms, 10), 5);  // a whole second refills it, never past the burst
  EXPECT_FALSE(b.FullAt(kT0 + 1200ms));
  EXPECT_TRUE(b.FullAt(kT0 + 2200ms));
  EXPECT_EQ(Taken(b, kT0 + 60s, 10), 5);
}

TEST(TokenBucket, SlowRatesAndLongWaits) {
  TokenBucket b(0.5, 1);
  EXPECT_EQ(Taken(b, kT0, 3), 1);
  EXPECT_EQ(RetryAfterSeconds(b.Take(kT0)), 2u);
  EXPECT_EQ(RetryAfterSeconds(b.Take(kT0 + 1500ms)), 1u);
  EXPECT_EQ(Taken(b, kT0 + 2s, 2), 1);
}

TEST(TokenBucket, ThreadsTogetherTakeNoMoreThanTheBurst) {
  TokenBucket b(1, 1000);
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back([&] { taken += Taken(b, kT0, 1000); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(taken.load(), 1000);
}

TEST(ClientRates, EachAddressHasItsOwnBucketInABoundedTable) {
  ClientRates rates(2, 2, 3);
  EXPECT_EQ(rates.Take(Address(1), kT0).count(), 0);
  EXPECT_EQ(rates.Take(Address(1), kT0).count(), 0);
  EXPECT_GT(rates.Take(Address(1), kT0).count(), 0);
  EXPECT_EQ(rates.Take(Address(2), kT0).count(), 0);  // its neighbour is not limited
  EXPECT_EQ(rates.Take(Address(3), kT0).count(), 0);
  EXPECT_EQ(rates.Size(), 3u);
  EXPECT_GT(rates.Take(Address(1), kT0).count(), 0);  // a refused call counts as seen: 2 is now the oldest
  // At the cap the address seen least recently makes room.
  EXPECT_EQ(rates.Take(Address(4), kT0).count(), 0);
  EXPECT_EQ(rates.Size(), 3u);
  EXPECT_GT(rates.Take(Address(1), kT0).count(), 0);  // still known, still limited
  EXPECT_EQ(rates.Size(), 3u);
  // Once their buckets are full again, idle addresses are forgotten as calls pass.
  for (int i = 0; i < 3; ++i) (void)rates.Take(Address(9), kT0 + 10s);  // the result is not what this checks
  EXPECT_EQ(rates.Size(), 1u);
}
