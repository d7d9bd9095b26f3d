// The list's reference to its chunk index, and the chunk path's count text.
#include <gtest/gtest.h>

#include <string>

#include "platform/Utf.h"
#include "update/ChunkDownload.h"
#include "manifest/ChunkIndexRef.h"

namespace {

// 64 digits, the length of a SHA-256 in hexadecimal; the first 32 also serve as the MD5 of the
// sample file entry.
const std::string kHex = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Puts the attributes on the root of a small list with one file. They are joined straight onto
// "<files", so a non-empty string must begin with a space.
std::optional<IndexRef> Read(const std::string& rootAttributes, std::string& problem) {
  const std::string xml = "<?xml version=\"1.0\"?>\n<files" + rootAttributes + ">\n<file path=\"a\" hash=\"" +
                          kHex.substr(0, 32) + "\" size=\"1\" timestamp=\"1\"/>\n</files>\n";
  return ReadIndexRef(std::span(reinterpret_cast<const uint8_t*>(xml.data()), xml.size()), problem);
}

TEST(ChunkIndexRef, TakenOnlyInTheStoresOwnForm) {
  // The index file is named after its own digest, so the same digits appear in the path and in
  // indexsha256.
  const std::string good = " index=\"store/index/" + kHex + ".idx\" indexsize=\"900\" indexsha256=\"" + kHex + "\"";
  struct Row {
    std::string attributes;
    bool taken;
    const char* problem;  // part of the problem text; "" for none
  };
  // The rows with a problem text cover a missing attribute, capital digits, a path outside the
  // store, a name that differs from the digest, and bad sizes. 67108865 is 64 MiB plus one byte.
  const std::vector<Row> rows = {
      {good, true, ""},
      {"", false, ""},  // no store: no problem either
      {" version=\"3\"", false, ""},
      {" index=\"store/index/" + kHex + ".idx\" indexsize=\"900\"", false, "all of"},
      {" index=\"store/index/" + kHex + ".idx\" indexsize=\"900\" indexsha256=\"" + std::string(64, 'A') + "\"", false,
       "hexadecimal"},
      {" index=\"../store/index/" + kHex + ".idx\" indexsize=\"900\" indexsha256=\"" + kHex + "\"", false,
       "not the store's name"},
      {" index=\"store/index/" + std::string(64, 'f') + ".idx\" indexsize=\"900\" indexsha256=\"" + kHex + "\"", false,
       "not the store's name"},
      {" index=\"store/index/" + kHex + ".idx\" indexsize=\"0\" indexsha256=\"" + kHex + "\"", false, "size 0"},
      {" index=\"store/index/" + kHex + ".idx\" indexsize=\"67108865\" indexsha256=\"" + kHex + "\"", false, "size"},
      {" index=\"store/index/" + kHex + ".idx\" indexsize=\"9x\" indexsha256=\"" + kHex + "\"", false, "size 9x"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.attributes);
    std::string problem;
    const auto ref = Read(row.attributes, problem);
    EXPECT_EQ(ref.has_value(), row.taken);
    if (ref) {
      EXPECT_EQ(ref->path, "store/index/" + kHex + ".idx");
      EXPECT_EQ(ref->size, 900u);
      // The first and last bytes show that the digits are decoded in the order they are written.
      EXPECT_EQ(ref->sha256[0], 0x01);
      EXPECT_EQ(ref->sha256[31], 0xef);
    }
    if (std::string(row.problem).empty()) {
      EXPECT_EQ(problem, "");
    } else {
      EXPECT_NE(problem.find(row.problem), std::string::npos) << problem;
    }
  }
}

TEST(ChunkCountText, BytesToFetchAndWhatWasAlreadyHere) {
  struct Row {
    uint64_t fetched, toFetch, reused;
    const char* text;
  };
  // 120 of 130 is 92.3%, shown as 92%. The part about what is already here is left out when
  // nothing was reused, and nothing to fetch counts as 100%.
  for (const Row& r : {Row{120000000, 130000000, 3900000000, "120 MB of 130 MB (92%), 3.9 GB already here"},
                       Row{0, 2500000000, 0, "0 MB of 2.5 GB (0%)"},
                       Row{0, 0, 700000000, "0 MB of 0 MB (100%), 700 MB already here"}}) {
    EXPECT_EQ(Utf16ToUtf8(ChunkCountText(r.fetched, r.toFetch, r.reused)), r.text);
  }
}

}  // namespace
