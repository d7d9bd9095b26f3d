#pragma once
// How far a publish run has got: files and bytes read, rate and time left.
// On a terminal one line is rewritten in place a few times a second and
// left complete at the end; elsewhere (a log, a pipe) a plain line comes
// every few seconds and no carriage return ever does.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

class Progress {
 public:
  // Starts reporting on out about files files of bytes bytes in all.
  Progress(size_t files, uint64_t bytes, std::FILE* out);
  ~Progress();  // stops; on a terminal, the last line shows the whole count
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Counters for the workers; safe from any thread.
  std::atomic<uint64_t>& BytesRead() { return bytesDone_; }
  void FileDone() { ++filesDone_; }

 private:
  void Report(std::stop_token stop);
  std::string Line() const;

  const size_t files_;
  const uint64_t bytes_;
  std::FILE* const out_;
  const bool terminal_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::atomic<size_t> filesDone_{0};
  std::atomic<uint64_t> bytesDone_{0};
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::jthread thread_;  // last: starts once everything above exists
};
