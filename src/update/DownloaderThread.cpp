#include "update/DownloaderThread.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <exception>
#include <limits>

#include "platform/Files.h"
#include "platform/Error.h"
#include "platform/Process.h"
#include "platform/Utf.h"
#include "update/CheckFiles.h"
#include "update/ChunkDownload.h"
#include "update/DecodeSink.h"
#include "update/DownloadFiles.h"
#include "update/DroppedFiles.h"
#include "update/InstalledIndex.h"
#include "manifest/Manifest.h"
#include "update/ManifestGate.h"
#include "manifest/Paths.h"
#include "update/ResumeArea.h"
#include "update/SelfUpdate.h"
#include "manifest/StateFile.h"

namespace {

DownloadSettings WithLauncherPaths(DownloadSettings s) {
  if (s.launcherPath.empty()) s.launcherPath = PathToUtf8(ExecutablePath());
  if (s.launcherFolder.empty()) s.launcherFolder = ExecutableFolder();
  if (!s.launcherFolder.empty() && s.launcherFolder.back() != '/') s.launcherFolder += '/';
  return s;
}

// The largest value by a less-than test, the first of equal ones winning.
std::optional<double> Largest(const std::vector<double>& values) {
  if (values.empty()) return std::nullopt;
  double best = values.front();
  for (double v : values)
    if (best < v) best = v;
  return best;
}

}  // namespace

void MoveBigFilesToFront(WorkList& list) {
  size_t first = 0;
  while (first < list.size() && list[first].size > kSingleFileThreshold) ++first;
  for (size_t p = first + 1; p < list.size(); ++p)
    if (list[p].size > kSingleFileThreshold) std::swap(list[first++], list[p]);
}

std::optional<double> TimestampToRecord(const WorkList& downloaded, const std::vector<double>& manifestTimestamps,
                                        const std::vector<double>& mismatched) {
  std::vector<double> values;
  for (const File& f : downloaded) values.push_back(f.timestamp);
  std::optional<double> newest = downloaded.empty() ? Largest(manifestTimestamps) : Largest(values);
  if (!newest) return std::nullopt;
  for (double bad : mismatched) {
    // Strictly below the broken file's timestamp: quick check then keeps
    // sending it to download. A NaN there leaves nothing safe to record.
    if (std::isnan(bad)) return std::nullopt;
    const double below = std::nextafter(bad, -std::numeric_limits<double>::infinity());
    if (below < *newest || std::isnan(*newest)) newest = below;
  }
  return newest;
}

TDownloaderThread::TDownloaderThread(double* storedTimestamp, ITaskbar* const* taskbarSlot,
                                     const DownloadSettings& settings)
    : TransferWorker(WithLauncherPaths(settings), taskbarSlot, storedTimestamp) {
  if (params.baseUrl.empty() || params.baseUrl.back() != u'/') {
    Ui().MessageBox(u"Address is not ending with \"/\"! (Did you use Packsmith?)", u"Error", MsgIcon::Error);
    Ui().ExitProcess(1);
  }
}

TDownloaderThread::~TDownloaderThread() {
  RequestStop();
  WaitFor();
}

void TDownloaderThread::Start() { thread_ = std::thread([this] { Run(); }); }

void TDownloaderThread::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

void TDownloaderThread::Run() {
  try {
    Execute();
  } catch (const ProcessExit&) {
    outcome_ = RunOutcome::Exited;
  } catch (const std::exception& e) {
    outcome_ = RunOutcome::Aborted;
    Ui().ShowException(Utf8ToUtf16(e.what()));
  }
  // Nothing of this run may outlive it (files, handles); an incomplete file goes.
  DiscardOutputFile();
  completed.clear();
  curl.reset();
  CloseFolder();
  finished_ = true;
  if (onFinished_) onFinished_();
}

void TDownloaderThread::ClosingSteps() {
  curl.reset();
  // Only an update that went through shows full bars. A refused list, a
  // failed download or a busy folder leaves them empty, and Start is offered
  // only when there is a game program to start (an earlier install can still
  // be played while the server is away).
  const bool finished = outcome_ == RunOutcome::Updated;
  SetVisible(params.downloadStatus, false);
  SetVisible(params.speedStatus, false);
  const int64_t done = finished ? 1 : 0;
  pending.FileMax(1).FilePosition(done).TotalMax(1).TotalPosition(done).Count(u"").Speed(u"");
  SyncProgress();
  SetTaskbarState(TaskbarState::NoProgress);
  buttonsEnabled = true;
  SyncButtons();
  if (!finished && !GameProgramPresent()) Ui().RunAndWait([this] { params.StartBtn->SetEnabled(false); });
}

