#pragma once
// The CDN tier as operators run it, on 127.0.0.1: nginx as a static origin
// (deploy/cdn/serve-origin.sh: HTTP/2 over TLS with a test CA, and plain
// HTTP for the edge) and Varnish as the edge cache in front of an origin
// (deploy/cdn/serve-edge.sh). Each lives as long as its object; everything
// they write goes to a private folder.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ClientFixture.h"
#include "TestServers.h"

namespace testsrv {

// Varnish compiles its configuration with the C compiler before it listens:
// seconds on a busy machine.
inline void WaitLong(uint16_t port, const std::string& what) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!CanConnect(port)) {
    if (std::chrono::steady_clock::now() > until) throw std::runtime_error(what + " did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

class StaticOrigin {
 public:
  explicit StaticOrigin(const std::filesystem::path& root)
      : tlsPort_(FreePort()),
        plainPort_(FreePort()),
        child_({std::string(SOURCE_DIR) + "/deploy/cdn/serve-origin.sh", root.string(), std::to_string(tlsPort_),
                std::to_string(plainPort_), state_.path().string()},
               (state_ / "serve-origin.log").string()) {
    WaitLong(tlsPort_, "nginx as the origin (see " + state_.path().string() + ")");
    WaitLong(plainPort_, "nginx as the origin (see " + state_.path().string() + ")");
  }
  std::string TlsUrl() const { return "https://127.0.0.1:" + std::to_string(tlsPort_) + "/"; }
  std::string PlainUrl() const { return "http://127.0.0.1:" + std::to_string(plainPort_) + "/"; }
  std::string Backend() const { return "127.0.0.1:" + std::to_string(plainPort_); }
  std::filesystem::path CaFile() const { return state_ / "tls" / "ca.pem"; }
  // "<method> <path> <status> <bytes> <range> <protocol>", one per request
  // answered so far.
  std::vector<std::string> Requests() const {
    std::ifstream in(state_ / "access.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  fixture::TempDir state_;
  uint16_t tlsPort_, plainPort_;
  ChildProcess child_;
};

class Edge {
 public:
  explicit Edge(const std::string& originHostPort)
      : port_(FreePort()),
        child_({std::string(SOURCE_DIR) + "/deploy/cdn/serve-edge.sh", originHostPort, std::to_string(port_),
                state_.path().string()},
               (state_ / "serve-edge.log").string()) {
    WaitLong(port_, "Varnish as the edge (see " + state_.path().string() + ")");
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  fixture::TempDir state_;
  uint16_t port_;
  ChildProcess child_;
};

}  // namespace testsrv
