// Base64 against the standard's examples, both ways, and the spellings the
// strict reader refuses.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/Base64.h"

namespace {

std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, RoundTripsAndRefusesEveryOtherSpelling) {
  for (size_t n = 0; n < 70; ++n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    const std::string text = Base64Encode(bytes);
    EXPECT_EQ(Base64Decode(text), bytes) << n;
  }
  EXPECT_EQ(Base64Encode(Bytes("Man")), "TWFu");
  EXPECT_EQ(Base64Encode(Bytes("Ma")), "TWE=");
  for (const char* bad : {"TWE", "TWE==", "TW=u", "T WFu", "TWF=TWFu", "TWF\n", "TWF=" /* bits left over */, "TQ=A"})
    EXPECT_FALSE(Base64Decode(bad)) << bad;
}

// A PEM reader takes the spare bits and nothing else that the strict one refuses.
TEST(Base64, SpareBitsIgnoredOnlyWhereAsked) {
  EXPECT_EQ(Base64Decode("TWF=", Base64SpareBits::Ignored), Bytes("Ma"));
  EXPECT_EQ(Base64Decode("TR==", Base64SpareBits::Ignored), Bytes("M"));
  for (const char* bad : {"TWE", "TWE==", "TW=u", "T WFu", "TWF=TWFu", "TQ=A", "T===", "===="})
    EXPECT_FALSE(Base64Decode(bad, Base64SpareBits::Ignored)) << bad;
}

}  // namespace