bool TDownloaderThread::GameProgramPresent() const {
  std::u16string program = params.gameExe;
  for (char16_t& c : program)
    if (c == u'\\') c = u'/';
  std::error_code ec;
  return !program.empty() && std::filesystem::is_regular_file(PathFromUtf8(params.launcherFolder + Utf16ToUtf8(program)), ec);
}

void TDownloaderThread::ManifestFailure(const std::u16string& text) {
  params.lblStatus->SetTag(3);
  Ui().MessageBox(text, u"Unable to download...", MsgIcon::Error);
  pending.StatusLine(3);
  SyncProgress();
  outcome_ = RunOutcome::ManifestFailed;
  ClosingSteps();
}

bool TDownloaderThread::LockGameFolder() {
  int err = 0;
  if (Folder().TryLock(err)) return true;
  const std::string folder = PathToUtf8(std::filesystem::current_path());
  params.lblStatus->SetTag(3);
  Ui().MessageBox(IsLockedByOther(err) ? U16("Another launcher is already updating the game in " + folder +
                                           ".\nWait until it has finished, then start again.")
                                     : U16("The game folder " + folder + " cannot be locked for the update: " +
                                           ErrorText(err)),
                  u"Unable to download...", MsgIcon::Error);
  ShowStatus(3);
  outcome_ = RunOutcome::FolderBusy;
  ClosingSteps();
  return false;
}

void TDownloaderThread::RemoveStaleStages(const ManifestSet& manifest, const File& self) {
  // A killed run can leave staging files only where it was writing: in the
  // folders of the manifest's entries.
  std::set<std::string> folders{""};
  auto add = [&](const std::u16string& path) {
    if (!IsSafeManifestPath(path)) return;
    const std::string fs = GenericPathToUtf8(ToFsPath(path));
    const size_t slash = fs.find_last_of('/');
    if (slash != std::string::npos) folders.insert(fs.substr(0, slash));
  };
  for (const File& f : manifest) add(f.path);
  if (!self.path.empty()) add(self.path);
  // Nothing lies beneath a folder that is not there (a fresh install): one
  // look at it instead of one per folder within.
  std::set<std::string> missing;
  auto beneathMissing = [&](const std::string& folder) {
    for (size_t slash = folder.find('/'); slash != std::string::npos; slash = folder.find('/', slash + 1))
      if (missing.contains(folder.substr(0, slash))) return true;
    return false;
  };
  for (const auto& folder : folders)
    if (!beneathMissing(folder) && !Folder().RemoveStagingFiles(folder)) missing.insert(folder);
}

