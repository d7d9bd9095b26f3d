// A client published to nginx with PHP-FPM (the configuration in
// deploy/nginx), updated by 50 console launchers into 50 game folders at
// the same time: every file right in every folder.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <memory>
#include <map>

#include "ClientFixture.h"
#include "Crowd.h"
#include "RunProgram.h"
#include "WebStack.h"

namespace fs = std::filesystem;

namespace {

const std::string kBin = BIN_DIR;
constexpr int kLaunchers = 50;

// 300 small files in nested folders, 2 KiB to 22 KiB each: one batch per launcher.
std::map<std::string, std::string> Client() {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 300; ++i) {
    const std::string text = "entry " + std::to_string(i) + " of the client\n";
    std::string content;
    while (content.size() < 2048u + static_cast<size_t>(i % 11) * 2048u) content += text;
    content += fixture::Content(512, static_cast<uint32_t>(i));  // keeps every .bz2 distinct
    files["data/set" + std::to_string(i % 7) + "/file " + std::to_string(i) + ".dat"] = content;
  }
  files["game.exe"] = "the game";
  return files;
}

}  // namespace

TEST(WebStack, FiftyLaunchersUpdateFiftyFoldersAtOnce) {
  const fixture::TempDir client, server, games;
  const auto files = Client();
  for (const auto& [path, content] : files) fixture::WriteFile(client / path, content);
  const auto published = RunProgram({kBin + "/publish", client.path().string(), server.path().string()}, client.path());
  ASSERT_EQ(published.exitCode, 0) << published.err;
  const testsrv::WebStack stack(server.path());

  std::vector<fs::path> folders;
  for (int i = 0; i < kLaunchers; ++i) folders.push_back(games / ("game" + std::to_string(i)));
  // Sanitizer builds run slower: a generous limit.
  for (const crowd::Finished& f : crowd::Run(kBin + "/launcher", folders, stack.Url(), {"--game-exe", "game.exe"})) {
    EXPECT_EQ(f.exitCode, 0) << f.folder << ": " << f.out;
    EXPECT_NE(f.out.find("Download complete, You may start the game"), std::string::npos) << f.folder << ": " << f.out;
    EXPECT_EQ(crowd::RightFiles(f.folder, files), files.size()) << f.folder;
  }
}

