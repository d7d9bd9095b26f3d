#include "manifest/File.h"

#include <bit>
#include <optional>

#include "platform/Error.h"
#include "platform/FrontEnd.h"
#include "platform/Utf.h"

namespace {

constexpr size_t kMaxUtf16Units = 8191;  // one short of an 8192-unit buffer with its terminator
constexpr size_t kMaxUtf8Bytes = 4095;   // one short of a 4096-byte buffer with its terminator

std::optional<uint8_t> HexValue(char c) {
  if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  return std::nullopt;
}

[[noreturn]] void InvalidHash(std::string_view text) { throw LauncherError("Invalid hash: " + std::string(text)); }

// Both decoders share the digit rules; they differ only in how much text they accept.
std::array<uint8_t, 16> DecodeHash(std::string_view text) {
  std::array<uint8_t, 16> out{};
  if (text.size() < 32) InvalidHash(text);
  for (size_t k = 0; k < 16; ++k) {
    auto hi = HexValue(text[2 * k]);
    if (!hi) InvalidHash(text);
    auto lo = HexValue(text[2 * k + 1]);
    if (!lo) InvalidHash(text);
    out[k] = static_cast<uint8_t>(*hi << 4 | *lo);
  }
  return out;
}

void TooLong(IWindowThread* ui, const std::u16string& quoted) {
  if (ui) ui->MessageBox(u"Too long: \"" + quoted + u"\"", u"Warning", MsgIcon::Warning);
}

}  // namespace

File::File(bool critical, bool once, std::u16string path, std::string_view hashText, int64_t size,
           uint64_t timestampBits)
    : critical(critical),
      once(once),
      path(std::move(path)),
      hash(DecodeHash(hashText)),
      size(size),
      timestamp(std::bit_cast<double>(timestampBits)) {}

void ParseHash(File& file, std::string_view hashText) {
  if (hashText.size() != 32) InvalidHash(hashText);
  file.hash = DecodeHash(hashText);
}

std::u16string FromUtf8(std::string_view utf8, IWindowThread* ui) {
  std::u16string text = Utf8ToUtf16(utf8);
  if (text.size() >= kMaxUtf16Units) {
    TooLong(ui, text);
    size_t cut = kMaxUtf16Units;
    // Never keep a high surrogate without its low half.
    if (text.size() > cut && text[cut - 1] >= 0xD800 && text[cut - 1] <= 0xDBFF) --cut;
    text.resize(std::min(text.size(), cut));
  }
  return text;
}

std::string ToUtf8(std::u16string_view text, IWindowThread* ui) {
  std::string out = Utf16ToUtf8(text);
  if (out.size() >= kMaxUtf8Bytes) {
    TooLong(ui, std::u16string(text));
    if (out.size() > kMaxUtf8Bytes) {
      size_t cut = kMaxUtf8Bytes;
      // Back off to the start of the character that the limit would split.
      while (cut > 0 && (static_cast<uint8_t>(out[cut]) & 0xC0) == 0x80) --cut;
      out.resize(cut);
    }
  }
  return out;
}
