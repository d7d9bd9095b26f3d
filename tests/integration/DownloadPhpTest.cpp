// server/download.php under PHP's built-in server: the named .bz2 files back
// to back, "Missing <name>" at the first one it does not have, and every
// name that would leave its folder answered like a missing file.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "ClientFixture.h"
#include "TestServers.h"

namespace fs = std::filesystem;

namespace {

size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// POSTs files=<escaped bzip2 of names> the way the launcher does.
std::string Post(const std::string& url, const std::string& names, long* status = nullptr) {
  CURL* c = curl_easy_init();
  const std::string packed = fixture::Bz2(names);
  char* escaped = curl_easy_escape(c, packed.data(), static_cast<int>(packed.size()));
  const std::string body = std::string("files=") + escaped;
  curl_free(escaped);
  std::string reply;
  curl_easy_setopt(c, CURLOPT_URL, (url + "download.php").c_str());
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
  EXPECT_EQ(curl_easy_perform(c), CURLE_OK);
  if (status) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, status);
  curl_easy_cleanup(c);
  return reply;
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
  EXPECT_EQ(Post(php->Url(), "a.txt.bz2*sub dir\\b.txt.bz2*a.txt.bz2", &status), a + b + a);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(Post(php->Url(), "a.txt.bz2*sub dir\\nope.txt.bz2*a.txt.bz2"), a + "Missing sub dir\\nope.txt.bz2");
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
