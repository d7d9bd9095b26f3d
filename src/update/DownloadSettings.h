#pragma once
// What the window hands to each update worker. The record owns its texts;
// the control references are borrowed from the front end, which outlives
// the worker.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/FrontEnd.h"
#include "resources/Deployment.h"
#include "update/StatusTexts.h"

struct DownloadSettings {
  std::u16string baseUrl;  // ends with "/"
  std::u16string gameExe;  // relative to the launcher's folder
  uint8_t spareFlag = 0;
  uint8_t fullCheck = 0;
  ILabel* lblStatus = nullptr;
  ILabel* downloadStatus = nullptr;
  ILabel* speedStatus = nullptr;
  IProgressBar* file_progress = nullptr;
  IProgressBar* total_progress = nullptr;
  IButton* StartBtn = nullptr;
  IButton* FullCheckBtn = nullptr;
  StatusTextTable* StatusTexts = nullptr;
  uint8_t noPeerCheck = 0;
  uint8_t noHostCheck = 0;

  // Our additions for a platform without a process-wide application object:
  // the window's thread services, and the running launcher's full path and
  // folder (with trailing "/"), which tests point at a stand-in.
  IWindowThread* ui = nullptr;
  std::string launcherPath;
  std::string launcherFolder;

  // Network limits (deployment.json may change them): a connection must be
  // made within connectTimeout seconds, and a transfer that moves fewer than
  // lowSpeedLimit bytes per second for lowSpeedTime seconds is given up.
  long connectTimeout = 30;
  long lowSpeedLimit = 100;
  long lowSpeedTime = 60;
  // The most a transfer takes from the network per second; 0: no limit.
  int64_t maxBytesPerSecond = 0;
  // Base addresses of servers holding the same server folder (UTF-8, each
  // ending in "/").
  std::vector<std::string> mirrors;

  // A failed download stage ends the process with code 0 (the window's
  // rule); a front end that reports the failure itself (the console) turns
  // this off and reads the run's outcome instead.
  bool exitOnFailedDownload = true;

  // The operator's CA certificates (PEM) the launcher carries, trusted
  // beside the system's store; empty: the system's store alone.
  std::string caCertificates;
  // The system's CA bundle file; empty: the transfer library's default.
  // Tests point it at a stand-in for the machine's store.
  std::string systemCaFile;

  // The console on POSIX: the update script is not started beside the
  // launcher but left for the front end to replace the process with (see
  // TDownloaderThread::HandOverScript), so that the caller waits on one
  // process until the new launcher ends and gets its output and exit code.
  bool handOverInPlace = false;

  // The Ed25519 public keys the manifest must be signed by (the bundle's
  // manifest keys); none: manifests are read unsigned, as they always were.
  std::vector<std::array<uint8_t, 32>> manifestKeys;
  // With keys: the deployment a signed list must name (empty: any), and the
  // lowest list version a launcher accepts even in a fresh folder.
  std::string deploymentName;
  uint64_t minListVersion = 0;
};

// The deployment's part of the settings (TLS, network limits, trust), the
// same for every front end.
inline void ApplyDeployment(DownloadSettings& s, const DeploymentSettings& d) {
  s.noPeerCheck = d.noPeerCheck ? 1 : 0;
  s.noHostCheck = d.noHostCheck ? 1 : 0;
  s.connectTimeout = d.connectTimeout;
  s.lowSpeedLimit = d.lowSpeedLimit;
  s.lowSpeedTime = d.lowSpeedTime;
  s.maxBytesPerSecond = d.maxBytesPerSecond;
  s.mirrors = d.mirrors;
  s.manifestKeys = d.manifestKeys;
  s.caCertificates = d.caCertificates;
  s.deploymentName = d.deploymentName;
  s.minListVersion = d.minListVersion;
}
