// server/download.php under PHP's built-in server: the named .bz2 files back
// to back, "Missing <name>" at the first one it does not have, and every
// name that would leave its folder answered like a missing file. Then
// hostile posts against the page under php -S and under nginx with PHP-FPM:
// each refused as a whole, with a short answer and bounded memory.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "ClientFixture.h"
#include "TestServers.h"
#include "WebStack.h"

namespace fs = std::filesystem;

namespace {

size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// POSTs body to the page as a form; the answer and its status.
std::string PostBody(const std::string& url, const std::string& body, long* status = nullptr) {
  CURL* c = curl_easy_init();
  std::string reply;
  curl_easy_setopt(c, CURLOPT_URL, (url + "download.php").c_str());
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
  EXPECT_EQ(curl_easy_perform(c), CURLE_OK);
  if (status) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, status);
  curl_easy_cleanup(c);
  return reply;
}

// files=<escaped packed list>, the launcher's form.
std::string FormOf(const std::string& packed) {
  CURL* c = curl_easy_init();
  char* escaped = curl_easy_escape(c, packed.data(), static_cast<int>(packed.size()));
  const std::string body = std::string("files=") + escaped;
  curl_free(escaped);
  curl_easy_cleanup(c);
  return body;
}

// POSTs files=<escaped bzip2 of names> the way the launcher does.
std::string Post(const std::string& url, const std::string& names, long* status = nullptr) {
  return PostBody(url, FormOf(fixture::Bz2(names)), status);
}

class DownloadPhp : public ::testing::Test {
 protected:
  fixture::TempDir outside, dir;
  fs::path root = dir / "root";
  std::unique_ptr<testsrv::PhpServer> php;
  std::string a = fixture::Bz2("file a"), b = fixture::Bz2("file b in a folder");

  void SetUp() override {
    fixture::WriteFile(root / "a.txt.bz2", a);
    fixture::WriteFile(root / "sub dir/b.txt.bz2", b);
    fixture::WriteFile(root / "secret.txt", "not a .bz2");
    fixture::WriteFile(dir / "above.bz2", "above the root");
    fixture::WriteFile(outside / "elsewhere.bz2", "outside the root");
    fs::create_symlink(outside / "elsewhere.bz2", root / "link-out.bz2");
    fs::create_symlink(root / "a.txt.bz2", root / "link-in.bz2");
    fs::create_symlink(outside.path(), root / "dir-out");
    fs::copy_file(fs::path(SOURCE_DIR) / "server/download.php", root / "download.php");
    php = std::make_unique<testsrv::PhpServer>(root);
  }
};

}  // namespace

TEST_F(DownloadPhp, StreamsTheNamedFilesBackToBackAndStopsAtTheFirstMissingOne) {
  long status = 0;
  EXPECT_EQ(Post(php->Url(), "sub dir\\b.txt.bz2*a.txt.bz2", &status), b + a);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(Post(php->Url(), "a.txt.bz2*sub dir\\nope.txt.bz2*link-in.bz2"), a + "Missing sub dir\\nope.txt.bz2");
  EXPECT_EQ(Post(php->Url(), "link-in.bz2"), a);  // a link that stays inside is a file like any other
  // A large file passes through unchanged.
  const std::string big = fixture::Content(5 << 20, 3);
  fixture::WriteFile(root / "big.bin.bz2", big);
  EXPECT_EQ(Post(php->Url(), "big.bin.bz2*a.txt.bz2"), big + a);
}

TEST_F(DownloadPhp, NamesLeavingTheFolderAreAnsweredLikeMissingFiles) {
  for (const std::string& name :
       {std::string("../above.bz2"), std::string("..\\above.bz2"), std::string("sub dir/../../above.bz2"),
        "/" + (dir / "above.bz2").string(), (dir / "above.bz2").string(), std::string("./a.txt.bz2"),
        std::string("sub dir//b.txt.bz2"), std::string("sub dir\\.\\b.txt.bz2"), std::string(""),
        std::string("a.txt.bz2\nx"), std::string("a.txt\x01.bz2"), std::string("link-out.bz2"),
        std::string("dir-out/elsewhere.bz2"), std::string("secret.txt"), std::string("download.php"),
        std::string("C:\\a.txt.bz2"), std::string("sub dir")}) {
    EXPECT_EQ(Post(php->Url(), name + "*a.txt.bz2"), "Missing " + name) << name;
  }
}

