#pragma once
// The worker's values waiting to be shown, each with its own dirty flag, so
// that a refresh repaints only what changed since the last one.
#include <cstdint>
#include <optional>
#include <string>

class ITaskbar;
struct DownloadSettings;

class PendingDisplay {
 public:
  PendingDisplay& FilePosition(int64_t v) { filePos_ = v; dFilePos_ = true; return *this; }
  PendingDisplay& FileMax(int64_t v) { fileMax_ = v; dFileMax_ = true; return *this; }
  PendingDisplay& TotalPosition(int64_t v) { totalPos_ = v; dTotalPos_ = true; return *this; }
  PendingDisplay& TotalMax(int64_t v) { totalMax_ = v; dTotalMax_ = true; return *this; }
  PendingDisplay& Status(std::u16string v) { status_ = std::move(v); statusTag_.reset(); dStatus_ = true; return *this; }
  // The status line as StatusTexts entry `tag` (tag > 0), or entry -tag
  // composed with the variable part (tag < 0). The tag and its caption reach
  // the label together on the window's thread, from the language on show
  // there, so a language switch never sees one without the other.
  PendingDisplay& StatusLine(int tag, std::u16string variablePart = {}) {
    statusTag_ = tag;
    status_ = std::move(variablePart);
    dStatus_ = true;
    return *this;
  }
  PendingDisplay& Count(std::u16string v) { count_ = std::move(v); dCount_ = true; return *this; }
  PendingDisplay& Speed(std::u16string v) { speed_ = std::move(v); dSpeed_ = true; return *this; }

  // On the window's thread: applies the flagged values in the order file
  // position, file maximum, total position (then the taskbar, from the bar's
  // own values), total maximum, status, count, speed; clears each flag.
  void Apply(const DownloadSettings& target, ITaskbar* taskbar);

 private:
  int64_t filePos_ = 0, fileMax_ = 0, totalPos_ = 0, totalMax_ = 0;
  std::u16string status_, count_, speed_;
  std::optional<int> statusTag_;
  bool dFilePos_ = false, dFileMax_ = false, dTotalPos_ = false, dTotalMax_ = false;
  bool dStatus_ = false, dCount_ = false, dSpeed_ = false;
};