void TDownloaderThread::Execute() {
  // One update run per game folder: a second launcher must not interleave
  // its writes with this one's.
  if (!LockGameFolder()) return;
  curl.reset(curl_easy_init());
  if (!curl) return ManifestFailure(u"The transfer library could not create a transfer handle.");
  SetVisible(params.downloadStatus, true);
  SetVisible(params.speedStatus, true);
  buttonsEnabled = false;
  SyncButtons();
  ShowStatus(8);

  // The list comes from the main address. A signed list may come from any
  // mirror (the signature vouches for it, not the server): with manifest
  // keys the mirrors are asked in turn when the main address fails. The
  // run's files then come from where its list came from.
  std::vector<std::u16string> listBases{params.baseUrl};
  if (!params.manifestKeys.empty())
    for (const std::string& mirror : params.mirrors) listBases.push_back(Utf8ToUtf16(mirror));
  std::u16string listFailure;
  bool listed = false;
  for (const std::u16string& base : listBases) {
    params.baseUrl = base;
    url = Utf16ToUtf8(base) + "files.xml";
    manifestData.clear();
    Ui().RunAndWait([this] { manifestTotal = params.total_progress->Max(); });
    const bool set = SetupTransfer(curl.get(), url, ManifestSink, *this) &&
                     curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, HeaderSink) == CURLE_OK &&
                     curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, static_cast<void*>(this)) == CURLE_OK;
    SetVisible(params.speedStatus, true);
    pending.Speed(u"");
    SyncProgress();
    transferStart = Now();
    const CURLcode r = set ? PerformTransfer(curl.get(), *this) : CURLE_BAD_FUNCTION_ARGUMENT;
    curl_easy_reset(curl.get());
    if (r != CURLE_OK) {
      listFailure += (listFailure.empty() ? u"" : u"\n") + U16(url) + u"\n" +
                     (failureDetail.empty() ? U16(curl_easy_strerror(r)) : failureDetail);
      continue;
    }
    // With manifest keys nothing of the manifest is read before it is trusted.
    if (const ManifestGateResult gate = FetchSignatureAndDecide(*this, manifestData); !gate.accepted) {
      listFailure += (listFailure.empty() ? u"" : u"\n") + gate.message;
      continue;
    }
    listed = true;
    break;
  }
  if (!listed) return ManifestFailure(listFailure);

  pending.Status(u"").Speed(u"");
  SetVisible(params.downloadStatus, false);
  SetVisible(params.speedStatus, false);
  SyncProgress();

  WorkList list;
  // Kept to the end of the run: the list the run installs, for removing what
  // it dropped and for the copy the next run compares with.
  ManifestSet manifest;
  File self;
  const std::vector<uint8_t> data = std::move(manifestData);
  manifestData.clear();
  {
    if (!ParseManifest(data, manifest, self, Ui(), &mismatchedTimestamps)) {
      outcome_ = RunOutcome::ManifestFailed;
      return ClosingSteps();
    }
    std::string indexProblem;  // a malformed reference: the list is served without the store
    chunkIndex = ReadIndexRef(data, indexProblem);
    if (!indexProblem.empty()) SayStoreNotUsed(*this, indexProblem);
    RemoveStaleStages(manifest, self);
    if (!self.path.empty()) {
      const int result = SelfUpdate(*this, self, relaunchArguments_, &handOverScript_);
      if (result == 1) {
        outcome_ = RunOutcome::Replaced;
        return;
      }
      if (result == -1) {
        outcome_ = RunOutcome::SelfUpdateFailed;
        return ClosingSteps();
      }
    }
    for (const File& f : manifest) list.push_back(f);
  }
  std::vector<double> manifestTimestamps;
  for (const File& f : list) manifestTimestamps.push_back(f.timestamp);

  const bool quickCheck = !(params.fullCheck != 0 || *storedTimestamp == 0.0);
  CheckFiles(*this, list, quickCheck, *storedTimestamp);
  if (StopRequested()) {
    outcome_ = RunOutcome::Stopped;
    return;
  }
  MoveBigFilesToFront(list);

  // Files that "data.dat" already claims but that are missing or that a
  // full check found wrong are about to be written. Until the run ends, the
  // claim must not cover them: a run that dies half-way, or a power loss
  // before a new file's content reached the disk, would otherwise leave
  // them to a quick check that trusts whatever it finds at their names.
  // (Critical files are looked at by every check anyway.)
  const double claimed = *storedTimestamp;
  std::vector<double> reclaimed;
  for (const File& f : list)
    if (!f.path.empty() && f.size != 0 && !f.critical && !(f.timestamp > claimed) && IsSafeManifestPath(f.path))
      reclaimed.push_back(f.timestamp);
  if (!reclaimed.empty()) {
    const auto below = TimestampToRecord({}, {claimed}, reclaimed);
    const double lowered = below ? *below : 0.0;
    if (lowered < claimed) {
      WriteStateFile(StateFilePath(params.launcherFolder, params.gameExe), lowered);
      *storedTimestamp = lowered;
    }
  }

  if (!DownloadFiles(*this, list)) {
    outcome_ = RunOutcome::DownloadFailed;
    if (!params.exitOnFailedDownload) return ClosingSteps();
    outcome_ = RunOutcome::Exited;
    Ui().ExitProcess(0);
    return;
  }
  auto newest = TimestampToRecord(list, manifestTimestamps, mismatchedTimestamps);
  // The stage is done: what was claimed before holds again, except for the
  // files that did not verify.
  if (const auto before = TimestampToRecord({}, {claimed}, mismatchedTimestamps); before && (!newest || *newest < *before))
    newest = before;
  if (newest && *newest > *storedTimestamp) {
    WriteStateFile(StateFilePath(params.launcherFolder, params.gameExe), *newest);
    *storedTimestamp = *newest;
  }
  // Only a list that is wholly installed replaces the previous one: until
  // then the files it dropped are the previous list's to account for.
  if (mismatchedTimestamps.empty()) {
    const std::string installed = InstalledListPath(params.launcherFolder, params.gameExe);
    ManifestSet previous;
    std::vector<uint8_t> previousBytes;
    if (ReadInstalledList(installed, previous, previousBytes, Ui()))
      RemoveDroppedFiles(Folder(), previous, manifest, self.path);
    if (previousBytes != data) WriteInstalledList(installed, data);
    // The index that describes what is now in place, for the next update's
    // old copies; one that no longer matches the list goes.
    if (!chunkIndexBytes.empty() || previousBytes != data) KeepInstalledIndex(installed, chunkIndexBytes);
    // Chunks an interrupted run kept are no longer needed by anything once
    // every file is in place, also when this run had nothing to fetch.
    ResumeArea(Folder()).RemoveAll();
  }
  outcome_ = mismatchedTimestamps.empty() ? RunOutcome::Updated : RunOutcome::NotVerified;
  ClosingSteps();
}
