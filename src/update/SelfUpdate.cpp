/*
 * Compares the running launcher's MD5 with the manifest's self entry and, when they differ,
 * fetches the new one through the worker's own transfer state, commits it and hands the swap to a
 * generated script. The text builders for the address, the shell script and the batch file are
 * pure string functions. SelfUpdate runs in a strict order: first prove that the script can be
 * written, then download and verify, then commit, then write the script, and last ask the
 * application to end. A failure before the commit leaves the running launcher as it was.
 */
#include "update/SelfUpdate.h"

#include <filesystem>

#include "platform/Error.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Utf.h"
#include "update/CheckFiles.h"
#include "update/DecodeSink.h"
#include "update/ManifestGate.h"
#include "manifest/Paths.h"

namespace {

// Returns the -1 that SelfUpdate reports for a failure, so that a refusal can be shown and
// returned in one statement.
int Refuse(TransferWorker& w, const std::u16string& text) {
  w.params.lblStatus->SetTag(3);
  w.Ui().MessageBox(text, u"Unable to download...", MsgIcon::Error);
  w.ShowStatus(3);
  return -1;
}

}  // namespace

// The suffix is added before escaping and baseUrl is passed through unescaped: "bin\Play" gives
// baseUrl followed by "bin%2FPlay.bz2".
std::string SelfUpdateUrl(CURL* handle, const std::u16string& baseUrl, const std::u16string& path) {
  std::u16string slashed = path;
  for (auto& c : slashed)
    if (c == u'\\') c = u'/';
  return Utf16ToUtf8(baseUrl) + CurlEscape(handle, Utf16ToUtf8(slashed + u".bz2"));
}

// Inside single quotes the shell expands nothing, so the quote itself is the one character to
// rewrite: it's becomes 'it'\''s'.
std::optional<std::string> ShellQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass for control
    // characters without this cast.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return std::nullopt;
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::optional<std::string> UpdateShText(const UpdateShInput& in) {
  // The "./" makes the shell run the file in workDir instead of searching PATH, and keeps a name
  // that begins with "-" from being read as an option by mv or chmod.
  const std::string relative = in.path.starts_with('/') ? in.path : "./" + in.path;
  const auto dir = ShellQuote(in.workDir), exe = ShellQuote(in.launcherPath), target = ShellQuote(relative),
             fresh = ShellQuote(relative + ".new"), self = ShellQuote(in.scriptPath);
  if (!dir || !exe || !target || !fresh || !self) return std::nullopt;
  std::string args;
  for (const auto& a : in.arguments) {
    const auto q = ShellQuote(a);
    if (!q) return std::nullopt;
    args += " " + *q;
  }
  const std::string pid = std::to_string(in.pid);
  std::string s;
  s += "#!/bin/sh\n";
  s += "# Written by the launcher: replaces it once it has closed, then starts the new one.\n";
  if (in.inPlace) {
    // This process was the launcher: there is nobody to wait for, and the
    // caller waits on this process id until the new launcher ends.
    s += "cd " + *dir + " || exit 4\n";
    // With a ".new" file the rename itself replaces the target, so a failed mv leaves the old file
    // there. Otherwise the new launcher already lies at its path and the old executable is
    // removed.
    if (in.newExists)
      s += "mv -f " + *fresh + " " + *target + " || exit 4\n";
    else
      s += "rm -f " + *exe + "\n";
    s += "chmod +x " + *target + " || exit 4\n";
    // Has to come before exec, because nothing after a successful exec is run.
    s += "rm -f " + *self + "\n";
    s += "exec " + *target + args + "\n";
    return s;
  }
  s += "cd " + *dir + " || exit 1\n";
  s += "n=0\n";
  // kill -0 sends no signal, it tests whether the process exists. The launcher gets about 1 second
  // (10 x 0.1 s) to end by itself, then a TERM and up to about 10 more seconds (100 x 0.1 s).
  s += "while kill -0 " + pid + " 2>/dev/null && [ \"$n\" -lt 10 ]; do sleep 0.1; n=$((n + 1)); done\n";
  s += "kill -TERM " + pid + " 2>/dev/null\n";
  s += "n=0\n";
  s += "while kill -0 " + pid + " 2>/dev/null && [ \"$n\" -lt 100 ]; do sleep 0.1; n=$((n + 1)); done\n";
  s += "rm -f " + *exe + "\n";
  if (in.newExists) s += "mv -f " + *fresh + " " + *target + "\n";
  s += "chmod +x " + *target + "\n";
  s += *target + args + " </dev/null &\n";
  s += "rm -f " + *self + "\n";
  return s;
}

std::string UpdateBatText(uint32_t pid, std::u16string_view exeFileName, std::u16string_view path, bool newExists,
                          const std::function<std::string(std::u16string_view)>& ansi) {
  const std::string crlf = "\r\n", quote = "\"";
  std::string s;
  s += "@echo off" + crlf;
  s += "chcp 65001" + crlf;
  s += "taskkill /PID " + std::to_string(pid) + crlf;
  // Serves as a pause: three pings to the local host are about a second apart, which gives the
  // launcher time to end before del.
  s += "ping 127.0.0.1 -n 3 > nul" + crlf;
  s += "del " + quote + Utf16ToUtf8(exeFileName) + quote + crlf;
  const std::string p = ansi(path);
  // ren needs the target name free, hence the del before it, and takes a bare file name as its
  // second argument. SelfUpdate sets newExists only when the path equals the launcher's bare file
  // name.
  if (newExists) s += "ren " + quote + p + ".new" + quote + " " + quote + p + quote + crlf;
  // start takes its first quoted argument as a window title, so an empty one precedes the program.
  s += "start " + quote + quote + " " + quote + p + quote + crlf;
  s += "del update.bat" + crlf;
  return s;
}

