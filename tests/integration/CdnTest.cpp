// The CDN tier: nginx as a static origin (HTTP/2 over TLS) and Varnish as
// the edge cache in front of it, with the cache headers each kind of file
// needs, and a crowd of launchers updating through the edge.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>
#include <map>

#include "ClientFixture.h"
#include "Crowd.h"
#include "EdgeStack.h"
#include "RunProgram.h"
#include "WebStack.h"

namespace fs = std::filesystem;

namespace {

const std::string kBin = BIN_DIR;

struct Reply {
  long status = 0;
  long version = 0;  // CURL_HTTP_VERSION_*
  std::string cacheControl, body, error;
};

size_t Collect(char* data, size_t size, size_t count, void* into) {
  static_cast<std::string*>(into)->append(data, size * count);
  return size * count;
}

size_t Header(char* data, size_t size, size_t count, void* into) {
  const std::string line(data, size * count);
  if (line.size() > 15 && strncasecmp(line.c_str(), "cache-control:", 14) == 0) {
    std::string value = line.substr(14);
    value.erase(0, value.find_first_not_of(' '));
    value.erase(value.find_last_not_of("\r\n") + 1);
    *static_cast<std::string*>(into) = value;
  }
  return size * count;
}

// One GET; a CA file makes it verify the server against that CA only.
Reply Get(const std::string& url, const fs::path& ca = {}, const std::string& range = {}) {
  Reply r;
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, Header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.cacheControl);
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
  if (!ca.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
  if (!range.empty()) curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());
  const CURLcode code = curl_easy_perform(c);
  if (code != CURLE_OK) r.error = curl_easy_strerror(code);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  curl_easy_getinfo(c, CURLINFO_HTTP_VERSION, &r.version);
  curl_easy_cleanup(c);
  return r;
}

// A server folder as publish writes it, with a stand-in store object.
const std::string kPack = "store/packs/" + std::string(64, 'a') + ".pack";
void SmallServerFolder(const fs::path& root) {
  fixture::WriteFile(root / "files.xml", "<files/>\n");
  fixture::WriteFile(root / "files.xml.sig", "signature\n");
  fixture::WriteFile(root / "data" / "map.dat.bz2", "old stream");
  fixture::WriteFile(root / kPack, fixture::Content(300000, 5));
}

size_t CountLines(const std::vector<std::string>& lines, const std::string& prefix) {
  return static_cast<size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
}

}  // namespace

// Both server blocks (static origin, nginx with PHP-FPM) give each kind of
// file the same lifetime; the origin speaks HTTP/2 over TLS with a
// certificate its test CA signed.
TEST(CacheHeaders, EachKindOfFileGetsItsLifetimeFromBothServerBlocks) {
  const fixture::TempDir root;
  SmallServerFolder(root.path());
  SmallServerFolder(root / "game");  // a server folder below the root
  const testsrv::StaticOrigin origin(root.path());
  const testsrv::WebStack php(root.path());
  const struct {
    std::string path, cacheControl;
  } kinds[] = {
      {"files.xml", "public, max-age=0, s-maxage=5, must-revalidate"},
      {"files.xml.sig", "public, max-age=0, s-maxage=5, must-revalidate"},
      {kPack, "public, max-age=31536000, immutable"},
      {"data/map.dat.bz2", "no-cache"},
  };
  for (const std::string folder : {"", "game/"})
    for (const auto& k : kinds) {
      const std::string path = folder + k.path;
      const Reply tls = Get(origin.TlsUrl() + path, origin.CaFile());
      EXPECT_EQ(tls.error, "") << path;
      EXPECT_EQ(tls.status, 200) << path;
      EXPECT_EQ(tls.version, CURL_HTTP_VERSION_2_0) << path;
      EXPECT_EQ(tls.cacheControl, k.cacheControl) << path;
      const Reply plain = Get(php.Url() + path);
      EXPECT_EQ(plain.status, 200) << path;
      EXPECT_EQ(plain.cacheControl, k.cacheControl) << path;
    }
  // A missing store object is a 404, and the origin runs no script.
  EXPECT_EQ(Get(origin.TlsUrl() + "store/packs/missing.pack", origin.CaFile()).status, 404);
  fixture::WriteFile(root / "download.php", "<?php echo 1;");
  EXPECT_EQ(Get(origin.TlsUrl() + "download.php", origin.CaFile()).status, 404);
  // Without the test CA the certificate is refused.
  EXPECT_NE(Get(origin.TlsUrl() + "files.xml").error, "");
}

