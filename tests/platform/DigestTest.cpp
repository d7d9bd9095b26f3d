// Known answers for every digest the platform provides, fed whole and in
// odd pieces, and the reuse of one digest object for several inputs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Digest.h"

namespace {

// Compares MD5, SHA-1 and SHA-256 with known answers and pins the call order of a Digest: Init,
// then Update as often as needed, then Final, then Init again for the next input. Hash drives that
// sequence over a text cut into pieces and returns the lowercase hex made by Hex. If a step fails
// it returns a short message instead, which equals no expected digest and so shows up in the
// comparison.
std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

std::string Hash(Digest& d, const std::string& text, size_t piece) {
  std::vector<uint8_t> out(d.Size());
  if (!d.Init()) return "init failed";
  // The last piece may be short: 80 characters in sevens are eleven full pieces and one of 3. An
  // empty text skips the loop, so Final follows Init directly.
  for (size_t at = 0; at < text.size(); at += piece)
    if (!d.Update(text.data() + at, std::min(piece, text.size() - at))) return "update failed";
  if (!d.Final(out)) return "final failed";
  return Hex(out);
}

struct Vector {
  DigestKind kind;
  std::string input;
  const char* hex;
};

TEST(Digest, PublishedVectorsWholeAndInPieces) {
  const std::string million(1000000, 'a');
  const std::vector<Vector> vectors = {
      {DigestKind::Md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {DigestKind::Md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {DigestKind::Md5, "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {DigestKind::Sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {DigestKind::Sha1, million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {DigestKind::Sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {DigestKind::Sha256, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& v : vectors) {
    Digest d(v.kind);
    // The first size takes even the million characters in one call, 7 straddles the 64-byte blocks
    // of these digests, and 64 matches them.
    for (size_t piece : {size_t{1} << 20, size_t{7}, size_t{64}}) {
      if (piece == 7 && v.input.size() > 100000) continue;  // a million calls say nothing more
      EXPECT_EQ(Hash(d, v.input, piece), v.hex) << v.input.substr(0, 20) << " in pieces of " << piece;
    }
  }
}

TEST(Digest, NeedsInitBeforeUpdateAndAfterFinal) {
  Digest d(DigestKind::Md5);
  std::vector<uint8_t> out(16);
  EXPECT_FALSE(d.Update("x", 1));
  ASSERT_TRUE(d.Init());
  ASSERT_TRUE(d.Final(out));
  EXPECT_FALSE(d.Update("x", 1));
  EXPECT_FALSE(d.Final(out));
  // One byte less than an MD5 digest: Final must refuse it, not cut the result.
  std::vector<uint8_t> small(15);
  ASSERT_TRUE(d.Init());
  EXPECT_FALSE(d.Final(small));
}

}  // namespace
