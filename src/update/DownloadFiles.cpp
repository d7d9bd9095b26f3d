/*
 * Works through a list of files in order: folders and free space first, then a chunk download if
 * the run has a chunk index, else whole files, the big ones singly and the rest in batches. The
 * transfers share one cursor, worker.current, which the sink moves on as streams end; comparing it
 * before and after a transfer shows how far the answer got. Completed files are committed after
 * each transfer, even a failed one, and synced once at the end. The list needs its big entries in
 * front and an end marker last, as the loops rely on both.
 */
#include "update/DownloadFiles.h"

#include <cstring>
#include <filesystem>
#include <iterator>
#include <set>
#include <vector>

#include "platform/Files.h"
#include "platform/Utf.h"
#include "update/ChunkDownload.h"
#include "update/DroppedFiles.h"
#include "update/InstalledIndex.h"
#include "update/DecodeSink.h"
#include "manifest/Paths.h"

namespace {

constexpr std::u16string_view kUnableToDownload = u"Unable to download...";

// Why a transfer failed, beyond the file's path: what the sinks found (an
// HTTP status, an oversized file), else the library's reason and the address.
std::u16string Reason(const TransferWorker& w, CURLcode result) {
  if (!w.failureDetail.empty()) return w.failureDetail;
  if (result == CURLE_OK) return {};
  // A refused write was reported by the sink itself; the address adds nothing.
  if (result == CURLE_WRITE_ERROR) return U16(curl_easy_strerror(result));
  return U16(curl_easy_strerror(result)) + u" (" + U16(w.url) + u")";
}

// The entry is the one asked for, not list[w.current], which the sink may have moved past by now.
// The result is false so that callers can return the call itself.
bool FailureA(TransferWorker& w, const File& entry, CURLcode result = CURLE_OK) {
  const std::u16string reason = Reason(w, result);
  w.DiscardOutputFile();
  w.params.lblStatus->SetTag(3);
  w.Ui().MessageBox(reason.empty() ? entry.path : entry.path + u"\n" + reason, std::u16string(kUnableToDownload),
                    MsgIcon::Error);
  w.ShowStatus(3);
  return false;
}

// A batch that failed for good. A server's "Missing <name>.bz2" answer is
// shown as the name with the hint about letter case; any other failure names
// the file that was arriving and what went wrong.
bool FailureB(TransferWorker& w, CURLcode result, const std::u16string& detail) {
  w.DiscardOutputFile();
  w.params.lblStatus->SetTag(3);
  std::u16string text;
  if (w.lastDecodeResult == BZ_DATA_ERROR_MAGIC) {
    std::string missing = w.missingText;
    // 12 is "Missing " (8) plus ".bz2" (4): "Missing data\a.txt.bz2" has 22 characters, so 10 are
    // kept from position 8, "data\a.txt". A shorter text gives an empty name, since the
    // subtraction would wrap around. Text that does not begin with "Missing" is shown whole.
    if (missing.compare(0, 7, "Missing") == 0)
      missing = missing.size() >= 12 ? missing.substr(8, missing.size() - 12) : std::string();
    text = Utf8ToUtf16(missing) + u"\n" + (*w.params.StatusTexts)[17];
  } else {
    const WorkList& list = *w.workList;
    // At the end marker no file was arriving, so the address stands in for the name.
    const std::u16string what = w.current + 1 < list.size() ? list[w.current].path : U16(w.url);
    std::u16string reason = Reason(w, result);
    if (reason.empty()) reason = detail;
    text = what + u"\n" + reason;
  }
  w.Ui().MessageBox(text, std::u16string(kUnableToDownload), MsgIcon::Error);
  w.ShowStatus(3);
  return false;
}

// The search resumes behind the inserted text, so a replacement is not replaced again. An empty
// "from" would match forever.
void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
}

bool SingleFetch(TransferWorker& w, WorkList& list) {
  // A copy, because the sink moves w.current on while the transfer runs.
  const File entry = list[w.current];
  CurlHandle handle(curl_easy_init());
  if (!handle) return FailureA(w, entry);
  w.url = SingleFetchUrl(handle.get(), w.params.baseUrl, entry.path, &w.Ui());
  const size_t before = w.current;
  w.lastDecodeResult = BZ_OK;
  const CURLcode r = SetupTransfer(handle.get(), w.url, DecodeSink, w) ? PerformTransfer(handle.get(), w)
                                                                      : CURLE_BAD_FUNCTION_ARGUMENT;
  handle.reset();
  // What arrived complete and verified goes in place, whatever came after.
  if (!w.CommitCompleted()) return FailureA(w, entry);
  // A reply that ended cleanly before the stream did is a failure too.
  if (r != CURLE_OK || w.current == before) {
    if (r == CURLE_OK && w.failureDetail.empty()) w.failureDetail = u"The server's answer ended before this file was complete.";
    return FailureA(w, entry, r);
  }
  return true;
}

