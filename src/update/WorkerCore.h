#pragma once
// The parts of the update worker that every stage shares: its settings, the
// pending display values and the two marshalled refreshes. TDownloaderThread
// derives from it; CheckFiles and the transfer stages take it by reference,
// which keeps each stage testable without a network.
#include <atomic>
#include <cstdint>

#include "update/DownloadSettings.h"
#include "update/PendingDisplay.h"

class WorkerCore {
 public:
  WorkerCore(DownloadSettings settings, ITaskbar* const* taskbarSlot, double* storedTimestamp)
      : params(std::move(settings)), taskbarSlot(taskbarSlot), storedTimestamp(storedTimestamp) {}
  virtual ~WorkerCore() = default;
  WorkerCore(const WorkerCore&) = delete;
  WorkerCore& operator=(const WorkerCore&) = delete;

  DownloadSettings params;
  ITaskbar* const* taskbarSlot;  // the pointer it points to is null without taskbar progress
  double* storedTimestamp;
  PendingDisplay pending;
  int64_t expectedTotal = 0;
  bool buttonsEnabled = false;

  ITaskbar* Taskbar() const { return taskbarSlot ? *taskbarSlot : nullptr; }
  IWindowThread& Ui() const { return *params.ui; }

  // Applies the pending values on the window's thread; the worker waits.
  void SyncProgress();
  // Both buttons take buttonsEnabled, on the window's thread.
  void SyncButtons();
  // Shows or hides a label (downloadStatus, speedStatus) on the window's thread.
  void SetVisible(ILabel* label, bool visible);
  // Status text N: tag N, entry N as the text, then SyncProgress.
  void ShowStatus(int index);
  // Sets the taskbar progress state on the window's thread, when there is one.
  void SetTaskbarState(TaskbarState state);

  void RequestStop() { stopRequested_ = true; }
  bool StopRequested() const { return stopRequested_; }

 private:
  std::atomic<bool> stopRequested_{false};
};
