// One update run into an empty game folder, with a front end that applies
// every SyncProgress (the console's event loop and terminal view, drawing to
// /dev/null) or one that discards them (the calls never run). The
// difference is the cost of the refresh path.
//
// usage: refresh_bench BASE_URL GAME_DIR apply|discard   (prints seconds)
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "console/ConsoleControls.h"
#include "console/ConsoleWindowThread.h"
#include "console/TerminalView.h"
#include "platform/Utf.h"
#include "update/DownloaderThread.h"

namespace {

class DiscardingWindowThread : public IWindowThread {
 public:
  void RunAndWait(const std::function<void()>&) override {}
  void Post(std::function<void()>) override {}
  void MessageBox(const std::u16string& text, const std::u16string& caption, MsgIcon) override {
    std::fprintf(stderr, "%s: %s\n", Utf16ToUtf8(caption).c_str(), Utf16ToUtf8(text).c_str());
  }
  void ShowException(const std::u16string& m) override { std::fprintf(stderr, "%s\n", Utf16ToUtf8(m).c_str()); }
  void ExitProcess(int code) override { std::exit(code); }
  void Terminate() override {}
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: refresh_bench BASE_URL GAME_DIR apply|discard\n");
    return 2;
  }
  const bool apply = std::string(argv[3]) == "apply";
  std::filesystem::create_directories(argv[2]);
  std::filesystem::current_path(argv[2]);
  ConsoleLabel status, count, speed;
  ConsoleBar file, total;
  ConsoleButton start, full;
  std::FILE* null = std::fopen("/dev/null", "w");
  TerminalView view({&status, &count, &speed, &file, &total}, null, null, true);
  ConsoleWindowThread console(&view);
  DiscardingWindowThread discard;
  StatusTextTable texts(EnglishStatusTexts());
  DownloadSettings s;
  s.baseUrl = Utf8ToUtf16(argv[1]);
  s.gameExe = u"game";
  s.lblStatus = &status;
  s.downloadStatus = &count;
  s.speedStatus = &speed;
  s.file_progress = &file;
  s.total_progress = &total;
  s.StartBtn = &start;
  s.FullCheckBtn = &full;
  s.StatusTexts = &texts;
  s.ui = apply ? static_cast<IWindowThread*>(&console) : &discard;
  s.launcherFolder = std::filesystem::current_path().string() + "/";
  s.launcherPath = s.launcherFolder + "launcher";
  double stored = 0.0;
  ITaskbar* taskbar = nullptr;
  const auto t0 = std::chrono::steady_clock::now();
  {
    TDownloaderThread worker(&stored, &taskbar, s);
    worker.SetOnFinished([&console] { console.Quit(); });
    worker.Start();
    if (apply) console.Run();
    worker.WaitFor();
    if (worker.Outcome() != RunOutcome::Updated) {
      std::fprintf(stderr, "refresh_bench: the update run failed\n");
      return 1;
    }
  }
  std::printf("%.3f\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  std::fclose(null);
  return 0;
}
