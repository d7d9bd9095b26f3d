// Which requests a download stage makes: big files alone, the rest in
// batches cut after the entry that takes the sum above 18874368 bytes.
// Only the manifest sizes steer this, so small files stand in for big ones.
#include "UpdateRunFixture.h"

using testsrv::LoopbackServer;
using testsrv::Request;

namespace {

struct Plan {
  std::vector<int64_t> sizes;                   // manifest sizes of f0, f1, ... (in this order)
  std::vector<std::vector<std::string>> calls;  // {"GET /f0.bz2"} or the names of one batch
  const char16_t* status;
};

class BatchPlan : public UpdateRunTest, public ::testing::WithParamInterface<Plan> {};

}  // namespace

TEST_P(BatchPlan, RequestsFollowTheThresholds) {
  const Plan& p = GetParam();
  std::vector<fixture::Entry> client;
  for (size_t i = 0; i < p.sizes.size(); ++i) {
    fixture::Entry e;
    e.path = "f" + std::to_string(i);
    e.content = fixture::Content(100 + i, static_cast<uint32_t>(i));
    e.size = p.sizes[i];
    client.push_back(e);
  }
  fixture::Publish(server.path(), client);
  LoopbackServer srv([&](const Request& r) { return ServeLikeDownloadPhp(server.path(), r); });
  ASSERT_EQ(Run(srv.Url()), RunOutcome::Updated);
  ExpectClient(client);
  EXPECT_EQ(Status(), p.status);
  std::vector<std::vector<std::string>> calls;
  for (const Request& r : srv.Requests()) {
    if (r.path == "/files.xml") continue;
    calls.push_back(r.method == "GET" ? std::vector<std::string>{"GET " + r.path} : BatchNames(r));
  }
  EXPECT_EQ(calls, p.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, BatchPlan,
    ::testing::Values(
        // 9437185 goes alone; the batch is sent after the entry that passes 18874368.
        Plan{{9437185, 9437184, 9437184, 1, 5},
             {{"GET /f0.bz2"}, {"f1.bz2", "f2.bz2", "f3.bz2"}, {"f4.bz2"}},
             u"Download complete, You may start the game"},
        // A sum of exactly 18874368 does not send; the last entry always does.
        Plan{{9437184, 9437184, 3}, {{"f0.bz2", "f1.bz2", "f2.bz2"}}, u"Download complete, You may start the game"},
        Plan{{9437184, 9437184}, {{"f0.bz2", "f1.bz2"}}, u"Download complete, You may start the game"},
        // Only big files: no batch at all.
        Plan{{9437186, 20000000}, {{"GET /f0.bz2"}, {"GET /f1.bz2"}}, u"Download complete, You may start the game"},
        // Nothing to fetch once the files are there is the quick-check test's
        // business; an empty manifest needs no request either.
        Plan{{}, {}, u"All files are up to date, You may start the game"}));

// Long names: a batch ends before its list of names would pass 1 MiB,
// whatever the sizes, so download.php's limits are never reached.
TEST_F(UpdateRunTest, BatchesEndBeforeTheirListOfNamesPassesOneMebibyte) {
  std::vector<fixture::Entry> client;
  const std::string segment(240, 's');
  for (int i = 0; i < 1500; ++i) {
    fixture::Entry e;
    e.path = "d\\" + segment + "\\" + segment + "\\" + segment + "\\" + segment + "\\" + std::to_string(i);
    e.content = "file " + std::to_string(i);
    client.push_back(e);
  }
  fixture::Publish(server.path(), client);
  LoopbackServer srv([&](const Request& r) { return ServeLikeDownloadPhp(server.path(), r); });
  const RunOutcome outcome = Run(srv.Url());
  for (const RecordedBox& b : Boxes()) ADD_FAILURE() << Utf16ToUtf8(b.caption) << ": " << Utf16ToUtf8(b.text).substr(0, 300);
  ASSERT_EQ(outcome, RunOutcome::Updated);
  ExpectClient(client);
  size_t batches = 0, named = 0;
  for (const Request& r : srv.Requests()) {
    if (r.method != "POST") continue;
    const std::vector<std::string> names = BatchNames(r);
    size_t listBytes = names.size() - 1;
    for (const std::string& n : names) listBytes += n.size();
    EXPECT_LE(listBytes, 1u << 20);
    ++batches;
    named += names.size();
  }
  EXPECT_EQ(batches, 2u);
  EXPECT_EQ(named, client.size());
}
