// DecodeSink on arbitrary server replies: the first byte picks the size of
// the pieces the reply arrives in; the rest is the reply for a two-file work
// list. Files land in a private temporary folder, which is the working
// folder only while an input runs (libFuzzer keeps its own relative paths).
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "update/DecodeSink.h"

namespace {

class NullLabel : public ILabel {
 public:
  void SetCaption(const std::u16string&) override {}
  std::u16string Caption() const override { return {}; }
  void SetVisible(bool) override {}
  int Tag() const override { return tag_; }
  void SetTag(int tag) override { tag_ = tag; }

 private:
  int tag_ = 0;
};

class NullBar : public IProgressBar {
 public:
  void SetPosition(int64_t) override {}
  void SetMax(int64_t) override {}
  int64_t Position() const override { return 0; }
  int64_t Max() const override { return 0; }
};

class InlineWindowThread : public IWindowThread {
 public:
  void RunAndWait(const std::function<void()>& call) override { call(); }
  void Post(std::function<void()> call) override { call(); }
  void MessageBox(const std::u16string&, const std::u16string&, MsgIcon) override {}
  void ShowException(const std::u16string&) override {}
  void ExitProcess(int) override { std::abort(); }
  void Terminate() override {}
};

struct Setup {
  Setup() {
    char name[] = "/tmp/fuzz-decode-XXXXXX";
    if (!::mkdtemp(name)) std::abort();
    folder = name;
    std::filesystem::create_directories(folder / "sub");
  }
  std::filesystem::path folder;
  CurlGlobal keepInitialised;
};

class InFolder {
 public:
  explicit InFolder(const std::filesystem::path& folder) : previous_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (previous_ < 0 || ::chdir(folder.c_str()) != 0) std::abort();
  }
  ~InFolder() {
    if (::fchdir(previous_) != 0) std::abort();
    ::close(previous_);
  }

 private:
  int previous_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  static NullLabel label;
  static NullBar bar;
  static InlineWindowThread ui;
  static StatusTextTable texts(EnglishStatusTexts());
  if (size < 1) return 0;
  const InFolder in(setup.folder);
  DownloadSettings s;
  s.baseUrl = u"http://127.0.0.1/";
  s.lblStatus = s.downloadStatus = s.speedStatus = &label;
  s.file_progress = s.total_progress = &bar;
  s.StatusTexts = &texts;
  s.ui = &ui;
  s.launcherPath = "/nonexistent/launcher";
  TransferWorker w(s, nullptr, nullptr);
  WorkList list(3);
  list[0].path = u"a.bin";
  list[0].size = 100;
  list[1].path = u"sub\\b.bin";
  list[1].size = 100;
  w.workList = &list;
  w.expectedTotal = 200;
  const size_t piece = 1 + data[0] * 37u;
  std::string reply(reinterpret_cast<const char*>(data + 1), size - 1);
  for (size_t at = 0; at < reply.size();) {
    const size_t n = std::min(piece, reply.size() - at);
    if (DecodeSink(reply.data() + at, 1, n, &w) != n) break;
    at += n;
  }
  // The reply ended: what is still being decoded is handed over.
  try {
    if (!w.callbackError) FinishDecode(w);
  } catch (...) {
  }
  return 0;
}
