#pragma once
// Bytes handed, in order, to a consumer on a thread of its own: the digests
// of a large file cost as much as reading, compressing or writing it, and
// run beside that work instead of after each piece of it.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

// A buffer of a fixed capacity that several threads read once it is filled.
// Its bytes start on a page: a file may be written from it past the cache.
struct FeedBuffer {
  static constexpr size_t kAlignment = 4096;
  struct Free {
    void operator()(char* p) const { ::operator delete[](p, std::align_val_t{kAlignment}); }
  };
  explicit FeedBuffer(size_t capacity)
      : bytes(static_cast<char*>(::operator new[](capacity, std::align_val_t{kAlignment}))), capacity(capacity) {}
  std::unique_ptr<char[], Free> bytes;
  size_t size = 0;
  size_t capacity;
};

// Buffers handed back once every holder is done with them: fresh memory
// for every buffer costs page faults on the thread that fills them.
class FeedBufferPool {
 public:
  explicit FeedBufferPool(size_t capacity) : capacity_(capacity) {}
  FeedBufferPool(const FeedBufferPool&) = delete;
  FeedBufferPool& operator=(const FeedBufferPool&) = delete;
  // An empty buffer; the pool must outlive it.
  std::shared_ptr<FeedBuffer> Get();

 private:
  size_t capacity_;
  std::mutex mu_;
  std::vector<std::unique_ptr<FeedBuffer>> free_;
};

// The first `inlineBytes` go to the consumer on the caller's thread: a
// thread for a few megabytes costs more than it saves, so a feed of many
// small files never starts one.
class ByteFeed {
 public:
  using Consumer = std::function<void(const char* data, size_t size)>;
  // consumer runs on the feed's thread once it has started; at most `lag`
  // buffers wait for it.
  ByteFeed(Consumer consumer, size_t lag, uint64_t inlineBytes = 0);
  ~ByteFeed();
  ByteFeed(const ByteFeed&) = delete;
  ByteFeed& operator=(const ByteFeed&) = delete;

  // Queues the buffer, waiting while `lag` are queued; false once the
  // consumer has thrown on its thread (Finish rethrows it). Within the
  // inline bytes the consumer runs here and what it throws comes from here.
  bool Push(std::shared_ptr<const FeedBuffer> buffer);
  // The same for bytes the caller cannot hold on to: copied into a buffer
  // from pool once the feed has its thread.
  bool Push(const char* data, size_t size, FeedBufferPool& pool);
  // Waits until the consumer has taken everything; rethrows what it threw.
  void Finish();

 private:
  void Close();
  void Run();

  // Whether the bytes pushed so far stay within the inline bytes.
  bool Inline(size_t size);

  Consumer consumer_;
  size_t lag_;
  uint64_t inlineBytes_, pushed_ = 0;
  std::mutex mu_;
  std::condition_variable ready_, room_;
  std::deque<std::shared_ptr<const FeedBuffer>> queue_;
  bool closed_ = false, failed_ = false;
  std::exception_ptr error_;
  std::thread thread_;
};
