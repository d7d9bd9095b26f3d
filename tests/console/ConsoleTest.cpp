// The console front end's event loop and terminal output.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "console/ConsoleWindowThread.h"
#include "console/TerminalView.h"

namespace {

// The test's own thread is the loop's thread: ui.Run() blocks here while four workers feed it
// calls and a helper thread ends it.
TEST(ConsoleWindowThread, RunsEveryCallOnItsThreadAndReleasesEachWaiterAfterItsCall) {
  ConsoleWindowThread ui(nullptr);
  const auto loop = std::this_thread::get_id();
  std::vector<int> ran;  // touched only on the loop's thread
  std::atomic<int> wrongThread{0}, returnedEarly{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Dividing an id by 1000 gives its worker back: worker 2 at i = 5 records 2006. This holds
        // as long as i + 1 stays below 1000.
        const int id = t * 1000 + i + 1;  // never 0: posted calls record -id
        bool done = false;
        // id is copied because this iteration may be over before a posted call runs; done, below,
        // can be taken by reference since RunAndWait has to outlast its call.
        ui.Post([&, id] {
          if (std::this_thread::get_id() != loop) ++wrongThread;
          ran.push_back(-id);
        });
        ui.RunAndWait([&] {
          if (std::this_thread::get_id() != loop) ++wrongThread;
          ran.push_back(id);
          done = true;
        });
        if (!done) ++returnedEarly;
      }
    });
  }
  // Quit comes after every worker is joined, so no worker can still be waiting on the loop when it
  // ends.
  std::thread quitter([&] {
    for (auto& w : workers) w.join();
    ui.Quit();
  });
  ui.Run();
  quitter.join();
  EXPECT_EQ(wrongThread, 0);
  EXPECT_EQ(returnedEarly, 0);
  EXPECT_EQ(ran.size(), 4u * 200 * 2);
  // Each worker's calls run in the order it made them.
  for (int t = 0; t < 4; ++t) {
    int last = -1;
    // Posted calls, recorded as negative ids, are only counted above; the strict comparison here
    // covers the waited ones and would also fail on a repeated id.
    for (int v : ran)
      if (v > 0 && v / 1000 == t) {
        EXPECT_GT(v, last);
        last = v;
      }
  }
}

struct Captured {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  ~Captured() {
    std::fclose(out);
    std::fclose(err);
  }
  // C requires a flush or a reposition between writing to an update stream and reading from it.
  static std::string Read(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string s;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    return s;
  }
};

// The second Refresh finds nothing new and prints nothing, and the empty speed caption gives no
// line. In messages an empty caption drops the colon too, a newline passes through, and the escape
// byte comes out as the text \x1b.
TEST(TerminalView, PlainOutputPrintsEachStatusOnceAndMessagesAsCaptionColonText) {
  ConsoleLabel status, count, speed;
  ConsoleBar file, total;
  Captured io;
  TerminalView view({&status, &count, &speed, &file, &total}, io.out, io.err, false);
  status.SetCaption(u"Downloading updates list");
  view.Refresh();
  view.Refresh();
  status.SetCaption(u"Downloading data\\a.txt");
  count.SetCaption(u"1 MB of 2 MB (50%)");
  view.Refresh(true);
  view.Message(u"Unable to download...", u"a.txt\nPath is case-sensitive - try to correct it.");
  view.Message(u"BZ_Error: -4", u"bad\x1b[2Jbytes");
  view.Message(u"", u"Nie utworzono dla run_custom");
  EXPECT_EQ(Captured::Read(io.out), "Downloading updates list\nDownloading data\\a.txt\n  1 MB of 2 MB (50%)\n");
  EXPECT_EQ(Captured::Read(io.err),
            "Unable to download...: a.txt\nPath is case-sensitive - try to correct it.\n"
            "BZ_Error: -4: bad\\x1b[2Jbytes\n"
            "Nie utworzono dla run_custom\n");
}

// Filled cells round down: 50 of 200 is 25%, or 2.5 of 10 cells, shown as 2. A maximum of 0 gives
// an empty bar, and values past the maximum stop at 100%.
TEST(TerminalView, BarsShowTheShareOfTheirMaximum) {
  EXPECT_EQ(TerminalView::Bar(0, 100, 10), "[..........]   0%");
  EXPECT_EQ(TerminalView::Bar(50, 200, 10), "[##........]  25%");
  EXPECT_EQ(TerminalView::Bar(7, 0, 4), "[....]   0%");
  EXPECT_EQ(TerminalView::Bar(300, 100, 4), "[####] 100%");
}

}  // namespace
