// Request addresses and bodies, the order of the work list, the timestamp
// that is recorded, and the texts of the update scripts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#ifndef _WIN32
#include <sys/wait.h>
#endif
#include <limits>

#include "../integration/ClientFixture.h"
#include "Recorders.h"
#include "update/DownloadFiles.h"
#include "update/DownloaderThread.h"
#include "update/SelfUpdate.h"

namespace {

struct Curl {
  CurlGlobal global;
  CurlHandle handle{curl_easy_init()};
};

TEST(RequestAddress, SingleFetchEscapesEachPartAndKeepsTheSlashes) {
  Curl c;
  struct Case {
    std::u16string path;
    const char* url;
  };
  for (const Case& k : {Case{u"data\\maps\\Gr\u00fc\u00dfe 1.bin", "http://h/up/data/maps/Gr%C3%BC%C3%9Fe%201.bin.bz2"},
                        Case{u"a+b&c~d_e-f.g", "http://h/up/a%2Bb%26c~d_e-f.g.bz2"}})
    EXPECT_EQ(SingleFetchUrl(c.handle.get(), u"http://h/up/", k.path, nullptr), k.url);
  // The launcher's own address escapes "/" too.
  EXPECT_EQ(SelfUpdateUrl(c.handle.get(), u"http://h/", u"bin\\Launcher.exe"), "http://h/bin%2FLauncher.exe.bz2");
}

TEST(RequestAddress, BatchBodyCarriesTheCompressedNameListEscaped) {
  Curl c;
  const std::string names = "data\\Gr\u00fc\u00dfe 1.bin.bz2*a.txt.bz2";
  const std::string body = BatchPostBody(c.handle.get(), names);
  ASSERT_TRUE(body.starts_with("files="));
  std::string raw;
  for (size_t i = 6; i < body.size(); ++i) {
    ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(body[i])) || std::strchr("%-._~", body[i])) << body[i];
    if (body[i] == '%') {
      raw += static_cast<char>(std::stoi(body.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      raw += body[i];
    }
  }
  EXPECT_EQ(fixture::Bunzip(raw), names);
}

std::vector<int64_t> Sizes(const WorkList& l) {
  std::vector<int64_t> s;
  for (const File& f : l) s.push_back(f.size);
  return s;
}

WorkList ListOf(std::initializer_list<int64_t> sizes) {
  WorkList l;
  for (int64_t s : sizes) {
    File f;
    f.size = s;
    f.path = s ? u"f" + std::u16string(1, static_cast<char16_t>(u'a' + l.size())) : u"";
    l.push_back(f);
  }
  return l;
}

TEST(WorkListOrder, EntriesAboveNineMebibytesMoveToTheFrontInTheirOrder) {
  struct Case {
    std::initializer_list<int64_t> in;
    std::vector<int64_t> out;
  };
  for (const Case& c : {Case{{9437184, 9437185, 0}, {9437185, 9437184, 0}},
                        Case{{1, 20000000, 2, 10000000, 3, 0}, {20000000, 10000000, 2, 1, 3, 0}},
                        Case{{9437185, 9437186, 5, 0}, {9437185, 9437186, 5, 0}},
                        Case{{}, {}}}) {
    WorkList l = ListOf(c.in);
    MoveBigFilesToFront(l);
    EXPECT_EQ(Sizes(l), c.out);
  }
  WorkList l = ListOf({1, 20000000, 10000000, 0});
  MoveBigFilesToFront(l);
  EXPECT_EQ(l[0].path, u"fb");  // the big ones keep their relative order
  EXPECT_EQ(l[1].path, u"fc");
}

TEST(RecordedTimestamp, NewestDownloadedUnlessAFileFailedItsDigest) {
  auto list = [](std::initializer_list<double> ts) {
    WorkList l;
    for (double t : ts) {
      File f;
      f.timestamp = t;
      f.size = 1;
      l.push_back(f);
    }
    l.push_back(File());
    return l;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(TimestampToRecord(list({3, 9, 5}), {1, 3, 9, 5, 2}, {}), 9.0);
  // Nothing downloaded: every entry was verified, the manifest's newest stands.
  EXPECT_EQ(TimestampToRecord({}, {1, 12, 5}, {}), 12.0);
  EXPECT_EQ(TimestampToRecord({}, {}, {}), std::nullopt);
  // A mismatched file keeps the value strictly below its own timestamp.
  const auto capped = TimestampToRecord(list({3, 9, 5}), {}, {5, 7});
  ASSERT_TRUE(capped);
  EXPECT_LT(*capped, 5.0);
  EXPECT_EQ(*capped, std::nextafter(5.0, 0.0));
  EXPECT_EQ(TimestampToRecord(list({3, 4}), {}, {9}), 4.0);
  EXPECT_EQ(TimestampToRecord(list({3, 4}), {}, {nan}), std::nullopt);
  // A NaN first entry wins no comparison but is not beaten either.
  EXPECT_TRUE(std::isnan(*TimestampToRecord(list({nan, 4}), {}, {})));
}

TEST(ShellQuote, SingleQuotesAndRefusesControlCharacters) {
  EXPECT_EQ(ShellQuote("plain"), "'plain'");
  EXPECT_EQ(ShellQuote("it's $HOME `x` \"q\""), "'it'\\''s $HOME `x` \"q\"'");
  EXPECT_EQ(ShellQuote("Gr\u00fc\u00dfe"), "'Gr\u00fc\u00dfe'");
  for (const std::string& bad : {std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3), std::string("a\x7f")})
    EXPECT_EQ(ShellQuote(bad), std::nullopt);
}

TEST(UpdateScript, PosixScriptWaitsSwapsStartsAndDeletesItself) {
  UpdateShInput in;
  in.pid = 4242;
  in.launcherPath = "/games/it's here/launcher";
  in.workDir = "/games/it's here";
  in.path = "launcher";
  in.newExists = true;
  in.arguments = {"--console"};
  in.scriptPath = "/games/it's here/update.sh";
  const std::string s = *UpdateShText(in);
  const std::string q = "'/games/it'\\''s here";
  for (const std::string& line : {"cd " + q + "' || exit 1\n", std::string("kill -TERM 4242 2>/dev/null\n"),
                                  "rm -f " + q + "/launcher'\n", std::string("mv -f './launcher.new' './launcher'\n"),
                                  std::string("'./launcher' '--console' </dev/null &\n"), "rm -f " + q + "/update.sh'\n"})
    EXPECT_NE(s.find(line), std::string::npos) << line << "\n" << s;
  EXPECT_LT(s.find("kill -TERM"), s.find("rm -f " + q + "/launcher'"));
  EXPECT_LT(s.find("rm -f " + q + "/launcher'"), s.find("mv -f"));
  in.newExists = false;
  EXPECT_EQ(UpdateShText(in)->find("mv -f"), std::string::npos);
  in.path = "bad\nname";
  EXPECT_EQ(UpdateShText(in), std::nullopt);
}

#ifndef _WIN32
// The script a console launcher replaces its process with, run for real in a
// folder: a good swap ends in the new launcher with its arguments and code;
// a swap that cannot happen keeps the old launcher and ends with code 4.
TEST(UpdateScript, InPlaceScriptSwapsAndBecomesTheNewLauncherOrEndsWithFour) {
  struct Case {
    const char* name;
    bool newThere;  // launcher.new was written
    int code;
    std::string launcherAfter;
  };
  const std::string fresh = "#!/bin/sh\necho \"new: $*\" > ran.txt\nexit 6\n";
  for (const Case& c : {Case{"swapped", true, 6, fresh}, Case{"nothing to swap in", false, 4, "old"}}) {
    SCOPED_TRACE(c.name);
    const fixture::TempDir dir;
    const auto folder = dir / "it's (here) & $x";
    fixture::WriteFile(folder / "launcher", "old");
    if (c.newThere) fixture::WriteFile(folder / "launcher.new", fresh);
    UpdateShInput in;
    in.inPlace = true;
    in.launcherPath = (folder / "launcher").string();
    in.workDir = folder.string();
    in.path = "launcher";
    in.newExists = true;
    in.arguments = {"--console", "a b"};
    in.scriptPath = (folder / "update.sh").string();
    const auto text = UpdateShText(in);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find("kill"), std::string::npos) << *text;  // nobody to wait for
    fixture::WriteFile(in.scriptPath, *text);
    const int status = std::system(("/bin/sh " + *ShellQuote(in.scriptPath) + " 2>/dev/null").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.code);
    EXPECT_EQ(fixture::ReadFile(folder / "launcher"), c.launcherAfter);
    EXPECT_EQ(std::filesystem::exists(folder / "ran.txt"), c.newThere);
    if (c.newThere) {
      EXPECT_EQ(fixture::ReadFile(folder / "ran.txt"), "new: --console a b\n");
      EXPECT_FALSE(std::filesystem::exists(folder / "update.sh"));
    }
  }
}
#endif

