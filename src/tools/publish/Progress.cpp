/*
 * Shows progress from a thread of its own, which wakes at a fixed interval and formats the
 * counters the workers raise. The destructor stops that thread before it writes the closing line.
 */
#include "Progress.h"

#include <algorithm>

#include "platform/Terminal.h"

namespace {

std::string Amount(double bytes) {
  char buf[32];
  if (bytes >= double(1ull << 30))
    std::snprintf(buf, sizeof buf, "%.2f GiB", bytes / double(1ull << 30));
  else if (bytes >= double(1ull << 20))
    std::snprintf(buf, sizeof buf, "%.1f MiB", bytes / double(1ull << 20));
  else
    std::snprintf(buf, sizeof buf, "%.0f KiB", bytes / 1024.0);
  return buf;
}

}  // namespace

Progress::Progress(size_t files, uint64_t bytes, std::FILE* out)
    : files_(files), bytes_(bytes), out_(out), terminal_(IsTerminal(out)),
      thread_([this](std::stop_token stop) { Report(stop); }) {}

Progress::~Progress() {
  // Joining first leaves one writer for the last line and keeps Report from using members being
  // destroyed.
  thread_.request_stop();
  thread_.join();
  if (terminal_) {
    std::fprintf(out_, "\r%s\x1b[K\n", Line().c_str());
    std::fflush(out_);
  }
}

std::string Progress::Line() const {
  // A file that grew since the scan can push the count past the total; unclamped, bytes_ - done
  // would wrap around.
  const uint64_t done = std::min(bytesDone_.load(), bytes_);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const double rate = seconds > 0 ? double(done) / seconds : 0.0;
  std::string left = "time left unknown";
  if (done == bytes_) {
    left = "done";
  } else if (rate > 0) {
    // With 300 MiB left at 4 MiB/s, s is 75 and the text "0:01:15 left".
    const auto s = static_cast<unsigned long long>(double(bytes_ - done) / rate + 0.5);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%llu:%02llu:%02llu left", s / 3600, s / 60 % 60, s % 60);
    left = buf;
  }
  char head[64];
  std::snprintf(head, sizeof head, "publish: %zu/%zu files, ", std::min(filesDone_.load(), files_), files_);
  return head + Amount(double(done)) + " of " + Amount(double(bytes_)) + ", " + Amount(rate) + "/s, " + left;
}

void Progress::Report(std::stop_token stop) {
  const auto every = terminal_ ? std::chrono::milliseconds(200) : std::chrono::milliseconds(5000);
  std::unique_lock lock(mutex_);
  for (;;) {
    // The predicate is always false, so only the timeout or a stop request ends the wait; a stop
    // ends it at once, without sitting out the interval.
    wake_.wait_for(lock, stop, every, [] { return false; });
    if (stop.stop_requested()) return;
    if (terminal_)
      std::fprintf(out_, "\r%s\x1b[K", Line().c_str());
    else
      std::fprintf(out_, "%s\n", Line().c_str());
    std::fflush(out_);
  }
}
