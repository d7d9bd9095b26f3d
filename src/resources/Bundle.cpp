/*
 * Reads and writes the resources appended to an executable. FromFile and FromImage first use
 * BundleEnd to step over a certificate table, then hand the bytes to Parse, which checks magic and
 * footer and copies each index entry into one of three maps. Serialize walks the same maps and
 * writes the layout Parse expects, so the two must change together. Footer offsets count from the
 * start of the file, index offsets from the start of the payload; tailOffset turns a file offset
 * into a position in the bytes held in memory.
 */
#include "resources/Bundle.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>

#include "platform/Collation.h"
#include "platform/Error.h"
#include "platform/Process.h"
#include "platform/Utf.h"
#include "resources/ByteIo.h"

namespace {

constexpr char kMagic[8] = {'K', 'V', 'R', 'B', 'N', 'D', 'L', '1'};
constexpr size_t kFooterSize = 32;
constexpr uint32_t kFormatVersion = 1;
// These values are stored in the file as the kind byte, so renumbering them would make existing
// bundles unreadable.
enum Kind : uint8_t { kId = 1, kName = 2, kString = 3 };

[[noreturn]] void Corrupt(const std::filesystem::path& file, const std::string& why) {
  throw LauncherError("Corrupt resource bundle in " + file.string() + ": " + why);
}

// Asking for 32 bytes, not just the 8 of the magic, keeps tail.size() - kFooterSize in ReadFooter
// from wrapping.
bool HasMagic(std::span<const uint8_t> file) {
  return file.size() >= kFooterSize && std::memcmp(file.data() + file.size() - 8, kMagic, 8) == 0;
}

// byName_ is keyed by this form, so storing and looking up must both go through it; "Icon" and
// "ICON" are one key.
std::string FoldName(std::string_view name) { return Utf16ToUtf8(FoldCase(Utf8ToUtf16(name))); }

// Where a PE file's security data directory entry lies and what it says.
struct CertificateTable {
  uint64_t entryAt;  // file offset of the directory entry (8 bytes)
  uint64_t offset;   // the table's file offset
  uint64_t size;
};

// The Authenticode certificate table of a PE image, when there is one.
// read(offset, n) gives n bytes of the file, or fewer when it has fewer.
template <class Read>
std::optional<CertificateTable> FindCertificateTable(uint64_t fileSize, Read read) {
  const std::vector<uint8_t> dos = read(0, 64);
  if (dos.size() < 64 || dos[0] != 'M' || dos[1] != 'Z') return std::nullopt;
  // The DOS header keeps the PE header's file offset at 0x3C.
  const uint64_t pe = LoadU32(dos, 0x3C);
  // Enough for the 4-byte signature, the 20-byte COFF header and the optional header up to its
  // data directories in the longer of the two formats.
  const std::vector<uint8_t> nt = read(pe, 24 + 112);
  if (nt.size() < 24 + 112 || std::memcmp(nt.data(), "PE\0\0", 4) != 0) return std::nullopt;
  const uint16_t magic = LoadU16(nt, 24);
  size_t directories;  // within the optional header
  // 0x10b is PE32 and 0x20b is PE32+, whose wider fields push the directories from byte 96 to byte
  // 112. The number of directories stands in the 4 bytes before them.
  if (magic == 0x10b) directories = 96;
  else if (magic == 0x20b) directories = 112;
  else return std::nullopt;
  const uint32_t count = LoadU32(nt, 24 + directories - 4);
  constexpr uint32_t kSecurity = 4;
  if (count <= kSecurity) return std::nullopt;
  // For a PE32+ image with its PE header at 128 this is 128 + 24 + 112 + 8 * 4 = 296.
  const uint64_t entryAt = pe + 24 + directories + 8 * kSecurity;
  const std::vector<uint8_t> entry = read(entryAt, 8);
  if (entry.size() < 8) return std::nullopt;
  // Unlike the other directories, this one holds a plain file offset and not an address in the
  // loaded image, so it can be compared with the file size.
  CertificateTable t{entryAt, LoadU32(entry, 0), LoadU32(entry, 4)};
  // Only a table at the very end matters: it is what hides our footer.
  if (t.size == 0 || t.offset == 0 || t.offset > fileSize || fileSize - t.offset != t.size) return std::nullopt;
  return t;
}

// The end of the part of the file a bundle may occupy: the file's end, or
// where a certificate table begins. Signing appends the table after our
// footer, first padding the file with up to 7 zero bytes to a multiple of 8.
template <class Read>
uint64_t BundleEnd(uint64_t fileSize, Read read) {
  const auto table = FindCertificateTable(fileSize, read);
  if (!table) return fileSize;
  // 39 bytes hold a footer and the longest padding; a table nearer to the start of the file leaves
  // fewer to look at.
  const uint64_t from = table->offset >= kFooterSize + 7 ? table->offset - kFooterSize - 7 : 0;
  const std::vector<uint8_t> before = read(from, table->offset - from);
  // Tries each padding length in turn. With the footer ending at 1003 and the table at 1008, pad 5
  // finds five zeros with the magic before them and 1003 is returned. The magic ends in a nonzero
  // byte, so no more than one length can match.
  for (uint64_t pad = 0; pad <= 7 && pad + 8 <= before.size(); ++pad) {
    const size_t end = before.size() - pad;
    bool zeros = true;
    for (size_t k = end; k < before.size(); ++k) zeros = zeros && before[k] == 0;
    if (zeros && std::memcmp(before.data() + end - 8, kMagic, 8) == 0) return table->offset - pad;
  }
  // No footer lies before the table, so zero bytes found there count as part of the file.
  return table->offset;
}

// The reader holds a span, not a copy, so the image must stay in place while it is used. It gives
// the same short or empty results near the file's end as the reader in FromFile.
auto ImageReader(std::span<const uint8_t> file) {
  return [file](uint64_t offset, uint64_t n) {
    if (offset >= file.size()) return std::vector<uint8_t>();
    const auto part = file.subspan(offset, std::min<uint64_t>(n, file.size() - offset));
    return std::vector<uint8_t>(part.begin(), part.end());
  };
}

// A strict check, needed because Utf8ToUtf16 replaces bad bytes instead of refusing them and would
// let a damaged name or string through altered.
bool ValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<uint8_t>(s[i]);
    size_t n;
    uint32_t cp;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) { n = 1; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { n = 2; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { n = 3; cp = c & 0x07; }
    else return false;
    // The sequence needs n more bytes after the lead at i; a text that ends too early is refused
    // before they are read.
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      const auto cc = static_cast<uint8_t>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // The smallest code point that needs this many bytes. C0 80 decodes to 0, below 0x80, and is
    // refused as overlong; surrogates and values above 0x10FFFF fail too.
    const uint32_t minimum = n == 1 ? 0x80 : n == 2 ? 0x800 : 0x10000;
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

// Where the bundle's parts lie. Offsets in the footer are absolute within
// the file; `tail` holds the file from tailOffset to its end.
struct Footer {
  uint64_t payloadOffset;
  uint64_t indexOffset;
  uint32_t count;
};

// The caller must have seen HasMagic succeed on tail, which guarantees the 32 bytes read here.
Footer ReadFooter(std::span<const uint8_t> tail, uint64_t tailOffset, const std::filesystem::path& name) {
  const size_t footerAt = tail.size() - kFooterSize;
  Footer f{LoadU64(tail, footerAt), LoadU64(tail, footerAt + 8), LoadU32(tail, footerAt + 16)};
  const uint32_t version = LoadU32(tail, footerAt + 20);
  if (version != kFormatVersion) Corrupt(name, "unknown format version " + std::to_string(version));
  // The order matters: once payloadOffset >= tailOffset and indexOffset >= payloadOffset hold, the
  // last subtraction cannot wrap. With tailOffset 1000 and a tail of 150 bytes the footer is at
  // 118, so indexOffset may be at most 1118.
  if (f.payloadOffset < tailOffset || f.payloadOffset > f.indexOffset || f.indexOffset - tailOffset > footerAt)
    Corrupt(name, "the footer points outside the file (truncated?)");
  return f;
}

}  // namespace

// For a signed image without a bundle this is the length up to the certificate table, not the
// whole file.
uint64_t ExecutableLength(std::span<const uint8_t> file, const std::filesystem::path& fileName) {
  const auto bundlePart = file.first(BundleEnd(file.size(), ImageReader(file)));
  if (!HasMagic(bundlePart)) return bundlePart.size();
  return ReadFooter(bundlePart, 0, fileName).payloadOffset;
}

bool DropCertificateTable(std::vector<uint8_t>& image) {
  const auto table = FindCertificateTable(image.size(), ImageReader(image));
  if (!table) return false;
  // Must be computed before the directory entry is zeroed, since BundleEnd finds the table through
  // that entry. Padding is cut only when a bundle's footer stands before it.
  const uint64_t end = BundleEnd(image.size(), ImageReader(image));  // the signing's padding goes too
  std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(table->entryAt), 8, uint8_t{0});
  image.resize(static_cast<size_t>(end));
  return true;
}

