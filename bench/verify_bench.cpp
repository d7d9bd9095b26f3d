// verify_bench <client-dir> <files.xml> <content|quick>
// One CheckFiles run over a published client, as the launcher does it:
// read the manifest, build the work list, verify by content (or by quick
// check against the newest timestamp). Prints what would be fetched.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/Error.h"
#include "platform/FrontEnd.h"
#include "platform/Utf.h"
#include "update/CheckFiles.h"
#include "manifest/Manifest.h"
#include "update/StatusTexts.h"
#include "update/WorkerCore.h"

namespace {

// Shows nothing and returns an empty caption; the tag is the one value that reads back as it was
// set.
class NullLabel : public ILabel {
 public:
  void SetCaption(const std::u16string&) override {}
  std::u16string Caption() const override { return {}; }
  void SetVisible(bool) override {}
  int Tag() const override { return tag_; }
  void SetTag(int t) override { tag_ = t; }

 private:
  // Atomic, so the tag can be set and read from different threads without a lock.
  std::atomic<int> tag_{0};
};

// Drops what it is given: position and maximum read back as 0 whatever was set.
class NullBar : public IProgressBar {
 public:
  void SetPosition(int64_t) override {}
  void SetMax(int64_t) override {}
  int64_t Position() const override { return 0; }
  int64_t Max() const override { return 0; }
};

// Calls run inline; message boxes go to stderr.
class InlineWindowThread : public IWindowThread {
 public:
  void RunAndWait(const std::function<void()>& call) override { call(); }
  // Unlike a real queue, the call has finished by the time Post returns, and it ran on the
  // caller's thread.
  void Post(std::function<void()> call) override { call(); }
  void MessageBox(const std::u16string& text, const std::u16string& caption, MsgIcon) override {
    std::fprintf(stderr, "%s: %s\n", Utf16ToUtf8(caption).c_str(), Utf16ToUtf8(text).c_str());
  }
  void ShowException(const std::u16string& m) override { std::fprintf(stderr, "%s\n", Utf16ToUtf8(m).c_str()); }
  void ExitProcess(int code) override { std::exit(code); }
  void Terminate() override {}
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[3], "content") != 0 && std::strcmp(argv[3], "quick") != 0)) {
    std::fprintf(stderr, "usage: verify_bench <client-dir> <files.xml> <content|quick>\n");
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The iterators read the stream's buffer directly and do not set its state, so this catches a
  // file that did not open. An empty file goes on to ParseManifest.
  if (!in.good() && !in.eof()) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 1;
  }
  // Must follow the read above, or a relative manifest path would be looked up inside the client
  // folder.
  std::filesystem::current_path(argv[1]);

  NullLabel label;
  NullBar bar;
  InlineWindowThread ui;
  StatusTextTable texts(EnglishStatusTexts());
  DownloadSettings s;
  // The settings hold plain pointers to these locals, which are declared before the worker and so
  // outlive it.
  s.lblStatus = s.downloadStatus = s.speedStatus = &label;
  s.file_progress = s.total_progress = &bar;
  s.StatusTexts = &texts;
  s.ui = &ui;
  double stored = 0.0;
  WorkerCore worker(s, nullptr, &stored);
  try {
    ManifestSet set;
    File self;
    if (!ParseManifest({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, set, self, ui)) return 1;
    // A copy, because CheckFiles changes the list; the set keeps the full count for the report.
    WorkList list(set.begin(), set.end());
    double newest = 0.0;
    // Starts at 0.0, which is also the result for an empty list. fmax passes over a NaN, so one
    // such timestamp does not spoil the maximum.
    for (const File& f : list) newest = std::fmax(newest, f.timestamp);
    const bool quick = std::strcmp(argv[3], "quick") == 0;
    const auto start = std::chrono::steady_clock::now();
    CheckFiles(worker, list, quick, quick ? newest : 0.0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A list that is not empty holds one entry more than the files to fetch: 3 entries print as 2.
    // The test for empty keeps the unsigned subtraction from wrapping.
    std::printf("%s: %zu entries, %zu to fetch, %.3f s\n", argv[3], set.size(), list.empty() ? 0 : list.size() - 1,
                seconds);
    // Exit codes: 0 when nothing is to be fetched, 3 when something is, 1 for an unreadable or
    // rejected manifest or a LauncherError, 2 for wrong arguments.
    return list.empty() ? 0 : 3;
  } catch (const LauncherError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