bool BatchFetch(TransferWorker& w, WorkList& list) {
  w.url = Utf16ToUtf8(w.params.baseUrl) + "download.php";
  CURL* handle = w.curl.get();
  // Drops options left by earlier use, while the handle keeps its open connections for the batches
  // below.
  curl_easy_reset(handle);
  if (!SetupTransfer(handle, w.url, DecodeSink, w) || curl_easy_setopt(handle, CURLOPT_POST, 1L) != CURLE_OK)
    return FailureB(w, CURLE_BAD_FUNCTION_ARGUMENT, {});
  std::u16string restartPath;  // entry paths are never empty
  const int64_t n = static_cast<int64_t>(list.size());
  int64_t sum = 0;
  std::string names;
  size_t count = 0;
  // i is the last entry named so far; list[n - 1] is the end marker and is not asked for.
  for (int64_t i = static_cast<int64_t>(w.current); i < n - 1; ++i) {
    const File& entry = list[static_cast<size_t>(i)];
    sum += entry.size;
    names += ToUtf8(entry.path, &w.Ui()) + ".bz2*";
    ++count;
    // The size test comes after adding, so a batch may pass the limit by its last file: three
    // files of 8000000 bytes go together, as 16000000 is still within 18874368. The name test
    // looks ahead instead: names already ends with "*", so the next path and its ".bz2" give the
    // exact length. Entry n - 2 closes the last batch.
    if (sum <= kBatchLimit && i != n - 2 && count < kBatchMaxNames &&
        names.size() + Utf16ToUtf8(list[static_cast<size_t>(i) + 1].path).size() + 4 <= kBatchMaxListBytes)
      continue;
    names.pop_back();
    const std::string body = BatchPostBody(handle, names);
    sum = 0;
    count = 0;
    names.clear();
    // The library keeps only the pointer, so body must live until the transfer is over. Escaped
    // text holds no zero byte, so its length can be taken from the string.
    if (curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str()) != CURLE_OK)
      return FailureB(w, CURLE_BAD_FUNCTION_ARGUMENT, {});
    w.lastDecodeResult = BZ_OK;
    const CURLcode r = PerformTransfer(handle, w);
    // Kept across the commit, so that the message tells why the transfer failed, whatever the
    // commit leaves there.
    const std::u16string failure = w.failureDetail;
    if (!w.CommitCompleted()) return FailureB(w, CURLE_WRITE_ERROR, {});
    w.failureDetail = failure;
    if (r != CURLE_OK) {
      const std::u16string& at = list[w.current].path;
      // One repeat per entry: if entries 3 to 7 were asked for and 5 was missing, i becomes 4 and
      // the loop goes on with 5. A second miss at 5 is final, but a later entry gets a repeat of
      // its own.
      if (w.lastDecodeResult == BZ_DATA_ERROR_MAGIC && w.failureDetail.empty() && at != restartPath) {
        // Ask once more from the entry that was not there: its file is still open.
        i = static_cast<int64_t>(w.current) - 1;
        restartPath = at;
        continue;
      }
      return FailureB(w, r, {});
    }
    // A clean end is not enough: after a batch ending at entry 7 the cursor must have reached 8.
    if (w.current < static_cast<size_t>(i) + 1)
      return FailureB(w, r, u"The server's answer ended before this file was complete.");
  }
  return true;
}

}  // namespace

std::string SingleFetchUrl(CURL* handle, const std::u16string& baseUrl, const std::u16string& path, IWindowThread* ui) {
  std::u16string slashed = path;
  for (auto& c : slashed)
    if (c == u'\\') c = u'/';
  std::string url = Utf16ToUtf8(baseUrl) + CurlEscape(handle, ToUtf8(slashed, ui)) + ".bz2";
  // Escaping also turned the separators into "%2F"; "data\my map.txt" ends up as
  // "data/my%20map.txt.bz2". A literal "%2F" in a name became "%252F" and is not touched.
  ReplaceAll(url, "%2F", "/");
  return url;
}

std::string BatchPostBody(CURL* handle, const std::string& nameList) {
  // Compressed bytes can include "&", "+" or "%", which a form body would read as syntax, hence
  // the escaping.
  return "files=" + CurlEscape(handle, Bz2Compress(nameList.data(), nameList.size(), 9, 0, 0));
}

bool CreateDirectories(TransferWorker& w, const WorkList& list) {
  std::set<std::u16string> folders;  // binary order: every folder after the ones it lies in
  for (const File& entry : list) {
    if (entry.path.empty()) continue;
    // The whole list is checked before the first folder is made, so a refused path leaves the disk
    // unchanged.
    if (!IsSafeManifestPath(entry.path)) {
      w.Ui().MessageBox(entry.path, U16(std::to_string(AccessDeniedError())), MsgIcon::None);
      return false;
    }
    // Adds each outer folder too: "a\b\c.txt" gives "a" and "a\b".
    for (size_t pos = entry.path.find(u'\\'); pos != std::u16string::npos; pos = entry.path.find(u'\\', pos + 1))
      folders.insert(entry.path.substr(0, pos));
  }
  // Beneath the game folder only, never through a link.
  std::vector<std::string> relFolders;
  relFolders.reserve(folders.size());
  for (const auto& folder : folders) relFolders.push_back(GenericPathToUtf8(ToFsPath(folder)));
  size_t failed = 0;
  int err = 0;
  // relFolders has the order of the set, so the failed index also finds the folder's original
  // spelling for the message.
  if (!w.Folder().MakeFolders(relFolders, failed, err)) {
    w.Ui().MessageBox(*std::next(folders.begin(), static_cast<std::ptrdiff_t>(failed)), U16(std::to_string(err)),
                      MsgIcon::None);
    return false;
  }
  return true;
}

