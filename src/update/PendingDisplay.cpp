/*
 * Pushes the values set since the last refresh into the front end's bars and labels. Each flag is
 * cleared once its value is applied, so calling again with nothing new set touches no control. The
 * taskbar may be null and is then left out.
 */
#include "update/PendingDisplay.h"

#include "update/DownloadSettings.h"
#include "update/StatusTexts.h"

void PendingDisplay::Apply(const DownloadSettings& t, ITaskbar* taskbar) {
  if (dFilePos_) { t.file_progress->SetPosition(filePos_); dFilePos_ = false; }
  if (dFileMax_) { t.file_progress->SetMax(fileMax_); dFileMax_ = false; }
  if (dTotalPos_) {
    t.total_progress->SetPosition(totalPos_);
    dTotalPos_ = false;
    // The bar's values as it holds them now: a maximum applied in this same
    // refresh reaches the taskbar only with the next position change.
    if (taskbar)
      taskbar->SetProgressValue(static_cast<uint64_t>(t.total_progress->Position()),
                                static_cast<uint64_t>(t.total_progress->Max()));
  }
  if (dTotalMax_) { t.total_progress->SetMax(totalMax_); dTotalMax_ = false; }
  if (dStatus_) {
    if (statusTag_) {
      // The sign selects the form: tag -3 composes entry 3 with status_, while tag 5 shows entry 5
      // as it stands and ignores status_.
      const int tag = *statusTag_;
      t.lblStatus->SetTag(tag);
      t.lblStatus->SetCaption(tag < 0 ? ComposeStatus((*t.StatusTexts)[static_cast<size_t>(-tag)], status_)
                                      : (*t.StatusTexts)[static_cast<size_t>(tag)]);
    } else {
      t.lblStatus->SetCaption(status_);
    }
    dStatus_ = false;
  }
  if (dCount_) { t.downloadStatus->SetCaption(count_); dCount_ = false; }
  if (dSpeed_) { t.speedStatus->SetCaption(speed_); dSpeed_ = false; }
}
