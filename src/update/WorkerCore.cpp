/*
 * Brings display changes to the window's thread and waits for them: ShowStatus queues its text in
 * pending for SyncProgress, the other setters marshal their one change directly.
 */
#include "update/WorkerCore.h"

void WorkerCore::SyncProgress() {
  Ui().RunAndWait([this] { pending.Apply(params, Taskbar()); });
}

void WorkerCore::SyncButtons() {
  // Copied once, so that both buttons get the same value.
  const bool enabled = buttonsEnabled;
  Ui().RunAndWait([this, enabled] {
    params.StartBtn->SetEnabled(enabled);
    params.FullCheckBtn->SetEnabled(enabled);
  });
}

void WorkerCore::SetVisible(ILabel* label, bool visible) {
  Ui().RunAndWait([label, visible] { label->SetVisible(visible); });
}

void WorkerCore::ShowStatus(int index) {
  pending.StatusLine(index);
  SyncProgress();
}

void WorkerCore::SetTaskbarState(TaskbarState state) {
  if (ITaskbar* t = Taskbar()) Ui().RunAndWait([t, state] { t->SetProgressState(state); });
}