namespace {

bool CheckFreeSpace(TransferWorker& w, const WorkList& list) {
  uint64_t need = 0;
  for (const File& e : list)
    if (e.unpacked > 0) need += static_cast<uint64_t>(e.unpacked);
  const std::string folder = PathToUtf8(std::filesystem::current_path());
  const int64_t free = FreeSpace(".");
  // A negative result counts as unknown and does not stop the update.
  if (need == 0 || free < 0 || need <= static_cast<uint64_t>(free)) return true;
  // Rounds up, each figure by itself, so they need not add up: 2500000 needed and 1200000 free
  // read as 3 MB, 2 MB and 2 MB short.
  auto mb = [](uint64_t bytes) { return std::to_string((bytes + 999999) / 1000000) + " MB"; };
  w.params.lblStatus->SetTag(3);
  w.Ui().MessageBox(U16("Not enough free space in " + folder + ": the update needs " + mb(need) + ", " +
                        mb(static_cast<uint64_t>(free)) + " are free (" + mb(need - static_cast<uint64_t>(free)) +
                        " short)."),
                    std::u16string(kUnableToDownload), MsgIcon::Error);
  w.ShowStatus(3);
  return false;
}

bool DownloadStage(TransferWorker& w, WorkList& list);

}  // namespace

bool DownloadFiles(TransferWorker& w, WorkList& list) {
  w.mismatchedTimestamps.clear();
  // The result is held back because the cleanup and the sync below must also follow a failed
  // stage.
  const bool ok = DownloadStage(w, list);
  w.DiscardOutputFile();
  // Whatever the stage did, what it put in place reaches the disk before
  // anything (the state file) can claim it.
  const bool synced = w.SyncCommits();
  if (!ok) return false;
  if (!synced) {
    w.params.lblStatus->SetTag(3);
    w.ShowStatus(3);
    return false;
  }
  // Files that did not verify change only the status; the caller finds them in
  // mismatchedTimestamps. For an empty list the stage has already set its own status.
  if (!list.empty()) w.ShowStatus(w.mismatchedTimestamps.empty() ? 6 : 3);
  return true;
}

namespace {

bool DownloadStage(TransferWorker& w, WorkList& list) {
  w.workList = &list;
  if (!CreateDirectories(w, list)) {
    w.ShowStatus(3);
    return false;
  }
  // An empty list has no end marker either, so the list[w.current] below would be out of range.
  if (list.empty()) {
    w.ShowStatus(7);
    return true;
  }
  if (!CheckFreeSpace(w, list)) return false;
  {
    std::string game = w.params.launcherFolder + Utf16ToUtf8(w.params.gameExe);
    for (auto& c : game)
      if (c == '\\') c = '/';
    const size_t slash = game.find_last_of('/');
    std::error_code ec;
    if (slash != std::string::npos) std::filesystem::create_directories(PathFromUtf8(game.substr(0, slash)), ec);
    if (ec) w.Ui().MessageBox(u"Nie utworzono dla run_custom", u"", MsgIcon::Error);
  }
  w.SetTaskbarState(TaskbarState::Normal);
  // Taken before the first commit of either path, which it stops describing.
  const std::optional<Index> installed =
      TakeInstalledIndex(InstalledListPath(w.params.launcherFolder, w.params.gameExe));
  // Only NotUsable falls through to whole files; a chunk run that started and failed ends the
  // stage.
  if (w.chunkIndex)
    if (const ChunkRun run = ChunkedDownload(w, list, *w.chunkIndex, installed ? &*installed : nullptr);
        run != ChunkRun::NotUsable)
      return run == ChunkRun::Done;
  w.current = 0;
  w.received = 0;
  w.pending.TotalPosition(0).TotalMax(w.expectedTotal);
  w.SyncProgress();
  w.transferStart = TransferWorker::Now();
  if (!w.curl) w.curl.reset(curl_easy_init());
  // Each successful fetch moves the cursor on, so the loop ends at the first entry that is not
  // big; a big one further back would land in a batch.
  while (list[w.current].size > kSingleFileThreshold)
    if (!SingleFetch(w, list)) return false;
  if (!w.curl) return FailureB(w, CURLE_FAILED_INIT, {});
  // With only big files in the list the cursor is at the end marker, and this succeeds without a
  // request.
  return BatchFetch(w, list);
}

}  // namespace
