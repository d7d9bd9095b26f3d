/*
 * Shows the controls' state either as a three-line block redrawn in place on a terminal, or as
 * plain lines appended to other output. Refresh limits how often that happens, Message puts a text
 * on the error stream between redraws, and Finish draws the last state and ends further refreshes.
 * These three take the mutex; the drawing helpers rely on their caller holding it. The drawn_ flag
 * records whether the cursor stands at the end of a block, which decides if a draw must first move
 * up.
 */
#include "console/TerminalView.h"

#include <algorithm>

#include "platform/Terminal.h"
#include "platform/Utf.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTerminalInterval = std::chrono::milliseconds(100);
constexpr auto kPlainInterval = std::chrono::seconds(1);

// Cuts UTF-8 text to at most width code points.
std::string Fit(const std::string& s, int width) {
  int points = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted. For "aéb" (four bytes)
    // and width 2, the "b" at index 3 is the third point, so the first three bytes are kept and
    // "é" stays whole.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && ++points > width) return s.substr(0, i);
  }
  return s;
}

// Line breaks in a status text would break the block apart.
std::string Printable(const std::u16string& text);

std::string OneLine(const std::u16string& text) {
  std::string s = Printable(text);
  std::replace(s.begin(), s.end(), '\n', ' ');
  std::replace(s.begin(), s.end(), '\t', ' ');
  return s;
}

// A server's answer can end up in a message: control characters must not
// reach the terminal as themselves (escape sequences).
std::string Printable(const std::u16string& text) {
  std::u16string out;
  char hex[8];
  for (char16_t c : text) {
    // Covers C0, DEL and the C1 range, where 0x9b alone can start an escape sequence. ESC becomes
    // the four visible characters \x1b, which fit the buffer with their terminator.
    if ((c < 0x20 && c != u'\n' && c != u'\t') || (c >= 0x7f && c <= 0x9f)) {
      std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned>(c));
      for (const char* p = hex; *p; ++p) out += static_cast<char16_t>(*p);
    } else {
      out += c;
    }
  }
  return Utf16ToUtf8(out);
}

}  // namespace

TerminalView::TerminalView(Controls controls, std::FILE* out, std::FILE* err, bool terminal)
    : c_(controls), out_(out), err_(err), terminal_(terminal) {}

std::string TerminalView::Bar(int64_t position, int64_t max, int width) {
  // Position 30 of 90 gives 33 percent, and at width 26 that fills 33 * 26 / 100 = 8 cells. A max
  // of 0 or less shows an empty bar instead of dividing by it.
  int64_t percent = max > 0 ? std::clamp<int64_t>(position, 0, max) * 100 / max : 0;
  const int filled = static_cast<int>(percent * width / 100);
  std::string s = "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(width - filled), '.') + "]";
  char pct[16];
  std::snprintf(pct, sizeof pct, " %3d%%", static_cast<int>(percent));
  return s + pct;
}

int TerminalView::Width() const {
  const int columns = TerminalColumns(out_);
  return columns > 20 ? columns : 80;
}

void TerminalView::ClearBlock() {
  if (!drawn_) return;
  // The cursor rests on the third line of the block, so two lines up is its first.
  std::fputs("\r\x1b[2A\x1b[J", out_);  // up to the block's first line, erase to the end
  drawn_ = false;
}

void TerminalView::DrawBlock() {
  // The last column stays free so that no line wraps; a wrapped line would make the block taller
  // than the two-line move expects. With 80 columns the width is 79 and the bar 26.
  const int width = Width() - 1;
  const int barWidth = std::clamp(width / 3, 10, 40);
  std::string total = "Total " + Bar(c_.total->Position(), c_.total->Max(), barWidth);
  if (c_.count->Visible() && !c_.count->Caption().empty()) total += "  " + Utf16ToUtf8(c_.count->Caption());
  if (c_.speed->Visible() && !c_.speed->Caption().empty()) total += "  " + Utf16ToUtf8(c_.speed->Caption());
  const std::string file = "File  " + Bar(c_.file->Position(), c_.file->Max(), barWidth);
  if (drawn_) std::fputs("\r\x1b[2A", out_);
  // Each line erases its own tail, which removes what a longer earlier text left there. No line
  // break follows the third line, so the cursor stays inside the block.
  std::fprintf(out_, "\r%s\x1b[K\n%s\x1b[K\n%s\x1b[K", Fit(OneLine(c_.status->Caption()), width).c_str(),
               Fit(file, width).c_str(), Fit(total, width).c_str());
  std::fflush(out_);
  drawn_ = true;
}

void TerminalView::PlainLines(bool force) {
  const std::u16string status = c_.status->Caption();
  if (!status.empty() && status != lastStatus_) {
    std::fprintf(out_, "%s\n", OneLine(status).c_str());
    lastStatus_ = status;
  }
  const auto now = Clock::now();
  // Status changes above are printed at once; only progress waits out the interval. The clock
  // restarts when a progress line is printed, not on each call.
  if (!force && now - last_ < kPlainInterval) return;
  std::string progress;
  if (c_.count->Visible() && !c_.count->Caption().empty()) progress = Utf16ToUtf8(c_.count->Caption());
  if (c_.speed->Visible() && !c_.speed->Caption().empty()) progress += "  " + Utf16ToUtf8(c_.speed->Caption());
  if (!progress.empty() && progress != lastProgress_) {
    std::fprintf(out_, "  %s\n", progress.c_str());
    lastProgress_ = progress;
    last_ = now;
  }
  std::fflush(out_);
}

void TerminalView::Refresh(bool force) {
  std::lock_guard lock(mutex_);
  if (finished_) return;
  if (!terminal_) return PlainLines(force);
  const auto now = Clock::now();
  // The first draw, a forced one and the one after a message skip the interval, so the block
  // returns promptly once a message has cleared it.
  if (!force && !redrawSoon_ && drawn_ && now - last_ < kTerminalInterval) return;
  redrawSoon_ = false;
  last_ = now;
  DrawBlock();
}

void TerminalView::Message(const std::u16string& caption, const std::u16string& text) {
  std::lock_guard lock(mutex_);
  if (terminal_) ClearBlock();
  // The two streams have separate buffers: the erase sequence must reach the terminal before the
  // message does, or it could wipe the message.
  std::fflush(out_);
  const std::string body = Printable(text);
  if (caption.empty())
    std::fprintf(err_, "%s\n", body.c_str());
  else
    std::fprintf(err_, "%s: %s\n", Printable(caption).c_str(), body.c_str());
  std::fflush(err_);
  // Controls are read only on the event loop's thread: redraw with its next refresh.
  redrawSoon_ = true;
}

void TerminalView::Finish() {
  std::lock_guard lock(mutex_);
  if (finished_) return;
  // Makes a second Finish do nothing and stops later refreshes from drawing below the final block.
  finished_ = true;
  if (!terminal_) return PlainLines(true);
  DrawBlock();
  std::fputc('\n', out_);
  std::fflush(out_);
  // The cursor has left the block, so a later Message must not move up and erase the final state.
  drawn_ = false;
}
