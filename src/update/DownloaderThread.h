#pragma once
// The update worker: one complete update run of the game client on a thread
// of its own. It fetches the manifest, replaces the launcher when the
// manifest announces another one, verifies the local files, downloads what is
// missing or changed, records the newest timestamp in "data.dat" and enables
// Start and Full check again. It reaches its front end only through the
// interfaces in DownloadSettings (SyncProgress, SyncButtons, message boxes).
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "manifest/Manifest.h"
#include "update/Transfer.h"

// How a run ended, for front ends that report it (the console's exit code).
enum class RunOutcome {
  Running,
  Updated,           // downloads done (or none needed), closing steps run
  ManifestFailed,    // the manifest could not be fetched or read; closing steps run
  SelfUpdateFailed,  // the new launcher could not be fetched; closing steps run
  Replaced,          // update.sh has taken over; the application was asked to end
  Aborted,           // an error went to the exception display; no closing steps
  Exited,            // the front end's ExitProcess returned by throwing (tests)
  Stopped,           // a stop request ended the run during verification
  DownloadFailed,    // a download failed; the files it did not bring are as they were
  NotVerified,       // every download ran, but a file did not match its digest and was not put in place
  FolderBusy,        // another launcher is updating the same game folder; nothing was touched
};

class TDownloaderThread : public TransferWorker {
 public:
  // Suspended; a baseUrl not ending with "/" shows the address message and
  // calls ui.ExitProcess(1). Empty launcherPath/launcherFolder in the
  // settings are filled with the running executable's.
  TDownloaderThread(double* storedTimestamp, ITaskbar* const* taskbarSlot, const DownloadSettings& settings);
  ~TDownloaderThread() override;  // asks to stop, joins

  void Start();  // runs Execute on a std::thread
  void WaitFor();
  bool Finished() const { return finished_; }
  RunOutcome Outcome() const { return outcome_; }

  // Arguments the replacement launcher is started with (the console passes
  // its own); none by default.
  void SetRelaunchArguments(std::vector<std::string> arguments) { relaunchArguments_ = std::move(arguments); }
  // After a Replaced run with handOverInPlace: the script the front end
  // replaces its process with (ReplaceProcessWithScript); empty otherwise.
  const std::string& HandOverScript() const { return handOverScript_; }
  // Called on the worker thread once the run has ended, whatever its outcome
  // (a front end's event loop uses it to stop). Set before Start.
  void SetOnFinished(std::function<void()> onFinished) { onFinished_ = std::move(onFinished); }

 protected:
  void Execute();

 private:
  void Run();
  void ClosingSteps();
  bool GameProgramPresent() const;
  void ManifestFailure(const std::u16string& text);
  bool LockGameFolder();
  void RemoveStaleStages(const ManifestSet& manifest, const File& self);

  std::thread thread_;
  std::atomic<bool> finished_{false};
  std::atomic<RunOutcome> outcome_{RunOutcome::Running};
  std::vector<std::string> relaunchArguments_;
  std::string handOverScript_;
  std::function<void()> onFinished_;
};

// Moves every entry above the single-file threshold to the front, keeping
// their order; the end marker (size 0) never moves forward.
void MoveBigFilesToFront(WorkList& list);

// The timestamp to record after a successful download stage: the largest
// among the downloaded entries (first of equals wins, NaN never wins over an
// earlier value), or, when nothing had to be downloaded, the largest in the
// whole manifest. Kept below every entry whose digest did not match, so that
// the next quick check fetches those again. Nothing when there is no value.
std::optional<double> TimestampToRecord(const WorkList& downloaded, const std::vector<double>& manifestTimestamps,
                                        const std::vector<double>& mismatched);
