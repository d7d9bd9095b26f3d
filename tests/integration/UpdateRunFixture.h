#pragma once
// Runs whole update runs (TDownloaderThread) against a server on 127.0.0.1,
// with a game folder as the working folder and a recording front end.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "../update/Recorders.h"
#include "ClientFixture.h"
#include "TestServers.h"
#include "platform/GameFolder.h"
#include "platform/Utf.h"
#include "update/DownloaderThread.h"
#include "manifest/StateFile.h"

inline void PrintTo(const RecordedBox& b, std::ostream* os) {
  *os << "{\"" << Utf16ToUtf8(b.text) << "\", \"" << Utf16ToUtf8(b.caption) << "\", icon " << static_cast<int>(b.icon)
      << "}";
}

// Answers like a web server with download.php in front of root: GET serves
// files, a POST to download.php the named .bz2 files back to back, or
// "Missing <name>" at the first one root lacks.
inline std::string ServeLikeDownloadPhp(const std::filesystem::path& root, const testsrv::Request& r) {
  using testsrv::LoopbackServer;
  std::string path = r.path.substr(1);
  if (r.method == "GET") {
    std::string decoded;
    for (size_t i = 0; i < path.size(); ++i) {
      if (path[i] == '%' && i + 2 < path.size()) {
        decoded += static_cast<char>(std::stoi(path.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        decoded += path[i];
      }
    }
    if (!std::filesystem::is_regular_file(root / decoded)) return LoopbackServer::Response(404, "Not found", "text/plain");
    return LoopbackServer::Response(200, fixture::ReadFile(root / decoded));
  }
  std::string form;
  for (size_t i = 6; i < r.body.size(); ++i) {  // after "files="
    if (r.body[i] == '%') {
      form += static_cast<char>(std::stoi(r.body.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      form += r.body[i] == '+' ? ' ' : r.body[i];
    }
  }
  const std::string names = fixture::Bunzip(form);
  std::string out;
  size_t start = 0;
  for (;;) {
    const size_t star = names.find('*', start);
    const std::string name = names.substr(start, star == std::string::npos ? std::string::npos : star - start);
    const auto file = root / fixture::FsPath(name);
    if (!std::filesystem::is_regular_file(file)) {
      out += "Missing " + name;
      break;
    }
    out += fixture::ReadFile(file);
    if (star == std::string::npos) break;
    start = star + 1;
  }
  return LoopbackServer::Response(200, out);
}

// The names a batch request asked for.
inline std::vector<std::string> BatchNames(const testsrv::Request& r) {
  std::string form;
  for (size_t i = 6; i < r.body.size(); ++i) {
    if (r.body[i] == '%') {
      form += static_cast<char>(std::stoi(r.body.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      form += r.body[i];
    }
  }
  std::vector<std::string> names;
  const std::string list = fixture::Bunzip(form);
  size_t start = 0;
  for (size_t star; (star = list.find('*', start)) != std::string::npos; start = star + 1)
    names.push_back(list.substr(start, star - start));
  names.push_back(list.substr(start));
  return names;
}

class UpdateRunTest : public ::testing::Test {
 protected:
  fixture::TempDir server, game;
  std::unique_ptr<RecordingFrontEnd> fe;
  double stored = 0.0;
  RunOutcome outcome = RunOutcome::Running;
  long lowSpeedTime = 60;  // the stall limit of the runs
  std::string caCertificates;  // PEM the launcher carries (packsmith --ca-cert)
  std::string systemCaFile;    // stands in for the system's CA bundle when set

  static size_t StagingFilesIn(const std::filesystem::path& folder) {
    size_t n = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
      n += IsStagingName(e.path().filename().string()) ? 1 : 0;
    return n;
  }

  std::string StatePath() const { return game.path().string() + "/data.dat"; }

  // One update run; a new recorder each time. The stored timestamp comes
  // from data.dat, as the start-up reads it.
  RunOutcome Run(const std::string& url, uint8_t fullCheck = 0, uint8_t noPeerCheck = 0, uint8_t noHostCheck = 0,
                 const std::u16string& gameExe = u"game.exe") {
    fe = std::make_unique<RecordingFrontEnd>();
    stored = ReadStateFile(StateFilePath(game.path().string() + "/", gameExe), 0.0);
    fixture::CurrentDir cd(game.path());
    DownloadSettings s = fe->Settings(Utf8ToUtf16(url), gameExe, fullCheck);
    s.noPeerCheck = noPeerCheck;
    s.noHostCheck = noHostCheck;
    s.lowSpeedTime = lowSpeedTime;
    s.caCertificates = caCertificates;
    if (!systemCaFile.empty()) s.systemCaFile = systemCaFile;
    s.launcherPath = (game.path() / "launcher").string();
    s.launcherFolder = game.path().string() + "/";
    TDownloaderThread worker(&stored, &fe->taskbarSlot, s);
    worker.Start();
    worker.WaitFor();
    outcome = worker.Outcome();
    return outcome;
  }

  std::vector<std::u16string> Statuses() const { return fe->lblStatus.Captions(); }
  std::u16string Status() const { return fe->lblStatus.Caption(); }
  std::vector<RecordedBox> Boxes() const { return fe->ui.Boxes(); }
  bool Downloaded(const std::u16string& path) const {
    for (const auto& s : Statuses())
      if (s == u"Downloading " + path) return true;
    return false;
  }
  int DownloadCount() const {
    int n = 0;
    for (const auto& s : Statuses()) n += s.starts_with(u"Downloading ") && s != u"Downloading updates list";
    return n;
  }
  void ExpectClient(const std::vector<fixture::Entry>& entries) const {
    for (const auto& e : entries)
      EXPECT_EQ(fixture::Md5Hex(fixture::ReadFile(game.path() / fixture::FsPath(e.path))), fixture::Md5Hex(e.content))
          << e.path;
  }
  // Modification times of the game folder's files (the state files aside).
  std::map<std::string, std::filesystem::file_time_type> Mtimes() const {
    std::map<std::string, std::filesystem::file_time_type> m;
    for (const auto& f : std::filesystem::recursive_directory_iterator(game.path()))
      if (f.is_regular_file() && f.path().filename() != "data.dat" && f.path().filename() != "files.installed.xml")
        m[std::filesystem::relative(f.path(), game.path()).string()] = f.last_write_time();
    return m;
  }
  // The run ended the way a failed download stage ends the launcher.
  void ExpectFailedStage() const {
    EXPECT_EQ(outcome, RunOutcome::Exited);
    EXPECT_EQ(fe->ui.ExitCodes(), std::vector<int>{0});
    EXPECT_EQ(Status(), u"Could not update files");
    EXPECT_EQ(fe->lblStatus.Tag(), 3);
    EXPECT_FALSE(fe->StartBtn.Enabled());
  }
};