int SelfUpdate(TransferWorker& w, File self, const std::vector<std::string>& relaunchArguments,
               std::string* handOverScript) {
  const std::string launcherPath = w.params.launcherPath;
  std::array<uint8_t, 16> running{};
  // A launcher that cannot be hashed counts as different and goes on to the download.
  if (FileMd5(U16(launcherPath), running, w.Ui()) && running == self.hash) return 0;

  // Everything the script will name must be quotable before anything is fetched.
  UpdateShInput script;
  script.pid = CurrentProcessId();
  script.launcherPath = launcherPath;
  std::error_code ec;
  script.workDir = PathToUtf8(std::filesystem::current_path(ec));
  script.path = GenericPathToUtf8(ToFsPath(self.path));
  script.arguments = relaunchArguments;
  const bool batch = HandOverByBatchFile();
  script.inPlace = !batch && w.params.handOverInPlace && handOverScript;
  script.scriptPath = w.params.launcherFolder + (batch ? "update.bat" : "update.sh");
  const std::u16string exeName = PathFromUtf8(launcherPath).filename().u16string();
  // The command processor expands "%" even inside quotes.
  const bool batchSafe = !batch || (self.path.find(u'%') == std::u16string::npos && exeName.find(u'%') == std::u16string::npos);
  // A trial run of the script text: it fails on exactly the names and arguments that cannot be
  // quoted. newExists is still false here, but the ".new" name is quoted in either case.
  if (!IsSafeManifestPath(self.path) || ec || !UpdateShText(script) || !batchSafe)
    return Refuse(w, self.path + u"\nThe launcher cannot be replaced: a name in its update script would not be safe.");

  w.pending.StatusLine(-4, self.path);
  w.SyncProgress();

  WorkList list{self, File()};
  w.workList = &list;
  w.current = 0;
  w.expectedTotal = self.size;
  if (!w.curl) w.curl.reset(curl_easy_init());
  CURL* handle = w.curl.get();
  CURLcode r = CURLE_FAILED_INIT;
  if (handle) {
    w.url = SelfUpdateUrl(handle, w.params.baseUrl, self.path);
    w.transferStart = TransferWorker::Now();
    w.digestMatched = false;
    w.received = 0;
    w.lastDecodeResult = BZ_OK;
    // A refused option is turned into a transfer error, so that the checks below handle it like a
    // failed download.
    r = SetupTransfer(handle, w.url, DecodeSink, w) ? PerformTransfer(handle, w) : CURLE_BAD_FUNCTION_ARGUMENT;
  }
  // Only a complete, verified launcher is put in place (as "<path>.new"
  // beside the running one, or as the path itself); anything else is dropped.
  const bool verified = r == CURLE_OK && w.digestMatched && !w.completed.empty();
  // Why, unless the "Hashes mismatch!" box has said it already.
  std::u16string why = w.failureDetail;
  if (why.empty() && r != CURLE_OK && r != CURLE_WRITE_ERROR) why = U16(curl_easy_strerror(r)) + u" (" + U16(w.url) + u")";
  if (why.empty() && r == CURLE_OK && w.stage.Active()) why = u"The server's answer ended before the file was complete.";
  // A keyed launcher never hands over to one that would stop checking.
  const std::u16string keysRefusal = verified ? NewLauncherKeysRefusal(w, w.completed.front()) : std::u16string();
  if (!keysRefusal.empty()) why = keysRefusal;
  if (!verified || !keysRefusal.empty()) {
    // Emptied so that a later CommitCompleted cannot put the refused launcher in place.
    w.completed.clear();
    w.completedPaths.clear();
  }
  const bool committed = verified && keysRefusal.empty() && w.CommitCompleted() && w.SyncCommits();
  w.DiscardOutputFile();
  // The list is a local of this function, so the worker must not keep its address.
  w.workList = nullptr;
  if (!committed) return Refuse(w, why.empty() ? self.path : self.path + u"\n" + why);
  w.curl.reset();

  // The script moves "<path>.new" only when this run wrote it: a stale one
  // from an earlier run must never replace what was just verified.
  script.newExists = exeName == self.path;
  // The optional holds a value because the same names passed the trial above; newExists only
  // chooses between lines already quoted.
  const std::string text =
      batch ? UpdateBatText(script.pid, exeName, self.path, script.newExists, AnsiFromUtf16) : *UpdateShText(script);
  WriteFileDurablyOrThrow(PathFromUtf8(script.scriptPath), text, std::nullopt);
  int err = 0;
  if (script.inPlace) {
    *handOverScript = script.scriptPath;
  } else if (!StartScriptDetached(PathFromUtf8(script.scriptPath), err)) {
    // Nothing will swap the launcher: this run failed, whatever came before.
    w.Ui().MessageBox(U16(script.scriptPath), U16(std::to_string(err)), MsgIcon::Error);
    w.ShowStatus(3);
    return -1;
  }
  // Comes after the script is started or handed over, since the script waits for this process to
  // go, or takes its place.
  w.Ui().Terminate();
  return 1;
}
