#include "platform/ByteFeed.h"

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
  return std::shared_ptr<FeedBuffer>(b.release(), [this](FeedBuffer* p) {
    std::unique_ptr<FeedBuffer> back(p);
    std::lock_guard lock(mu_);
    try {
      free_.push_back(std::move(back));
    } catch (...) {  // not kept: freed
    }
  });
}

ByteFeed::ByteFeed(Consumer consumer, size_t lag)
    : consumer_(std::move(consumer)), lag_(lag == 0 ? 1 : lag), thread_([this] { Run(); }) {}

ByteFeed::~ByteFeed() {
  Close();
  if (thread_.joinable()) thread_.join();
}

bool ByteFeed::Push(std::shared_ptr<const FeedBuffer> buffer) {
  std::unique_lock lock(mu_);
  room_.wait(lock, [&] { return failed_ || queue_.size() < lag_; });
  if (failed_) return false;
  queue_.push_back(std::move(buffer));
  ready_.notify_one();
  return true;
}

void ByteFeed::Finish() {
  Close();
  if (thread_.joinable()) thread_.join();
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
      if (queue_.empty()) return;
      next = std::move(queue_.front());
      queue_.pop_front();
      room_.notify_one();
    }
    try {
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
