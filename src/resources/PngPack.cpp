/*
 * Reads and writes the image pack. Loading undoes the XOR, checks the digest, then walks the entry
 * table backwards from its end; the members are filled after the last check has passed.
 * BuildPngPack produces the layout this walk relies on: images first, the table behind them, and
 * the first image at offset 0, so that its entry ends the walk.
 */
#include "resources/PngPack.h"

#include <cstring>
#include <limits>
#include <memory>

#include "platform/Digest.h"
#include "platform/Error.h"
#include "resources/Bundle.h"
#include "resources/ByteIo.h"

namespace {

constexpr size_t kTrailer = 20;
constexpr size_t kEntry = 12;

}  // namespace

std::array<uint8_t, 20> Sha1(std::span<const uint8_t> data) {
  Digest sha1(DigestKind::Sha1);
  std::array<uint8_t, 20> digest{};
  if (!sha1.Init() || !sha1.Update(data.data(), data.size()) || !sha1.Final(digest))
    throw AssertionFailure("Pngpack", "SHA-1 digest");
  return digest;
}

bool TPngPack::LoadFromResource(const ResourceBundle& bundle, int32_t id) {
  if (id == 0) return true;
  const std::vector<uint8_t>* stored = bundle.Find(id);
  if (stored == nullptr) {
    content_.clear();
    index_.clear();
    return false;
  }
  return LoadFromBytes(*stored);
}

bool TPngPack::LoadFromBytes(std::span<const uint8_t> stored) {
  // Clearing before the first check means that each early return leaves the pack empty, not
  // holding the previous images.
  content_.clear();
  index_.clear();
  if (stored.size() < kTrailer) return false;
  const auto trailer = stored.last(kTrailer);
  std::vector<uint8_t> content(stored.begin(), stored.end() - kTrailer);
  // The XOR key is the digest of the plain content, so the content must be unscrambled before the
  // digest can be compared.
  for (size_t i = 0; i < content.size(); ++i) content[i] ^= trailer[i % kTrailer];
  const auto digest = Sha1(content);
  if (std::memcmp(digest.data(), trailer.data(), kTrailer) != 0) return false;

  // A pack that passes the digest can still be malformed; refuse it the same
  // way rather than walk outside the content. The walk stops at the first
  // entry (from the end) with Offset 0; images lie before that entry.
  if (content.size() < kEntry || content.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    return false;
  std::vector<TEntry> index;
  size_t pos = content.size() - kEntry;
  while (true) {
    const TEntry e{LoadI32(content, pos), LoadI32(content, pos + 4), LoadI32(content, pos + 8)};
    index.push_back(e);
    // No entry count is stored; offset 0 marks the table's first entry. Images of 100 and 50 bytes
    // give 174 bytes of content with entries at 150 and 162: the walk reads 162, then 150, and
    // stops with pos at 150, the table's start.
    if (e.Offset == 0) break;
    // With less than one entry left in front, the subtraction below would wrap the unsigned pos.
    if (pos < kEntry) return false;
    pos -= kEntry;
  }
  // pos now marks where the table starts, so an image offset at or beyond it would point into the
  // table or past the end.
  for (const TEntry& e : index)
    if (e.Offset < 0 || static_cast<size_t>(e.Offset) >= pos) return false;

  content_ = std::move(content);
  index_ = std::move(index);
  return true;
}

std::span<const uint8_t> TPngPack::GetImage(int32_t number) const {
  for (const TEntry& e : index_)
    if (e.Number == number) return std::span(content_).subspan(static_cast<size_t>(e.Offset));
  throw LauncherError("No such image!");
}

std::vector<uint8_t> BuildPngPack(const std::vector<std::pair<int32_t, std::vector<uint8_t>>>& images) {
  if (images.empty()) throw LauncherError("An image pack needs at least one image");
  std::vector<uint8_t> content, table;
  for (const auto& [number, png] : images) {
    if (png.empty()) throw LauncherError("Image " + std::to_string(number) + " is empty");
    AppendLE(table, static_cast<uint32_t>(number), 4);
    AppendLE(table, 0, 4);
    // The offset is taken before the image is appended, which gives the first image the 0 that
    // ends the reader's walk.
    AppendLE(table, content.size(), 4);
    AppendBytes(content, png);
    // Checked after each image, so the offset written for the next one fits the signed 32-bit
    // field.
    if (content.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()) / 2)
      throw LauncherError("The image pack would be larger than 1 GiB");
  }
  AppendBytes(content, table);
  // The digest must cover the plain content with its table, so it is computed before the XOR.
  const auto digest = Sha1(content);
  for (size_t i = 0; i < content.size(); ++i) content[i] ^= digest[i % kTrailer];
  AppendBytes(content, digest);
  return content;
}

size_t PngStreamLength(std::span<const uint8_t> data) {
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (data.size() < 8 || std::memcmp(data.data(), kSignature, 8) != 0) return 0;
  size_t pos = 8;
  // A chunk takes 12 bytes besides its data: length, type and checksum. The checksum is not
  // compared here.
  while (data.size() - pos >= 12) {
    const uint64_t length = (uint64_t{data[pos]} << 24) | (uint64_t{data[pos + 1]} << 16) |
                            (uint64_t{data[pos + 2]} << 8) | data[pos + 3];
    // Comparing with the bytes left keeps pos within data, so the subtraction in the loop
    // condition cannot wrap. A 13-byte header chunk at 8 moves pos to 33.
    if (length > data.size() - pos - 12) return 0;
    const bool end = std::memcmp(data.data() + pos + 4, "IEND", 4) == 0;
    pos += 12 + static_cast<size_t>(length);
    if (end) return pos;
  }
  return 0;
}
