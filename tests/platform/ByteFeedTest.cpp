#include "platform/ByteFeed.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

std::shared_ptr<FeedBuffer> Filled(FeedBufferPool& pool, const std::string& text) {
  auto b = pool.Get();
  text.copy(b->bytes.get(), text.size());
  b->size = text.size();
  return b;
}

}  // namespace

// The consumer sees every buffer whole and in order, however far it lags,
// and buffers the pool hands out again come back empty.
TEST(ByteFeed, TheConsumerSeesEveryBufferInOrder) {
  FeedBufferPool pool(16);
  std::string seen;
  {
    ByteFeed feed([&](const char* p, size_t n) { seen.append(p, n); }, 2);
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(feed.Push(Filled(pool, std::to_string(i) + ",")));
    feed.Finish();
  }
  std::string want;
  for (int i = 0; i < 200; ++i) want += std::to_string(i) + ",";
  EXPECT_EQ(seen, want);
  EXPECT_EQ(pool.Get()->size, 0u);
}

// A consumer that throws stops the feed: later pushes say so instead of
// waiting for room that never comes, and Finish hands the error on.
TEST(ByteFeed, WhatTheConsumerThrowsReachesFinish) {
  FeedBufferPool pool(8);
  ByteFeed feed([](const char*, size_t) { throw std::runtime_error("digest failed"); }, 1);
  bool refused = false;
  for (int i = 0; i < 100 && !refused; ++i) refused = !feed.Push(Filled(pool, "x"));
  EXPECT_TRUE(refused);
  EXPECT_THROW(
      try { feed.Finish(); } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "digest failed");
        throw;
      },
      std::runtime_error);
}

// The first inline bytes are consumed on the pushing thread, the rest on the
// feed's own, in order; bytes pushed by pointer are copied only then.
TEST(ByteFeed, InlineBytesStayOnTheCallersThread) {
  FeedBufferPool pool(16);
  std::string seen;
  std::vector<bool> onCaller;
  const auto caller = std::this_thread::get_id();
  ByteFeed feed(
      [&](const char* p, size_t n) {
        seen.append(p, n);
        onCaller.push_back(std::this_thread::get_id() == caller);
      },
      2, 6);
  for (const std::string part : {"abc", "def", "ghi"}) ASSERT_TRUE(feed.Push(part.data(), part.size(), pool));
  ASSERT_TRUE(feed.Push(Filled(pool, "jk")));
  feed.Finish();
  EXPECT_EQ(seen, "abcdefghijk");
  EXPECT_EQ(onCaller, (std::vector<bool>{true, true, false, false}));
}