TEST(UpdateScript, WindowsScriptTextIsExact) {
  // A stand-in ANSI code page (Latin-1) shows which names go through it.
  auto latin1 = [](std::u16string_view s) {
    std::string o;
    for (char16_t c : s) o += c < 256 ? static_cast<char>(c) : '?';
    return o;
  };
  EXPECT_EQ(UpdateBatText(77, u"Launcher.exe", u"Launcher.exe", true, latin1),
            "@echo off\r\nchcp 65001\r\ntaskkill /PID 77\r\nping 127.0.0.1 -n 3 > nul\r\ndel \"Launcher.exe\"\r\n"
            "ren \"Launcher.exe.new\" \"Launcher.exe\"\r\nstart \"\" \"Launcher.exe\"\r\ndel update.bat\r\n");
  EXPECT_EQ(UpdateBatText(5, u"M\u00e9in.exe", u"L\u00e4uncher.exe", false, latin1),
            "@echo off\r\nchcp 65001\r\ntaskkill /PID 5\r\nping 127.0.0.1 -n 3 > nul\r\n"
            "del \"M\xc3\xa9in.exe\"\r\nstart \"\" \"L\xe4uncher.exe\"\r\ndel update.bat\r\n");
}

TEST(HeaderSink, ContentLengthAnywhereInTheLineSetsBothBars) {
  RecordingFrontEnd fe;
  TransferWorker w(fe.Settings(), &fe.taskbarSlot, nullptr);
  struct Case {
    std::string line;
    int64_t max;  // -1: bars untouched
  };
  for (const Case& c : {Case{"Content-Length: 1234\r\n", 1234}, Case{"X-Content-Length:   77\r\n", 77},
                        Case{"content-length: 5\r\n", -1}, Case{"Content-Length: none\r\n", -1}}) {
    RecordingFrontEnd f;
    TransferWorker t(f.Settings(), &f.taskbarSlot, nullptr);
    std::string line = c.line;
    EXPECT_EQ(HeaderSink(line.data(), 1, line.size(), &t), line.size());
    if (c.max < 0) {
      EXPECT_TRUE(f.total_progress.Maxima().empty()) << c.line;
    } else {
      EXPECT_EQ(f.total_progress.Max(), c.max);
      EXPECT_EQ(f.file_progress.Max(), c.max);
      EXPECT_EQ(f.total_progress.Position(), 0);
    }
  }
}

}  // namespace