// tail must reach exactly to the end of the footer and start at or before the payload. Data is
// copied into the maps, so the bundle does not depend on tail afterwards. Without the magic the
// result is empty but still knows its path.
ResourceBundle ResourceBundle::Parse(std::span<const uint8_t> tail, uint64_t tailOffset,
                                     const std::filesystem::path& fileName) {
  ResourceBundle bundle;
  bundle.path_ = fileName;
  if (!HasMagic(tail)) return bundle;
  const Footer f = ReadFooter(tail, tailOffset, fileName);
  const auto payload = tail.subspan(f.payloadOffset - tailOffset, f.indexOffset - f.payloadOffset);
  const auto index = tail.subspan(f.indexOffset - tailOffset, tail.size() - kFooterSize - (f.indexOffset - tailOffset));
  size_t pos = 0;
  auto need = [&](size_t n, uint32_t entry) {
    // pos never passes index.size(), so the subtraction cannot wrap; pos + n > size could overflow
    // for a large n.
    if (index.size() - pos < n) Corrupt(fileName, "index entry " + std::to_string(entry) + " is cut short");
  };
  // The count is not checked beforehand: each entry takes at least one byte, so a count that is
  // too high ends in the error from need once the index runs out.
  for (uint32_t e = 0; e < f.count; ++e) {
    need(1, e);
    const uint8_t kind = index[pos++];
    int32_t id = 0;
    std::string name;
    if (kind == kId || kind == kString) {
      need(4, e);
      id = LoadI32(index, pos);
      pos += 4;
    } else if (kind == kName) {
      need(2, e);
      const uint16_t length = LoadU16(index, pos);
      pos += 2;
      need(length, e);
      name.assign(reinterpret_cast<const char*>(index.data() + pos), length);
      pos += length;
      if (!ValidUtf8(name)) Corrupt(fileName, "index entry " + std::to_string(e) + " has a name that is not UTF-8");
    } else {
      Corrupt(fileName, "index entry " + std::to_string(e) + " has unknown kind " + std::to_string(kind));
    }
    need(16, e);
    const uint64_t offset = LoadU64(index, pos);
    const uint64_t size = LoadU64(index, pos + 8);
    pos += 16;
    // Compared in two steps because offset + size could overflow 64 bits and look small.
    if (offset > payload.size() || size > payload.size() - offset)
      Corrupt(fileName, "index entry " + std::to_string(e) + " points outside the payload");
    const auto bytes = payload.subspan(offset, size);

    bool fresh;
    if (kind == kId) {
      fresh = bundle.byId_.emplace(id, std::vector<uint8_t>(bytes.begin(), bytes.end())).second;
    } else if (kind == kName) {
      // The folded form is the key, while the name as written is kept for Names and Serialize.
      std::string key = FoldName(name);
      fresh = bundle.byName_.emplace(std::move(key), Named{name, {bytes.begin(), bytes.end()}}).second;
    } else {
      const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      if (!ValidUtf8(text)) Corrupt(fileName, "string " + std::to_string(id) + " is not UTF-8");
      fresh = bundle.strings_.emplace(id, Utf8ToUtf16(text)).second;
    }
    // emplace leaves the first entry in place and reports the clash. Names that differ only in
    // case clash as well, whereas Put would replace the earlier one.
    if (!fresh) Corrupt(fileName, "index entry " + std::to_string(e) + " repeats a key");
  }
  if (pos != index.size()) Corrupt(fileName, "the index has bytes after its last entry");
  return bundle;
}