TEST_F(DownloadPhp, UnreadableRequestsAreRefused) {
  CURL* c = curl_easy_init();
  std::string reply;
  long status = 0;
  curl_easy_setopt(c, CURLOPT_URL, (php->Url() + "download.php").c_str());
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, "files=not-bzip2");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
  EXPECT_EQ(curl_easy_perform(c), CURLE_OK);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(c);
  EXPECT_EQ(status, 400);
  EXPECT_TRUE(reply.starts_with("Bad request")) << reply;
}

namespace {

// bzip2 of `mib` MiB of one letter: a few hundred bytes.
std::string Bomb(size_t mib) {
  bz_stream s{};
  BZ2_bzCompressInit(&s, 9, 0, 0);
  const std::string piece(1 << 20, 'a');
  std::string out;
  char buf[65536];
  for (size_t i = 0; i <= mib; ++i) {
    const bool last = i == mib;
    s.next_in = const_cast<char*>(piece.data());
    s.avail_in = last ? 0 : static_cast<unsigned>(piece.size());
    int r;
    do {
      s.next_out = buf;
      s.avail_out = sizeof buf;
      r = BZ2_bzCompress(&s, last ? BZ_FINISH : BZ_RUN);
      out.append(buf, sizeof buf - s.avail_out);
    } while (last ? r != BZ_STREAM_END : s.avail_in > 0);
  }
  BZ2_bzCompressEnd(&s);
  return out;
}

enum class Stack { PhpBuiltIn, NginxPhpFpm };
void PrintTo(Stack s, std::ostream* out) { *out << (s == Stack::PhpBuiltIn ? "php -S" : "nginx + PHP-FPM"); }

// The page under one server, with a root holding small files and five
// 14 MiB ones (sparse: the page only counts their sizes before refusing).
class HostilePosts : public ::testing::TestWithParam<Stack> {
 protected:
  static constexpr size_t kHuge = 14 << 20;
  fixture::TempDir dir;
  fs::path root = dir / "root";
  std::string memoryLog = (dir / "memory.log").string();
  std::unique_ptr<testsrv::ChildProcess> php;
  std::unique_ptr<testsrv::WebStack> stack;
  std::string url;

  void SetUp() override {
    fixture::WriteFile(root / "a.txt.bz2", fixture::Bz2("file a"));
    fixture::WriteFile(root / "sub dir/b.txt.bz2", fixture::Bz2("file b"));
    for (int i = 0; i < 5; ++i) {
      fixture::WriteFile(root / ("huge" + std::to_string(i) + ".bz2"), "");
      fs::resize_file(root / ("huge" + std::to_string(i) + ".bz2"), kHuge);
    }
    fs::copy_file(fs::path(SOURCE_DIR) / "server/download.php", root / "download.php");
    if (GetParam() == Stack::PhpBuiltIn) {
      // As strict as PHP-FPM's default, which the command-line PHP lacks.
      const uint16_t port = testsrv::FreePort();
      php = std::make_unique<testsrv::ChildProcess>(
          std::vector<std::string>{"env", "DOWNLOAD_PHP_MEMORY_LOG=" + memoryLog, "php", "-d", "memory_limit=128M", "-S",
                                   "127.0.0.1:" + std::to_string(port), "-t", root.string()},
          (dir / "php-log").string());
      testsrv::WaitForPort(port, "php -S");
      url = "http://127.0.0.1:" + std::to_string(port) + "/";
    } else {
      stack = std::make_unique<testsrv::WebStack>(root, memoryLog);
      url = stack->Url();
    }
  }

  // The peak memory of the last request that ran the page, in bytes, or -1
  // when no request ran it since the previous call.
  long long TakePeakMemory() {
    const std::string log = fixture::ReadFile(memoryLog);
    fs::remove(memoryLog);
    if (log.empty()) return -1;
    const size_t start = log.find_last_of('\n', log.size() - 2);
    return std::stoll(log.substr(start == std::string::npos ? 0 : start + 1));
  }
};

}  // namespace

