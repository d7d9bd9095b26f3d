#include "update/DownloadFiles.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <set>

#include "platform/Utf.h"
#include "update/DecodeSink.h"
#include "update/Paths.h"

namespace {

constexpr std::u16string_view kUnableToDownload = u"Unable to download...";

bool FailureA(TransferWorker& w, const File& entry) {
  w.params.lblStatus->SetTag(3);
  w.Ui().MessageBox(entry.path, std::u16string(kUnableToDownload), MsgIcon::Error);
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
    if (missing.compare(0, 7, "Missing") == 0)
      missing = missing.size() >= 12 ? missing.substr(8, missing.size() - 12) : std::string();
    text = Utf8ToUtf16(missing) + u"\n" + (*w.params.StatusTexts)[17];
  } else {
    const WorkList& list = *w.workList;
    const std::u16string what = w.current + 1 < list.size() ? list[w.current].path : U16(w.url);
    text = what + u"\n" + (detail.empty() ? U16(curl_easy_strerror(result)) : detail);
  }
  w.Ui().MessageBox(text, std::u16string(kUnableToDownload), MsgIcon::Error);
  w.ShowStatus(3);
  return false;
}

void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
}

bool SingleFetch(TransferWorker& w, WorkList& list) {
  const File entry = list[w.current];
  CurlHandle handle(curl_easy_init());
  if (!handle) return FailureA(w, entry);
  w.url = SingleFetchUrl(handle.get(), w.params.baseUrl, entry.path, &w.Ui());
  const size_t before = w.current;
  w.lastDecodeResult = BZ_OK;
  const CURLcode r = SetupTransfer(handle.get(), w.url, DecodeSink, w) ? PerformTransfer(handle.get(), w)
                                                                      : CURLE_BAD_FUNCTION_ARGUMENT;
  handle.reset();
  // A reply that ended cleanly before the stream did is a failure too.
  if (r != CURLE_OK || w.current == before) {
    w.DiscardOutputFile();
    return FailureA(w, entry);
  }
  return true;
}

bool BatchFetch(TransferWorker& w, WorkList& list) {
  w.url = Utf16ToUtf8(w.params.baseUrl) + "download.php";
  CURL* handle = w.curl.get();
  curl_easy_reset(handle);
  if (!SetupTransfer(handle, w.url, DecodeSink, w) || curl_easy_setopt(handle, CURLOPT_POST, 1L) != CURLE_OK)
    return FailureB(w, CURLE_BAD_FUNCTION_ARGUMENT, {});
  std::u16string restartPath;  // entry paths are never empty
  const int64_t n = static_cast<int64_t>(list.size());
  int64_t sum = 0;
  std::string names;
  for (int64_t i = static_cast<int64_t>(w.current); i < n - 1; ++i) {
    const File& entry = list[static_cast<size_t>(i)];
    sum += entry.size;
    names += ToUtf8(entry.path, &w.Ui()) + ".bz2*";
    if (sum <= kBatchLimit && i != n - 2) continue;
    names.pop_back();
    const std::string body = BatchPostBody(handle, names);
    sum = 0;
    names.clear();
    if (curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str()) != CURLE_OK)
      return FailureB(w, CURLE_BAD_FUNCTION_ARGUMENT, {});
    w.lastDecodeResult = BZ_OK;
    const CURLcode r = PerformTransfer(handle, w);
    if (r != CURLE_OK) {
      const std::u16string& at = list[w.current].path;
      if (w.lastDecodeResult == BZ_DATA_ERROR_MAGIC && at != restartPath) {
        // Ask once more from the entry that was not there: its file is still open.
        i = static_cast<int64_t>(w.current) - 1;
        restartPath = at;
        continue;
      }
      return FailureB(w, r, {});
    }
    if (w.current < static_cast<size_t>(i) + 1)
      return FailureB(w, r, u"The server's answer ended before this file was complete.");
  }
  w.ShowStatus(6);
  return true;
}

}  // namespace

std::string SingleFetchUrl(CURL* handle, const std::u16string& baseUrl, const std::u16string& path, IWindowThread* ui) {
  std::u16string slashed = path;
  for (auto& c : slashed)
    if (c == u'\\') c = u'/';
  std::string url = Utf16ToUtf8(baseUrl) + CurlEscape(handle, ToUtf8(slashed, ui)) + ".bz2";
  ReplaceAll(url, "%2F", "/");
  return url;
}

std::string BatchPostBody(CURL* handle, const std::string& nameList) {
  return "files=" + CurlEscape(handle, Bz2Compress(nameList.data(), nameList.size(), 9, 0, 0));
}

bool CreateDirectories(TransferWorker& w, const WorkList& list) {
  std::set<std::u16string> folders;  // binary order: every folder after the ones it lies in
  for (const File& entry : list) {
    if (entry.path.empty()) continue;
    if (!IsSafeManifestPath(entry.path)) {
      w.Ui().MessageBox(entry.path, U16(std::to_string(EACCES)), MsgIcon::None);
      return false;
    }
    for (size_t pos = entry.path.find(u'\\'); pos != std::u16string::npos; pos = entry.path.find(u'\\', pos + 1))
      folders.insert(entry.path.substr(0, pos));
  }
  for (const auto& folder : folders) {
    const std::string fs = ToFsPath(folder).string();
    struct stat st {};
    if (::stat(fs.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    if (::mkdir(fs.c_str(), 0777) != 0) {
      w.Ui().MessageBox(folder, U16(std::to_string(errno)), MsgIcon::None);
      return false;
    }
  }
  return true;
}

bool DownloadFiles(TransferWorker& w, WorkList& list) {
  w.workList = &list;
  if (!CreateDirectories(w, list)) {
    w.ShowStatus(3);
    return false;
  }
  if (list.empty()) {
    w.ShowStatus(7);
    return true;
  }
  {
    std::string game = w.params.launcherFolder + Utf16ToUtf8(w.params.gameExe);
    for (auto& c : game)
      if (c == '\\') c = '/';
    const size_t slash = game.find_last_of('/');
    std::error_code ec;
    if (slash != std::string::npos) std::filesystem::create_directories(game.substr(0, slash), ec);
    if (ec) w.Ui().MessageBox(u"Nie utworzono dla run_custom", u"", MsgIcon::Error);
  }
  w.SetTaskbarState(TaskbarState::Normal);
  w.current = 0;
  w.received = 0;
  w.pending.TotalPosition(0).TotalMax(w.expectedTotal);
  w.SyncProgress();
  w.transferStart = TransferWorker::Now();
  if (!w.curl) w.curl.reset(curl_easy_init());
  while (list[w.current].size > kSingleFileThreshold)
    if (!SingleFetch(w, list)) return false;
  if (!w.curl) return FailureB(w, CURLE_FAILED_INIT, {});
  return BatchFetch(w, list);
}