// The span starts at the beginning of the file, hence tailOffset 0.
ResourceBundle ResourceBundle::FromImage(std::span<const uint8_t> file, const std::filesystem::path& fileName) {
  return Parse(file.first(BundleEnd(file.size(), ImageReader(file))), 0, fileName);
}

// Reads in two steps: the 32-byte footer tells where the payload starts, then everything from
// there to the bundle's end is loaded and parsed.
ResourceBundle ResourceBundle::FromFile(const std::filesystem::path& exe) {
  std::ifstream in(exe, std::ios::binary);
  if (!in) throw LauncherError("Cannot open " + exe.string() + " to read its resources");
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  if (end < 0) throw LauncherError("Cannot read " + exe.string());
  auto read = [&](uint64_t offset, uint64_t n) {
    std::vector<uint8_t> bytes;
    if (offset >= static_cast<uint64_t>(end)) return bytes;
    bytes.resize(static_cast<size_t>(std::min<uint64_t>(n, static_cast<uint64_t>(end) - offset)));
    // Clears any state left by an earlier read, as a stream in a failed state would refuse the
    // read that follows.
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
      throw LauncherError("Cannot read " + exe.string());
    return bytes;
  };
  // A signed launcher: the bundle lies before the certificate table.
  const uint64_t size = BundleEnd(static_cast<uint64_t>(end), read);
  // Checked before size - kFooterSize is used as a position; the empty span makes Parse return an
  // empty bundle with its path set.
  if (size < kFooterSize) return Parse({}, 0, exe);

  // Only the bundle part is read; the executable part can be large.
  std::vector<uint8_t> footer(kFooterSize);
  in.seekg(static_cast<std::streamoff>(size - kFooterSize));
  if (!in.read(reinterpret_cast<char*>(footer.data()), kFooterSize)) throw LauncherError("Cannot read " + exe.string());
  if (!HasMagic(footer)) return Parse({}, 0, exe);
  const uint64_t start = LoadU64(footer, 0);
  // ReadFooter checks the offsets only after the tail is loaded, so start is bounded here first;
  // otherwise size - start could wrap into a huge allocation.
  if (start > size - kFooterSize) Corrupt(exe, "the footer points outside the file (truncated?)");
  std::vector<uint8_t> tail(static_cast<size_t>(size - start));
  in.seekg(static_cast<std::streamoff>(start));
  if (!in.read(reinterpret_cast<char*>(tail.data()), static_cast<std::streamsize>(tail.size())))
    throw LauncherError("Cannot read " + exe.string());
  return Parse(tail, start, exe);
}

