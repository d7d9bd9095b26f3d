/*
 * Feeds pieces of data to a consumer, first directly on the caller's thread and then, once the
 * inline allowance would be exceeded, through a bounded queue to a worker thread. mu_ guards the
 * queue and the closed and failed flags; ready_ wakes the worker and room_ a waiting Push. pushed_
 * and thread_ are used without the lock, so calls to Push and Finish must not overlap.
 */
#include "platform/ByteFeed.h"

#include <cstring>
#include <utility>

std::shared_ptr<FeedBuffer> FeedBufferPool::Get() {
  std::unique_ptr<FeedBuffer> b;
  {
    std::lock_guard lock(mu_);
    if (!free_.empty()) {
      b = std::move(free_.back());
      free_.pop_back();
    }
  }
  if (!b) b = std::make_unique<FeedBuffer>(capacity_);
  b->size = 0;
  // The deleter returns the buffer to the pool instead of freeing it, whichever thread drops the
  // last reference.
  return std::shared_ptr<FeedBuffer>(b.release(), [this](FeedBuffer* p) {
    std::unique_ptr<FeedBuffer> back(p);
    std::lock_guard lock(mu_);
    try {
      free_.push_back(std::move(back));
    } catch (...) {  // not kept: freed
    }
  });
}

ByteFeed::ByteFeed(Consumer consumer, size_t lag, uint64_t inlineBytes)
    : consumer_(std::move(consumer)), lag_(lag == 0 ? 1 : lag), inlineBytes_(inlineBytes) {}

ByteFeed::~ByteFeed() {
  // The worker still empties the queue before the join returns. An error that Finish did not fetch
  // is dropped.
  Close();
  if (thread_.joinable()) thread_.join();
}

bool ByteFeed::Inline(size_t size) {
  // Once the thread runs, even a small piece must queue, or it would overtake earlier ones. With
  // 100 inline bytes, pieces of 60 and 50 start the thread at the second.
  if (thread_.joinable() || pushed_ + size > inlineBytes_) {
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    return false;
  }
  pushed_ += size;
  return true;
}

bool ByteFeed::Push(const char* data, size_t size, FeedBufferPool& pool) {
  if (Inline(size)) {
    consumer_(data, size);
    return true;
  }
  // size must not exceed the pool's capacity.
  std::shared_ptr<FeedBuffer> copy = pool.Get();
  std::memcpy(copy->bytes.get(), data, size);
  copy->size = size;
  return Push(std::move(copy));
}

bool ByteFeed::Push(std::shared_ptr<const FeedBuffer> buffer) {
  if (Inline(buffer->size)) {
    consumer_(buffer->bytes.get(), buffer->size);
    return true;
  }
  std::unique_lock lock(mu_);
  // After a failure nobody takes from the queue, so failed_ must end the wait too.
  room_.wait(lock, [&] { return failed_ || queue_.size() < lag_; });
  if (failed_) return false;
  queue_.push_back(std::move(buffer));
  ready_.notify_one();
  return true;
}

void ByteFeed::Finish() {
  Close();
  if (thread_.joinable()) thread_.join();
  // The join makes reading error_ without the lock sound. The exchange keeps a second Finish from
  // throwing it again.
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

void ByteFeed::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  ready_.notify_one();
}

void ByteFeed::Run() {
  for (;;) {
    std::shared_ptr<const FeedBuffer> next;
    {
      std::unique_lock lock(mu_);
      ready_.wait(lock, [&] { return closed_ || !queue_.empty(); });
      // Closing alone does not end the loop: what is still queued is consumed first.
      if (queue_.empty()) return;
      next = std::move(queue_.front());
      queue_.pop_front();
      room_.notify_one();
    }
    try {
      // Runs without the lock, so Push can queue more meanwhile.
      consumer_(next->bytes.get(), next->size);
    } catch (...) {
      std::lock_guard lock(mu_);
      error_ = std::current_exception();
      failed_ = true;
      queue_.clear();
      room_.notify_all();
      return;
    }
  }
}