TEST_P(HostilePosts, AreRefusedWholeWithShortAnswersAndBoundedMemory) {
  std::string manyNames;
  for (int i = 0; i <= 100000; ++i) manyNames += (i ? "*n" : "n") + std::to_string(i) + ".bz2";
  const std::string longName = std::string(100000, 'x') + ".bz2";
  const std::string list = fixture::Bz2("a.txt.bz2*sub dir\\b.txt.bz2");
  struct Case {
    const char* what;
    std::string body;
    long status;
    std::string reply;       // the exact answer, or
    size_t maxReplyBytes;    // its bound when reply is empty
    long long maxPeakMiB;    // -1: the web server may refuse before the page runs
  };
  const Case cases[] = {
      {"bzip2 bomb (256 MiB of names)", FormOf(Bomb(256)), 413, "", 200, 24},
      {"body above 8 MiB", "files=" + std::string(9 << 20, 'A'), 413, "", 200, -1},
      {"field above 2 MiB", "files=" + std::string(3 << 20, 'A'), 413, "", 200, 24},
      {"name twice", FormOf(fixture::Bz2("a.txt.bz2*sub dir\\b.txt.bz2*a.txt.bz2")), 400, "", 200, 8},
      {"name twice, other separator", FormOf(fixture::Bz2("sub dir\\b.txt.bz2*sub dir/b.txt.bz2")), 400, "", 200, 8},
      {"100001 names", FormOf(fixture::Bz2(manyNames)), 413, "", 200, 8},
      // A post of a few dozen bytes that decompresses into 8 MiB: stopped
      // after the first pieces, not after decompressing it all.
      {"tiny post, megabytes of one name", FormOf(fixture::Bz2(std::string((8 << 20) - 1, 'n'))), 413,
       "Request too large: the list of files decompresses to more than 1000 times its posted size\n", 0, 8},
      {"files above 64 MiB", FormOf(fixture::Bz2("huge0.bz2*huge1.bz2*huge2.bz2*huge3.bz2*huge4.bz2")), 413, "", 200, 8},
      {"files just below 64 MiB stream with flat memory", FormOf(fixture::Bz2("huge0.bz2*huge1.bz2*huge2.bz2*huge3.bz2")),
       200, "", 4 * kHuge, 4},
      {"not bzip2", "files=not-bzip2", 400, "", 200, 8},
      {"bzip2 cut short", FormOf(list.substr(0, list.size() - 6)), 400, "", 200, 8},
      {"bzip2 with a flipped bit", FormOf(list.substr(0, 20) + char(list[20] ^ 1) + list.substr(21)), 400, "", 200, 8},
      {"no field", "other=1", 400, "", 200, 8},
      {"over-long missing name", FormOf(fixture::Bz2("a.txt.bz2*" + longName)), 200,
       fixture::Bz2("file a") + "Missing " + longName.substr(0, 4096), 0, 8},
  };
  for (const Case& c : cases) {
    long status = 0;
    const std::string reply = PostBody(url, c.body, &status);
    EXPECT_EQ(status, c.status) << c.what << ": " << reply.substr(0, 200);
    if (!c.reply.empty()) {
      EXPECT_EQ(reply, c.reply) << c.what;
    } else if (c.status == 200) {
      EXPECT_EQ(reply.size(), c.maxReplyBytes) << c.what;
    } else {
      EXPECT_LE(reply.size(), c.maxReplyBytes) << c.what << ": " << reply.substr(0, 200);
      EXPECT_TRUE(reply.starts_with(c.status == 413 ? "Request too large" : "Bad request")) << c.what << ": " << reply.substr(0, 200);
    }
    const long long peak = TakePeakMemory();
    if (c.maxPeakMiB >= 0) {
      EXPECT_GT(peak, 0) << c.what;
      EXPECT_LE(peak, c.maxPeakMiB << 20) << c.what;
    } else {
      EXPECT_LE(peak, 24LL << 20) << c.what;  // -1 when the web server refused before the page ran
    }
    std::printf("%-50s status %ld, %zu bytes, peak memory %.1f MiB\n", c.what, status, reply.size(),
                static_cast<double>(peak) / (1 << 20));
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, HostilePosts, ::testing::Values(Stack::PhpBuiltIn, Stack::NginxPhpFpm),
                         [](const auto& info) { return info.param == Stack::PhpBuiltIn ? "PhpBuiltIn" : "NginxPhpFpm"; });