const ResourceBundle& ResourceBundle::Running() {
  // The initialisation of a local static is tried again when it throws, so a failed read is
  // repeated at the next call; after a success the file is not read again.
  static const ResourceBundle bundle = [] {
    const auto exe = ExecutablePath();
    if (exe.empty()) throw LauncherError("Cannot find the running executable (/proc/self/exe)");
    return FromFile(exe);
  }();
  return bundle;
}

// The pointer leads into the map: it stays valid when other keys are put, and a Put with the same
// id changes the data behind it.
const std::vector<uint8_t>* ResourceBundle::Find(int32_t id) const {
  const auto it = byId_.find(id);
  return it == byId_.end() ? nullptr : &it->second;
}

const std::vector<uint8_t>* ResourceBundle::Find(std::string_view name) const {
  const auto it = byName_.find(FoldName(name));
  return it == byName_.end() ? nullptr : &it->second.data;
}

std::optional<std::u16string> ResourceBundle::String(int32_t id) const {
  const auto it = strings_.find(id);
  if (it == strings_.end()) return std::nullopt;
  return it->second;
}

void ResourceBundle::Put(int32_t id, std::vector<uint8_t> data) { byId_[id] = std::move(data); }

void ResourceBundle::Put(std::string_view name, std::vector<uint8_t> data) {
  // The index stores a name's length in 16 bits, and Parse refuses names that are not UTF-8, so
  // neither may get in here.
  if (name.empty() || name.size() > std::numeric_limits<uint16_t>::max() || !ValidUtf8(name))
    throw LauncherError("Invalid resource name \"" + std::string(name) + "\"");
  byName_[FoldName(name)] = Named{std::string(name), std::move(data)};
}