namespace {

// A client of download.php that posts a batch from its own loopback address
// with a tiny receive window, then reads nothing until asked: the slow
// reader that once held a PHP-FPM worker for as long as it liked.
class SlowReader {
 public:
  SlowReader(const std::string& from, uint16_t port, const std::string& path, const std::string& form) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0;
    const std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                                "application/x-www-form-urlencoded\r\nContent-Length: " +
                                std::to_string(form.size()) + "\r\n\r\n" + form;
    for (size_t sent = 0; connected_ && sent < request.size();) {
      const ssize_t n = ::send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
  }
  ~SlowReader() { ::close(fd_); }
  SlowReader(const SlowReader&) = delete;
  SlowReader& operator=(const SlowReader&) = delete;
  bool Connected() const { return connected_; }
  // The status line of the answer (reads only that far).
  std::string StatusLine() {
    std::string line;
    char c;
    while (line.size() < 200 && ::recv(fd_, &c, 1, 0) == 1 && c != '\r') line += c;
    return line;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

std::string FormEncoded(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out = "files=";
  for (unsigned char c : bytes) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

// A number from PHP-FPM's status page ("accepted conn", "active processes").
long FpmStatus(const std::string& url, const std::string& field) {
  const auto r = RunProgram({"/usr/bin/curl", "-s", "--max-time", "20", url + "fpm-status"}, fs::current_path());
  const size_t at = r.out.find(field + ":");
  return at == std::string::npos ? -1 : std::stol(r.out.substr(at + field.size() + 1));
}

}  // namespace

// The server folder below the address root (https://host/game/), ten slow
// readers each holding a 12 MiB batch from its own address, and normal
// launchers beside them: every worker is free again while the slow readers
// still hold their connections, a normal batch is served in full, one
// address gets at most four batches at once, and the list keeps its
// no-cache header. Slow readers: 10 + 5, held for the test's length only.
TEST(WebStack, SlowReadersTakeNoWorkerAndTheServerFolderMayLieBelowTheRoot) {
  const fixture::TempDir client, top;
  std::string names;
  uint64_t replyBytes = 0;
  for (int i = 0; i < 6; ++i) {
    const std::string name = "data/part" + std::to_string(i) + ".bin";
    fixture::WriteFile(client / name, fixture::Content(2u << 20, 40 + i));
    names += (i ? "*" : "") + name + ".bz2";
  }
  const fs::path root = top / "game";
  const auto published = RunProgram({kBin + "/publish", client.path().string(), root.string(), "--no-store"}, client.path());
  ASSERT_EQ(published.exitCode, 0) << published.err;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.path().extension() == ".bz2") replyBytes += fs::file_size(e.path());
  fixture::WriteFile(top / "list.bz2", fixture::Bz2(names));

  testsrv::WebStack stack(top.path());
  const std::string base = stack.Url() + "game/";
  auto normalBatch = [&] {
    return RunProgram({"/usr/bin/curl", "-s", "-o", (top / "reply").string(), "-w", "%{http_code} %{size_download} %{time_total}",
                       "--max-time", "60", "--data-urlencode", "files@" + (top / "list.bz2").string(),
                       base + "download.php"},
                      top.path());
  };
  const auto alone = normalBatch();
  EXPECT_EQ(alone.out.substr(0, alone.out.rfind(' ')), "200 " + std::to_string(replyBytes));

  const std::string form = FormEncoded(fixture::Bz2(names));
  const long acceptedBefore = FpmStatus(stack.Url(), "accepted conn");
  std::vector<std::unique_ptr<SlowReader>> slow;
  for (int i = 0; i < 10; ++i)
    slow.push_back(std::make_unique<SlowReader>("127.0.0." + std::to_string(11 + i), stack.Port(), "/game/download.php", form));
  for (const auto& s : slow) ASSERT_TRUE(s->Connected());
  // Every slow request has reached a worker (each status request counts too).
  long polls = 1;
  for (; polls < 400 && FpmStatus(stack.Url(), "accepted conn") < acceptedBefore + 10 + polls; ++polls)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The workers are free again (the one answering is the status page's own)
  // while all ten still hold their replies unread.
  long active = -1;
  for (int i = 0; i < 400 && (active = FpmStatus(stack.Url(), "active processes")) != 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(active, 1) << "PHP-FPM workers still held by slow readers";

  const auto beside = normalBatch();
  EXPECT_EQ(beside.out.substr(0, beside.out.rfind(' ')), "200 " + std::to_string(replyBytes)) << beside.err;
  std::printf("normal batch of %llu bytes: %s s alone, %s s beside 10 slow readers\n",
              static_cast<unsigned long long>(replyBytes), alone.out.substr(alone.out.rfind(' ') + 1).c_str(),
              beside.out.substr(beside.out.rfind(' ') + 1).c_str());

  // One address: four batches at once; none of them reads, so none ends,
  // and a fifth held beside them is refused, however late nginx took each.
  std::vector<std::unique_ptr<SlowReader>> oneAddress;
  bool refused = false;
  while (!refused && oneAddress.size() < 8) {
    oneAddress.push_back(std::make_unique<SlowReader>("127.0.0.30", stack.Port(), "/game/download.php", form));
    refused = oneAddress.back()->StatusLine() == "HTTP/1.1 429 Too Many Requests";
  }
  EXPECT_TRUE(refused) << "no batch from one address refused among " << oneAddress.size();
  std::printf("one address: batch %zu refused\n", oneAddress.size());

  const auto head = RunProgram({"/usr/bin/curl", "-s", "-D", "-", "-o", "/dev/null", base + "files.xml"}, top.path());
  EXPECT_NE(head.out.find("Cache-Control: public, max-age=0, s-maxage=5, must-revalidate"), std::string::npos) << head.out;
  for (const char* hidden : {".publish/holder", "other.php", "list.bz2/../.publish/compressed"}) {
    const auto r = RunProgram({"/usr/bin/curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", base + hidden}, top.path());
    EXPECT_EQ(r.out, "404") << hidden;
  }
}
