#pragma once
// Real servers on 127.0.0.1 for the integration tests: PHP's built-in server
// with the real download.php, and a small scripted server for staging faults.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace testsrv {

inline uint16_t FreePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("no free port");
  ::close(s);
  return ntohs(a.sin_port);
}

inline bool CanConnect(uint16_t port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

// A child process that is ended (SIGTERM) and reaped when the object goes.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::string& quietTo = "/dev/null",
               const std::string& cwd = "") {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, quietTo.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, quietTo.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    const int r = posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (r != 0) throw std::runtime_error("cannot start " + argv[0]);
  }
  ~ChildProcess() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

 private:
  pid_t pid_ = -1;
};

inline void WaitForPort(uint16_t port, const std::string& what) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!CanConnect(port)) {
    if (std::chrono::steady_clock::now() > until) throw std::runtime_error(what + " did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// php -S 127.0.0.1:<port> -t root, its log kept beside root.
class PhpServer {
 public:
  explicit PhpServer(const std::filesystem::path& root)
      : port_(FreePort()),
        log_(root.string() + ".php-log"),
        child_({"php", "-S", "127.0.0.1:" + std::to_string(port_), "-t", root.string()}, log_) {
    WaitForPort(port_, "php -S");
  }
  ~PhpServer() { std::filesystem::remove(log_); }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  uint16_t Port() const { return port_; }

  // "GET /files.xml", "POST /download.php", ... in order, from the server's
  // log; forgets them, so the next call lists only newer requests. The
  // server logs a request after answering it: wait until the log is quiet.
  std::vector<std::string> TakeRequests() {
    std::vector<std::string> all = LoggedRequests();
    for (int i = 0; i < 40; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::vector<std::string> again = LoggedRequests();
      if (again.size() == all.size() && i >= 3) break;
      all = std::move(again);
    }
    std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(std::min(seen_, all.size())), all.end());
    seen_ = all.size();
    return fresh;
  }

 private:
  std::vector<std::string> LoggedRequests() const {
    std::ifstream in(log_);
    std::vector<std::string> all;
    for (std::string line; std::getline(in, line);)
      if (const size_t p = line.find("]: "); p != std::string::npos && line.find(" /", p) != std::string::npos)
        all.push_back(line.substr(p + 3));
    return all;
  }

  uint16_t port_;
  std::string log_;
  ChildProcess child_;
  size_t seen_ = 0;
};

struct Request {
  std::string method, path, body;
  std::string head;  // the request line and headers as they came
};

// What a streaming handler sends through: bytes as they are to go out, and
// whether the client has gone (or the server is stopping).
class Connection {
 public:
  Connection(int socket, const std::atomic<bool>& stop) : socket_(socket), stop_(stop) {}
  bool Send(const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::send(socket_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // Waits up to ms; true when the client closed its side or the server stops.
  bool Gone(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
      if (stop_) return true;
      char c;
      const ssize_t n = ::recv(socket_, &c, 1, MSG_DONTWAIT | MSG_PEEK);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  int socket_;
  const std::atomic<bool>& stop_;
};

// The [first, end) spans a request's "Range: bytes=a-b[,c-d...]" names, in
// its order; none without that header.
inline std::vector<std::pair<uint64_t, uint64_t>> RequestedRanges(const std::string& head) {
  static const std::regex range("[Rr]ange: bytes=([0-9,-]+)");
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  std::smatch m;
  if (!std::regex_search(head, m, range)) return spans;
  const std::string list = m[1];
  for (size_t at = 0; at < list.size();) {
    const size_t comma = std::min(list.find(',', at), list.size());
    const std::string one = list.substr(at, comma - at);
    const size_t dash = one.find('-');
    spans.emplace_back(std::stoull(one.substr(0, dash)), std::stoull(one.substr(dash + 1)) + 1);
    at = comma + 1;
  }
  return spans;
}

// A 206 answer with spans of data, as a static server sends one: a single
// span plain with its Content-Range, or multipart/byteranges whose parts
// carry partHeaders before their own Content-Range. body is what a client
// downloads; Text() the whole answer.
struct RangeReply {
  std::string head, body;
  std::string Text() const {
    return head + "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  }
};

inline RangeReply ReplyWithRanges(const std::string& data, const std::vector<std::pair<uint64_t, uint64_t>>& spans,
                                  bool multipart, const std::string& boundary, const std::string& partHeaders = "") {
  RangeReply r;
  if (!multipart) {
    r.body = data.substr(spans[0].first, spans[0].second - spans[0].first);
    r.head = "HTTP/1.1 206 Partial\r\nContent-Range: bytes " + std::to_string(spans[0].first) + "-" +
             std::to_string(spans[0].second - 1) + "/" + std::to_string(data.size()) + "\r\n";
    return r;
  }
  for (const auto& [a, b] : spans)
    r.body += "\r\n--" + boundary + "\r\n" + partHeaders + "Content-Range: bytes " + std::to_string(a) + "-" +
              std::to_string(b - 1) + "/" + std::to_string(data.size()) + "\r\n\r\n" + data.substr(a, b - a);
  r.body += "\r\n--" + boundary + "--\r\n";
  r.head = "HTTP/1.1 206 Partial\r\nContent-Type: multipart/byteranges; boundary=" + boundary + "\r\n";
  return r;
}

// A scripted HTTP server: each connection carries one request, answered with
// the raw bytes the handler returns, then closed. A streaming handler, when
// given and when it takes the request (returns true), sends the answer
// itself over time instead (a stalling or endless server).
class LoopbackServer {
 public:
  using Handler = std::function<std::string(const Request&)>;
  using Streamer = std::function<bool(const Request&, Connection&)>;
  explicit LoopbackServer(Handler handler, Streamer streamer = {})
      : handler_(std::move(handler)), streamer_(std::move(streamer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("cannot listen");
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~LoopbackServer() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  std::vector<Request> Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  static std::string Response(int status, const std::string& body, const std::string& type = "application/octet-stream") {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  }
  // Announces the whole body but sends only its first `sent` bytes.
  static std::string Cut(const std::string& body, size_t sent) {
    return Response(200, body).substr(0, Response(200, body).size() - body.size() + sent);
  }
  // No length announced: the end of the connection ends the body.
  static std::string Unannounced(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n" + body;
  }

 private:
  void Serve() {
    while (!stop_) {
      const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      Request r;
      if (Read(c, r)) {
        {
          std::lock_guard lock(mutex_);
          requests_.push_back(r);
        }
        Connection connection(c, stop_);
        if (!streamer_ || !streamer_(r, connection)) connection.Send(handler_(r));
      }
      ::shutdown(c, SHUT_WR);
      char drain[256];
      while (::recv(c, drain, sizeof drain, 0) > 0) {
      }
      ::close(c);
    }
  }
  static bool Read(int c, Request& r) {
    std::string data;
    char buf[4096];
    size_t headerEnd;
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return false;
      data.append(buf, static_cast<size_t>(n));
    }
    const std::string head = data.substr(0, headerEnd);
    r.head = head;
    const size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
    r.method = head.substr(0, sp1);
    r.path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t length = 0;
    for (const char* key : {"Content-Length: ", "content-length: "})
      if (const size_t p = head.find(key); p != std::string::npos) length = std::stoul(head.substr(p + 16));
    r.body = data.substr(headerEnd + 4);
    while (r.body.size() < length) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return false;
      r.body.append(buf, static_cast<size_t>(n));
    }
    return true;
  }

  Handler handler_;
  Streamer streamer_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
};

}  // namespace testsrv