void ResourceBundle::PutString(int32_t id, std::u16string text) { strings_[id] = std::move(text); }

// Names come as written, but in the order of their folded keys; the data pointers are good only
// while the bundle keeps those entries.
std::vector<std::pair<std::string, const std::vector<uint8_t>*>> ResourceBundle::Names() const {
  std::vector<std::pair<std::string, const std::vector<uint8_t>*>> out;
  for (const auto& [key, named] : byName_) out.emplace_back(named.name, &named.data);
  return out;
}

// With payloadOffset 1000 and one 5-byte resource under an integer id, the payload fills 1000 to
// 1004, the index entry 21 bytes (1 + 4 + 16) from 1005, and the footer 32 bytes from 1026.
std::vector<uint8_t> ResourceBundle::Serialize(uint64_t payloadOffset) const {
  std::vector<uint8_t> payload, index;
  auto addData = [&](std::span<const uint8_t> data) {
    // The payload's size before the data is appended is the data's offset, so the append comes
    // last. The key must already be in the index, as Parse reads it first.
    AppendLE(index, payload.size(), 8);
    AppendLE(index, data.size(), 8);
    AppendBytes(payload, data);
  };
  for (const auto& [id, data] : byId_) {
    index.push_back(kId);
    AppendLE(index, static_cast<uint32_t>(id), 4);
    addData(data);
  }
  for (const auto& [key, named] : byName_) {
    index.push_back(kName);
    AppendLE(index, named.name.size(), 2);
    AppendBytes(index, std::span(reinterpret_cast<const uint8_t*>(named.name.data()), named.name.size()));
    addData(named.data);
  }
  for (const auto& [id, text] : strings_) {
    index.push_back(kString);
    AppendLE(index, static_cast<uint32_t>(id), 4);
    const std::string utf8 = Utf16ToUtf8(text);
    addData(std::span(reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size()));
  }
  const uint64_t count = byId_.size() + byName_.size() + strings_.size();
  std::vector<uint8_t> out = std::move(payload);
  const uint64_t indexOffset = payloadOffset + out.size();
  AppendBytes(out, index);
  // Field order and widths must match ReadFooter: 8 + 8 + 4 + 4 + 8 bytes make kFooterSize.
  AppendLE(out, payloadOffset, 8);
  AppendLE(out, indexOffset, 8);
  AppendLE(out, count, 4);
  AppendLE(out, kFormatVersion, 4);
  AppendBytes(out, std::span(reinterpret_cast<const uint8_t*>(kMagic), 8));
  return out;
}
