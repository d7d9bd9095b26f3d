#pragma once
// Shows the console's controls: on a terminal a three-line block (status,
// file bar, total bar with the count and speed texts) redrawn in place at
// most ten times a second; otherwise plain lines: each new status text, and
// a progress line at most once a second. Message boxes go to stderr as
// "caption: text". Refresh and Finish run on the console's event-loop thread
// (the one that changes the controls); Message may come from any thread.
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

#include "console/ConsoleControls.h"

class TerminalView {
 public:
  struct Controls {
    const ConsoleLabel* status;
    const ConsoleLabel* count;
    const ConsoleLabel* speed;
    const ConsoleBar* file;
    const ConsoleBar* total;
  };
  // out: where progress goes (stdout); err: messages (stderr).
  TerminalView(Controls controls, std::FILE* out, std::FILE* err, bool terminal);

  // After the controls changed (on the event-loop thread). force: draw now
  // whatever the rate limit says.
  void Refresh(bool force = false);
  // A message box or exception display: "caption: text" (just the text when
  // the caption is empty) on err, keeping the progress block intact.
  void Message(const std::u16string& caption, const std::u16string& text);
  // The final state, drawn once; the block is left on screen.
  void Finish();

  // "[#####.....]  45%" for a bar of the given width.
  static std::string Bar(int64_t position, int64_t max, int width);

 private:
  void DrawBlock();   // caller holds mutex_
  void ClearBlock();  // caller holds mutex_
  void PlainLines(bool force);
  int Width() const;

  Controls c_;
  std::FILE* out_;
  std::FILE* err_;
  const bool terminal_;
  std::mutex mutex_;
  bool drawn_ = false;  // a block is on screen
  bool redrawSoon_ = false;
  bool finished_ = false;
  std::chrono::steady_clock::time_point last_{};
  std::u16string lastStatus_;
  std::string lastProgress_;
};