// The edge keeps store objects (a crowd costs the origin one fetch of each,
// ranges served from the edge's copy), keeps the list a few seconds, and
// asks the origin before each use of a .bz2, so a changed .bz2 under the
// same name reaches the next client.
TEST(Edge, KeepsStoreObjectsAndAsksBeforeEachBz2) {
  const fixture::TempDir root;
  SmallServerFolder(root.path());
  const testsrv::StaticOrigin origin(root.path());
  const testsrv::Edge edge(origin.Backend());
  const std::string pack = fixture::ReadFile(root / kPack);

  std::vector<std::future<Reply>> replies;
  for (int i = 0; i < 20; ++i)
    replies.push_back(std::async(std::launch::async, [&, i] {
      return Get(edge.Url() + kPack, {}, std::to_string(i * 10000) + "-" + std::to_string(i * 10000 + 9999));
    }));
  for (int i = 0; i < 20; ++i) {
    const Reply r = replies[static_cast<size_t>(i)].get();
    EXPECT_EQ(r.status, 206) << i << " " << r.error;
    EXPECT_EQ(r.body, pack.substr(static_cast<size_t>(i) * 10000, 10000)) << i;
  }
  EXPECT_EQ(Get(edge.Url() + "files.xml").body, "<files/>\n");
  EXPECT_EQ(Get(edge.Url() + "files.xml").body, "<files/>\n");

  // The edge keeps a .bz2 one millisecond: requests further apart are all
  // asked at the origin. (nginx's ETag is the file's time in seconds and its
  // size: the new content differs in size, as a rewrite within the same
  // second must for the edge to see it.)
  const auto apart = [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); };
  EXPECT_EQ(Get(edge.Url() + "data/map.dat.bz2").body, "old stream");
  apart();
  EXPECT_EQ(Get(edge.Url() + "data/map.dat.bz2").body, "old stream");
  fixture::WriteFile(root / "data" / "map.dat.bz2", "a new stream");
  apart();
  EXPECT_EQ(Get(edge.Url() + "data/map.dat.bz2").body, "a new stream");

  const std::vector<std::string> log = origin.Requests();
  std::string all;
  for (const std::string& l : log) all += l + "\n";
  EXPECT_EQ(CountLines(log, "GET /" + kPack + " 200 300000 "), 1u) << all;
  EXPECT_EQ(CountLines(log, "GET /files.xml "), 1u) << all;
  // The second and third .bz2 requests were questions: unchanged, then changed.
  EXPECT_EQ(CountLines(log, "GET /data/map.dat.bz2 200 "), 2u) << all;
  EXPECT_EQ(CountLines(log, "GET /data/map.dat.bz2 304 "), 1u) << all;
}

// Fifty launchers at once through the edge in front of nginx with PHP-FPM:
// download.php's batches pass through, the large file's .bz2 is asked for
// at the origin each time, and every folder ends right.
TEST(Edge, FiftyLaunchersUpdateThroughTheEdge) {
  const fixture::TempDir client, server, games;
  std::map<std::string, std::string> files;
  for (int i = 0; i < 60; ++i)
    files["data/part" + std::to_string(i % 5) + "/piece " + std::to_string(i) + ".dat"] =
        fixture::Content(1000u + static_cast<size_t>(i) * 97u, static_cast<uint32_t>(i));
  files["bin/large.bin"] = fixture::Content(600000, 99);
  files["game.exe"] = "the game";
  for (const auto& [path, content] : files) fixture::WriteFile(client / path, content);
  const auto published = RunProgram({kBin + "/publish", client.path().string(), server.path().string()}, client.path());
  ASSERT_EQ(published.exitCode, 0) << published.err;
  const testsrv::WebStack origin(server.path());
  const testsrv::Edge edge("127.0.0.1:" + std::to_string(origin.Port()));

  std::vector<fs::path> folders;
  for (int i = 0; i < 50; ++i) folders.push_back(games / ("game" + std::to_string(i)));
  for (const crowd::Finished& f : crowd::Run(kBin + "/launcher", folders, edge.Url(), {"--game-exe", "game.exe"})) {
    EXPECT_EQ(f.exitCode, 0) << f.folder << ": " << f.out;
    EXPECT_EQ(crowd::RightFiles(f.folder, files), files.size()) << f.folder;
  }
}
