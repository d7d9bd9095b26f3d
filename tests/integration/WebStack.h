#pragma once
// The update server as operators run it: nginx and PHP-FPM with the
// configuration in deploy/nginx, started as the current user on 127.0.0.1
// through deploy/nginx/serve-local.sh. Everything the pair writes goes to a
// private folder; the script stops both when this object goes, and on its
// own when the test process dies.
#include <filesystem>
#include <string>
#include <vector>

#include "ClientFixture.h"
#include "TestServers.h"

namespace testsrv {

class WebStack {
 public:
  // memoryLog: where download.php appends each request's peak memory (empty: nowhere).
  explicit WebStack(const std::filesystem::path& root, const std::string& memoryLog = "")
      : port_(FreePort()), child_(Argv(root, port_, state_.path(), memoryLog), (state_ / "serve-local.log").string()) {
    WaitForPort(port_, "nginx with PHP-FPM (see " + state_.path().string() + ")");
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  uint16_t Port() const { return port_; }

 private:
  static std::vector<std::string> Argv(const std::filesystem::path& root, uint16_t port,
                                       const std::filesystem::path& state, const std::string& memoryLog) {
    return {"env", "DOWNLOAD_PHP_MEMORY_LOG=" + memoryLog, std::string(SOURCE_DIR) + "/deploy/nginx/serve-local.sh",
            root.string(), std::to_string(port), state.string()};
  }

  fixture::TempDir state_;
  uint16_t port_;
  ChildProcess child_;
};

}  // namespace testsrv
