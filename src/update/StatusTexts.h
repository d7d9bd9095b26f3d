#pragma once
// The localised texts of the interface language on show. The window rebuilds
// the table on a language switch while a worker may be reading it, so every
// access takes the lock and readers get a copy.
#include <mutex>
#include <string>
#include <vector>

class StatusTextTable {
 public:
  StatusTextTable() = default;
  explicit StatusTextTable(std::vector<std::u16string> texts) : texts_(std::move(texts)) {}

  // Entry i. An index past the end raises the platform's list error (a
  // deployment whose language block is short ends the run with it).
  std::u16string operator[](size_t i) const {
    std::lock_guard lock(mutex_);
    if (i >= texts_.size()) ThrowIndexError(i);
    return texts_[i];
  }
  size_t size() const {
    std::lock_guard lock(mutex_);
    return texts_.size();
  }
  void Replace(std::vector<std::u16string> texts) {
    std::lock_guard lock(mutex_);
    texts_ = std::move(texts);
  }
  // Runs f while no reader can see a half-switched language: the language
  // switch composes the status line inside it.
  template <class F>
  void Update(F&& f) {
    std::lock_guard lock(mutex_);
    f(texts_);
  }

 private:
  [[noreturn]] static void ThrowIndexError(size_t i);

  mutable std::mutex mutex_;
  std::vector<std::u16string> texts_;
};

// The status line for an entry and its variable part (a file path): the
// entry with its first "%s" replaced by the part, or the entry followed by
// it. The worker and the language switch both compose it so.
std::u16string ComposeStatus(const std::u16string& entry, const std::u16string& variablePart);

// The English texts of the string table, for front ends without a bundle and
// for tests.
std::vector<std::u16string> EnglishStatusTexts();
