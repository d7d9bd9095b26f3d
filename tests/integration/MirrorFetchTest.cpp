// The range fetcher with mirrors: requests spread over the working
// addresses; a mirror that is down or serves wrong bytes is given up for
// the rest of the run (said once), and every piece still arrives right. And
// the bandwidth limit over all requests together.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <chrono>
#include <map>
#include <random>

#include "ClientFixture.h"
#include "TestServers.h"
#include "WebStack.h"
#include "update/RangeFetch.h"

namespace {

using fixture::TempDir;
using Clock = std::chrono::steady_clock;

const std::vector<std::string> kNames{"store/packs/a.pack", "store/packs/b.pack"};

std::vector<std::string> Packs() {
  std::vector<std::string> packs;
  std::mt19937 rng(3);
  for (size_t size : {size_t{2} << 20, size_t{1} << 20}) {
    std::string s(size, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    packs.push_back(std::move(s));
  }
  return packs;
}

// 64 KiB pieces with gaps between them, so that every request carries a few.
std::vector<FetchPiece> Pieces(const std::vector<std::string>& packs) {
  std::vector<FetchPiece> pieces;
  for (uint32_t object = 0; object < packs.size(); ++object)
    for (uint64_t at = 0; at + 65536 <= packs[object].size(); at += 65536 + 200000) pieces.push_back({object, at, 65536});
  return pieces;
}

class Sink : public PieceSink {
 public:
  Sink(const std::vector<std::string>& packs, std::span<const FetchPiece> pieces, int64_t limit = 0)
      : packs_(packs), pieces_(pieces), got(pieces.size()), limit_(limit) {}
  bool Accept(size_t id, std::span<const uint8_t> bytes, std::string& why) override {
    const FetchPiece& p = pieces_[id];
    if (std::string(bytes.begin(), bytes.end()) != packs_[p.object].substr(p.offset, p.length)) {
      why = "its SHA-256 differs";
      return false;
    }
    ++got[id];
    return true;
  }
  void Received(uint64_t n) override {
    received += n;
    if (limit_ <= 0) return;
    // At every moment, no more than the limit since the start, with the
    // allowance of one buffer.
    const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
    overLimit = overLimit || static_cast<double>(received) > static_cast<double>(limit_) * elapsed + 65536.0 + 2 * 16384.0 + static_cast<double>(n);
  }
  void AddressAvoided(const std::string& base, const std::string& why) override { avoided.emplace_back(base, why); }

  const std::vector<std::string>& packs_;
  std::span<const FetchPiece> pieces_;
  std::vector<int> got;
  uint64_t received = 0;
  bool overLimit = false;
  std::vector<std::pair<std::string, std::string>> avoided;

 private:
  int64_t limit_;
  Clock::time_point start_ = Clock::now();
};

FetchPolicy Policy(std::vector<std::string> bases) {
  FetchPolicy p;
  p.baseUrls = std::move(bases);
  p.backoff = std::chrono::milliseconds(10);
  p.lowSpeedTime = 10;
  p.maxRequestBytes = 300000;  // several requests per object
  return p;
}

void WritePacks(const std::filesystem::path& root, const std::vector<std::string>& packs) {
  for (size_t i = 0; i < packs.size(); ++i) fixture::WriteFile(root / kNames[i], packs[i]);
}

class CurlOnce : public ::testing::Environment {
 public:
  void SetUp() override { curl_global_init(CURL_GLOBAL_DEFAULT); }
  void TearDown() override { curl_global_cleanup(); }
};
const auto* const kCurl = ::testing::AddGlobalTestEnvironment(new CurlOnce);

size_t PackRequests(testsrv::PhpServer& server) {
  size_t n = 0;
  for (const std::string& r : server.TakeRequests()) n += r.find("/store/packs/") != std::string::npos;
  return n;
}

}  // namespace

TEST(MirrorFetch, RequestsSpreadOverEveryWorkingAddress) {
  const auto packs = Packs();
  const auto pieces = Pieces(packs);
  TempDir a, b;
  WritePacks(a.path(), packs);
  WritePacks(b.path(), packs);
  testsrv::PhpServer main(a.path()), mirror(b.path());
  Sink sink(packs, pieces);
  const FetchOutcome out = FetchPieces(Policy({main.Url(), mirror.Url()}), kNames, pieces, sink);
  ASSERT_EQ(out.kind, FetchOutcome::Kind::Done) << out.url << ": " << out.reason;
  for (size_t i = 0; i < pieces.size(); ++i) ASSERT_EQ(sink.got[i], 1) << i;
  EXPECT_TRUE(sink.avoided.empty());
  EXPECT_GT(PackRequests(main), 0u);
  EXPECT_GT(PackRequests(mirror), 0u);
}

// A mirror that is down and one that serves corrupted packs: each is given
// up after its first failure and named once; the main address serves the
// rest, every piece right and delivered once.
TEST(MirrorFetch, ADeadAndACorruptMirrorAreGivenUpOnceAndEveryPieceArrives) {
  const auto packs = Packs();
  const auto pieces = Pieces(packs);
  TempDir good, bad;
  WritePacks(good.path(), packs);
  std::vector<std::string> corrupt = packs;
  for (auto& p : corrupt)
    for (size_t i = 1000; i < p.size(); i += 4096) p[i] = static_cast<char>(p[i] ^ 0x5A);
  WritePacks(bad.path(), corrupt);
  const testsrv::WebStack main(good.path());
  testsrv::PhpServer corrupted(bad.path());
  const std::string dead = "http://127.0.0.1:" + std::to_string(testsrv::FreePort()) + "/";

  FetchPolicy policy = Policy({main.Url(), dead, corrupted.Url()});
  Sink sink(packs, pieces);
  const FetchOutcome out = FetchPieces(policy, kNames, pieces, sink);
  ASSERT_EQ(out.kind, FetchOutcome::Kind::Done) << out.url << ": " << out.reason;
  for (size_t i = 0; i < pieces.size(); ++i) ASSERT_EQ(sink.got[i], 1) << i;
  std::map<std::string, int> said;
  for (const auto& [base, why] : sink.avoided) ++said[base];
  EXPECT_EQ(said, (std::map<std::string, int>{{dead, 1}, {corrupted.Url(), 1}}));
  for (const auto& [base, why] : sink.avoided)
    EXPECT_NE(why.find(base == dead ? "failed on " + dead : "wrong piece"), std::string::npos) << why;
  EXPECT_EQ(*policy.avoided, (std::set<std::string>{dead, corrupted.Url()}));

  // The next fetch of the run goes to the main address only.
  PackRequests(corrupted);
  Sink again(packs, pieces);
  ASSERT_EQ(FetchPieces(policy, kNames, pieces, again).kind, FetchOutcome::Kind::Done);
  EXPECT_EQ(PackRequests(corrupted), 0u);
  EXPECT_TRUE(again.avoided.empty());
}

// The last working address is never given up: a lone server that fails is
// retried as before and the fetch fails naming it.
TEST(MirrorFetch, TheLastWorkingAddressIsKept) {
  const auto packs = Packs();
  const auto pieces = Pieces(packs);
  const std::string dead = "http://127.0.0.1:" + std::to_string(testsrv::FreePort()) + "/";
  FetchPolicy policy = Policy({dead});
  Sink sink(packs, pieces);
  const FetchOutcome out = FetchPieces(policy, kNames, pieces, sink);
  EXPECT_EQ(out.kind, FetchOutcome::Kind::Failed);
  EXPECT_TRUE(out.url.starts_with(dead)) << out.url;
  EXPECT_TRUE(sink.avoided.empty());
  EXPECT_TRUE(policy.avoided->empty());
}

// All requests together stay under the limit at every moment (nginx sends
// as fast as the loopback allows without it).
TEST(MirrorFetch, TheBandwidthLimitHoldsOverAllRequests) {
  const auto packs = Packs();
  const auto pieces = Pieces(packs);
  TempDir root;
  WritePacks(root.path(), packs);
  const testsrv::WebStack server(root.path());
  FetchPolicy policy = Policy({server.Url()});
  policy.maxBytesPerSecond = 1500000;
  Sink sink(packs, pieces, policy.maxBytesPerSecond);
  const FetchOutcome out = FetchPieces(policy, kNames, pieces, sink);
  ASSERT_EQ(out.kind, FetchOutcome::Kind::Done) << out.url << ": " << out.reason;
  for (size_t i = 0; i < pieces.size(); ++i) ASSERT_EQ(sink.got[i], 1) << i;
  EXPECT_FALSE(sink.overLimit);
  EXPECT_GE(sink.received, 12u * 65536u);
}
