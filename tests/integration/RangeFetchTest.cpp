// The range fetcher against real servers: nginx (ranges, multipart answers,
// kept-alive connections), PHP's built-in server (ignores Range) and a
// scripted server staging faults (cut replies, 5xx, wrong bytes, 404).
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <regex>

#include "ClientFixture.h"
#include "TestServers.h"
#include "WebStack.h"
#include "update/RangeFetch.h"

namespace {

using fixture::TempDir;

// The standard fixes the mt19937 sequence, so a given seed yields the same bytes in every run and
// a failure can be repeated.
std::string Random(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// names and bytes run in parallel, and a FetchPiece's object is an index into both. The
// initialisers give 3 MiB and 1 MiB of content from different seeds, so bytes taken from the wrong
// object are noticed.
struct Objects {
  std::vector<std::string> names{"store/a.pack", "store/b.pack"};
  std::vector<std::string> bytes{Random(3 << 20, 1), Random(1 << 20, 2)};
  void WriteTo(const std::filesystem::path& root) const {
    for (size_t i = 0; i < names.size(); ++i) fixture::WriteFile(root / names[i], bytes[i]);
  }
};

// Pieces with small gaps (coalesced), large gaps (separate ranges of one
// request) and pieces of both objects.
std::vector<FetchPiece> ScatteredPieces(const Objects& o) {
  std::vector<FetchPiece> pieces;
  std::mt19937 rng(7);
  for (uint32_t object = 0; object < o.bytes.size(); ++object) {
    uint64_t at = rng() % 5000;
    while (true) {
      // Lengths run from 1000 to 60999 bytes.
      const uint32_t len = 1000 + rng() % 60000;
      // Checked before the piece is added, so none reaches past the end of its object.
      if (at + len > o.bytes[object].size()) break;
      pieces.push_back({object, at, len});
      // About one gap in three is 300000 to 499999 bytes, the others 0 to 1999. As the step
      // includes len, pieces rise in offset and never overlap.
      at += len + (rng() % 3 == 0 ? 300000 + rng() % 200000 : rng() % 2000);
    }
  }
  return pieces;
}

// Compares each delivered piece with the object's own bytes and counts it, so a test can tell a
// missing piece (0) from a repeated one (2). A refusal's text in why comes back in the fetch's
// reason. It keeps a reference and a span, so the objects and pieces must outlive it.
class CheckingSink : public PieceSink {
 public:
  CheckingSink(const Objects& o, std::span<const FetchPiece> pieces) : o_(o), pieces_(pieces), got(pieces.size()) {}
  bool Accept(size_t id, std::span<const uint8_t> bytes, std::string& why) override {
    const FetchPiece& p = pieces_[id];
    const std::string_view want(o_.bytes[p.object].data() + p.offset, p.length);
    // Sizes come first, since std::equal would read past want if bytes were longer. The cast
    // matters where char is signed: byte 0xFF would be -1 there and never equal 255.
    const bool ok = bytes.size() == want.size() && std::equal(bytes.begin(), bytes.end(), want.begin(),
                                                                [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
    if (!ok) {
      ++refused;
      why = "content differs";
      return false;
    }
    ++got[id];
    return true;
  }
  void Received(uint64_t n) override { received += n; }
  bool StopRequested() override { return stopAfter >= 0 && received >= static_cast<uint64_t>(stopAfter); }

  const Objects& o_;
  std::span<const FetchPiece> pieces_;
  std::vector<int> got;
  int refused = 0;
  uint64_t received = 0;
  // Negative means never stop; otherwise the fetch is asked to stop once that many bytes have come
  // in.
  int64_t stopAfter = -1;
};

FetchPolicy PolicyFor(const std::string& url) {
  FetchPolicy p;
  p.baseUrls = {url};
  // A short pause between attempts keeps the rows that fail again and again quick.
  p.backoff = std::chrono::milliseconds(10);
  p.lowSpeedTime = 10;
  return p;
}

// An ASSERT here leaves only this helper; the calling test goes on after it.
void ExpectAllOnce(const CheckingSink& sink) {
  for (size_t i = 0; i < sink.got.size(); ++i) ASSERT_EQ(sink.got[i], 1) << "piece " << i;
}

class CurlOnce : public ::testing::Environment {
 public:
  void SetUp() override { curl_global_init(CURL_GLOBAL_DEFAULT); }
  void TearDown() override { curl_global_cleanup(); }
};
// GoogleTest owns and deletes the environment. Registering it during static initialisation has
// curl set up before the first test and cleaned up after the last.
const auto* const kCurl = ::testing::AddGlobalTestEnvironment(new CurlOnce);

TEST(RangeFetch, RealServersServeEveryPieceOnce) {
  Objects o;
  const auto pieces = ScatteredPieces(o);
  TempDir root;
  o.WriteTo(root.path());
  struct Row {
    const char* server;
    size_t maxRanges;
  };
  // nginx answers ranges (several in one request as multipart); PHP's
  // built-in server ignores Range and sends every object whole.
  for (const Row row : {Row{"nginx", 8}, Row{"nginx", 1}, Row{"php", 8}}) {
    SCOPED_TRACE(std::string(row.server) + " ranges/request " + std::to_string(row.maxRanges));
    // Only the row's own server is started, and it lives until the end of the turn, past the fetch
    // that uses it.
    std::unique_ptr<testsrv::WebStack> nginx;
    std::unique_ptr<testsrv::PhpServer> php;
    std::string url;
    if (std::string(row.server) == "nginx") {
      nginx = std::make_unique<testsrv::WebStack>(root.path());
      url = nginx->Url();
    } else {
      php = std::make_unique<testsrv::PhpServer>(root.path());
      url = php->Url();
    }
    FetchPolicy policy = PolicyFor(url);
    policy.maxRangesPerRequest = row.maxRanges;
    CheckingSink sink(o, pieces);
    const FetchOutcome out = FetchPieces(policy, o.names, pieces, sink);
    ASSERT_EQ(out.kind, FetchOutcome::Kind::Done) << out.url << ": " << out.reason;
    ExpectAllOnce(sink);
    EXPECT_EQ(sink.refused, 0);
    // This must hold for the row with one range per request as well, where only merging neighbours
    // into one range can save requests.
    EXPECT_LT(out.requests, pieces.size() / 2) << "neighbours are coalesced";
    if (php) {
      // With two objects that allows four requests at most, however many pieces there are.
      EXPECT_LE(out.requests, 2u + o.names.size()) << "a server that ignores Range is not asked again per range";
    }
  }
}

// The scripted server answers "Range: bytes=a-b[,c-d...]" as nginx does,
// unless the fault of the request's number says otherwise.
enum class Fault { None, Cut, Status503, WrongBytes, Status404, Multipart1 };

// Numbers the requests as they come in, asks the fault function what to do with that number, and
// builds the reply from the object named by the path. Tests can thus fail the first few requests
// and serve the rest.
class RangeServer {
 public:
  RangeServer(const Objects& o, std::function<Fault(int)> fault)
      : o_(o), fault_(std::move(fault)), server_([this](const testsrv::Request& r) { return Answer(r); }) {}
  std::string Url() const { return server_.Url(); }
  size_t Requests() const { return server_.Requests().size(); }

 private:
  std::string Answer(const testsrv::Request& r) {
    // Counts from 0 and is atomic, so requests handled at the same time get different numbers; a
    // fault for n < 3 hits the first three.
    const int n = count_++;
    const Fault fault = fault_(n);
    if (fault == Fault::Status503) return testsrv::LoopbackServer::Response(503, "busy");
    size_t object = 0;
    while (object < o_.names.size() && "/" + o_.names[object] != r.path) ++object;
    if (object == o_.names.size() || fault == Fault::Status404) return testsrv::LoopbackServer::Response(404, "Not Found");
    // A copy, as the fault below changes bytes that the sink still compares with.
    std::string data = o_.bytes[object];
    if (fault == Fault::WrongBytes)
      for (size_t i = 0; i < data.size(); i += 4096) data[i] = static_cast<char>(data[i] ^ 0x5a);
    std::vector<std::pair<uint64_t, uint64_t>> spans = testsrv::RequestedRanges(r.head);
    // A single range normally gets a plain reply; Multipart1 forces the multipart form on it too.
    const bool multipart = spans.size() != 1 || fault == Fault::Multipart1;
    // Parts in reverse order: a client must place them by their own ranges.
    if (multipart) std::reverse(spans.begin(), spans.end());
    const testsrv::RangeReply answer =
        testsrv::ReplyWithRanges(data, spans, multipart, "XyZ", "Content-Type: application/octet-stream\r\n");
    std::string reply = answer.Text();
    // Takes half the body off the end and leaves the headers as they were: of a 5000-byte body
    // 2500 bytes are missing.
    if (fault == Fault::Cut) reply.resize(reply.size() - answer.body.size() / 2);
    return reply;
  }

  const Objects& o_;
  std::function<Fault(int)> fault_;
  std::atomic<int> count_{0};
  // Declared last, so it's built after and destroyed before the members that its handler uses.
  testsrv::LoopbackServer server_;
};

TEST(RangeFetch, FaultsInTransitAreRetriedOrReportedWithTheAddress) {
  Objects o;
  // A few pieces keep the scripted server's replies small.
  std::vector<FetchPiece> pieces = {{0, 100, 5000}, {0, 900000, 7000}, {0, 2000000, 3000}, {1, 0, 4000}};
  struct Row {
    const char* name;
    std::function<Fault(int)> fault;
    bool done;
    const char* reason;  // part of the failure's reason
  };
  // WrongBytes alters each offset divisible by 4096, and every piece above covers one: 4096,
  // 901120 and 2002944 in the first object, 0 in the second. None can pass by luck.
  const std::vector<Row> rows = {
      {"multipart parts in any order", [](int) { return Fault::Multipart1; }, true, ""},
      {"cut replies twice", [](int n) { return n < 2 ? Fault::Cut : Fault::None; }, true, ""},
      {"503 then served", [](int n) { return n < 3 ? Fault::Status503 : Fault::None; }, true, ""},
      {"wrong bytes once", [](int n) { return n == 0 ? Fault::WrongBytes : Fault::None; }, true, ""},
      {"always wrong bytes", [](int) { return Fault::WrongBytes; }, false, "wrong piece: content differs"},
      {"always 503", [](int) { return Fault::Status503; }, false, "HTTP status 503"},
      {"404", [](int) { return Fault::Status404; }, false, "HTTP status 404"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RangeServer server(o, row.fault);
    FetchPolicy policy = PolicyFor(server.Url());
    // Keeps bytes between pieces out of the requests, so the replies stay small.
    policy.coalesceGap = 0;
    CheckingSink sink(o, pieces);
    const FetchOutcome out = FetchPieces(policy, o.names, pieces, sink);
    if (row.done) {
      ASSERT_EQ(out.kind, FetchOutcome::Kind::Done) << out.url << ": " << out.reason;
      ExpectAllOnce(sink);
      continue;
    }
    ASSERT_EQ(out.kind, FetchOutcome::Kind::Failed);
    EXPECT_NE(out.reason.find(row.reason), std::string::npos) << out.reason;
    // rfind from position 0 finds a match only at the start, so this tests for a prefix.
    EXPECT_EQ(out.url.rfind(server.Url(), 0), 0u) << out.url;
    // out.piece is an index into pieces, and the reported address must be that of the piece's
    // object.
    EXPECT_NE(out.url.find(o.names[pieces[out.piece].object]), std::string::npos) << out.url;
    // Some pieces may have arrived before the failure, but none twice.
    for (int g : sink.got) EXPECT_LE(g, 1);
    if (std::string(row.reason).find("404") != std::string::npos) {
      // Two objects are wanted, so two requests mean one for each.
      EXPECT_LE(server.Requests(), 2u) << "a missing object is not asked for again";
    } else {
      // The failure may be reported only after the policy's number of attempts has been used up.
      EXPECT_GE(server.Requests(), static_cast<size_t>(policy.attempts));
    }
  }
}

TEST(RangeFetch, StopsWhenAsked) {
  Objects o;
  const auto pieces = ScatteredPieces(o);
  TempDir root;
  o.WriteTo(root.path());
  testsrv::WebStack nginx(root.path());
  CheckingSink sink(o, pieces);
  // The first byte received is enough to ask for the stop, long before the pieces are complete.
  sink.stopAfter = 1;
  EXPECT_EQ(FetchPieces(PolicyFor(nginx.Url()), o.names, pieces, sink).kind, FetchOutcome::Kind::Stopped);
}

}  // namespace
