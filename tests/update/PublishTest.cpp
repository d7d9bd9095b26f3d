// The publish tool, run as the operators run it, and what the launcher's
// reader and verification make of its output.
#include <bzlib.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <pugixml.hpp>
#include <set>

#include "Recorders.h"
#include "support/Bzip2.h"
#include "support/RunPublish.h"
#include "TestFiles.h"
#include "platform/Files.h"
#include "platform/GameFolder.h"
#include "update/CheckFiles.h"
#include "manifest/Manifest.h"
#include "manifest/Paths.h"
#include "update/WorkerCore.h"

namespace {

namespace fs = std::filesystem;

// Runs the publish program against a throwaway client folder and server root, then judges it by
// exit code, printed output and the files it leaves. The fixture builds a fresh client for each
// test. Most tests publish once for a baseline, disturb the client, the root or the environment,
// publish again and compare. Manifests are read back through the launcher's own ParseManifest, and
// the first test also feeds the entries to CheckFiles, so the two sides are held to one format.
// Successful runs exit with 0 and refused ones with 1, and a refusal has to leave the previous
// files.xml byte for byte as it was.
struct Manifest {
  bool ok = false;
  ManifestSet set;
  File self;
};

// The raw bytes go through ParseManifest with a recording window in place of a real one. The
// parser's verdict is kept in ok, so a test must check it before trusting an empty or short set.
Manifest ReadManifest(const fs::path& root) {
  Manifest m;
  RecordingWindowThread ui;
  const std::string bytes = ReadWhole(root / "files.xml");
  m.ok = ParseManifest({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, m.set, m.self, ui);
  return m;
}

// The keys are manifest paths, UTF-16 with backslashes, so lookups need u"bin\\engine.so" and not
// the slash form used in kClient. Two of these maps compared with == check both the list of files
// and every timestamp.
std::map<std::u16string, double> Timestamps(const Manifest& m) {
  std::map<std::u16string, double> out;
  for (const File& f : m.set) out[f.path] = f.timestamp;
  return out;
}

// A client with nested folders, spaces, non-ASCII names and an empty file.
const std::map<std::string, std::string> kClient = {
    {"game.bin", std::string(300000, 'g')},
    {"bin/engine.so", "engine code"},
    {"data/maps/forest map.pak", "trees and more trees"},
    {"data/Donn\xC3\xA9" "es/\xC3\xA9t\xC3\xA9 \xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A.txt", "summer"},
    {"config/user.cfg", "volume=7"},
    {"empty.txt", ""},
};

// The path members are built from work in their initializers, so work has to stay declared first.
// The root is not created here: the first run of a test starts with no server folder at all.
class PublishTest : public testing::Test {
 protected:
  TempDir work;
  fs::path client = work / "client";
  fs::path root = work / "server";
  fs::path launcher = work / "dist" / "Launcher";

  void SetUp() override {
    for (const auto& [rel, content] : kClient) work.Write(fs::path("client") / rel, content);
    work.Write("dist/Launcher", "new launcher build");
    work.Write("download.php", "<?php // stand-in\n");
    // The two execute bits differ on purpose, owner here and others on the launcher. The round
    // trip expects exec="1" for both, so any one of the bits has to be enough.
    fs::permissions(client / "bin/engine.so", fs::perms::owner_exec, fs::perm_options::add);
    fs::permissions(launcher, fs::perms::others_exec, fs::perm_options::add);
  }
  // The extra arguments come last, after the default --php. A test can therefore repeat --php with
  // another path and have the later one count, as the "missing php" case does.
  RunResult Publish(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{client.string(), root.string(), "--php", (work / "download.php").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunPublish(args);
  }
};

// Checks one run from four sides: the entries as the launcher parses them, the .bz2 files on disk,
// the raw XML attributes, and what CheckFiles would download for clients in different states.
TEST_F(PublishTest, RoundTripThroughReaderAndVerification) {
  const RunResult run = Publish(
      {"--critical", "bin/*", "--once", "config/*.cfg", "--self", launcher.string(), "--self-name", "Launcher"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(ReadWhole(root / "download.php"), "<?php // stand-in\n");

  Manifest m = ReadManifest(root);
  ASSERT_TRUE(m.ok);
  EXPECT_EQ(m.self.path, u"Launcher");
  EXPECT_EQ(HexOf(m.self.hash), Md5Hex("new launcher build"));
  EXPECT_EQ(Bunzip(ReadWhole(root / "Launcher.bz2")), "new launcher build");
  ASSERT_EQ(m.set.size(), kClient.size());
  for (const auto& [rel, content] : kClient) {
    std::string manifestPath = rel;
    // Manifest paths use backslashes while the disk and kClient use slashes: "bin/engine.so" is
    // looked up as "bin\engine.so".
    std::replace(manifestPath.begin(), manifestPath.end(), '/', '\\');
    const File* f = m.set.find(Utf8ToUtf16(manifestPath));
    ASSERT_NE(f, nullptr) << rel;
    EXPECT_EQ(HexOf(f->hash), Md5Hex(content)) << rel;
    const fs::path bz2 = root / (rel + ".bz2");
    // The size in an entry is that of the compressed file, the one that is downloaded. The
    // unpacked size is a separate attribute, checked further down.
    EXPECT_EQ(f->size, static_cast<int64_t>(fs::file_size(bz2))) << rel;
    EXPECT_EQ(Bunzip(ReadWhole(bz2)), content) << rel;
    EXPECT_EQ(f->critical, rel.starts_with("bin/")) << rel;
    EXPECT_EQ(f->once, rel == "config/user.cfg") << rel;
    EXPECT_GT(f->timestamp, 1.0e9) << rel;
  }

  // What newer launchers read besides: the unpacked size and the execute bit.
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file((root / "files.xml").c_str()));
  const pugi::xml_node self = doc.child("files").child("self");
  // The text is 18 bytes long, so a missing attribute, which pugixml reads as 0, fails here too.
  EXPECT_EQ(self.attribute("unpacked").as_ullong(), std::string("new launcher build").size());
  EXPECT_STREQ(self.attribute("exec").value(), "1");
  size_t entries = 0;
  for (const pugi::xml_node n : doc.child("files").children()) {
    if (std::string_view(n.name()) == "self") continue;
    std::string rel = n.attribute("path").value();
    std::replace(rel.begin(), rel.end(), '\\', '/');
    ASSERT_TRUE(kClient.count(rel)) << rel;
    // The default of ULLONG_MAX matters for empty.txt. Its right value is 0, which is also what
    // as_ullong would return for a missing attribute without another default.
    EXPECT_EQ(n.attribute("unpacked").as_ullong(ULLONG_MAX), kClient.at(rel).size()) << rel;
    // pugixml gives an empty string for an absent attribute, so files without an execute bit must
    // carry no exec value, not "0".
    EXPECT_STREQ(n.attribute("exec").value(), rel == "bin/engine.so" ? "1" : "") << rel;
    ++entries;
  }
  // The loop proves that each listed path belongs to the client; the count proves that none was
  // left out.
  EXPECT_EQ(entries, kClient.size());

  RecordingFrontEnd fe;
  double stored = 0.0;
  // The worker is handed the addresses of fe's slot and of stored, so both are declared before it
  // and outlive it.
  WorkerCore worker(fe.Settings(), &fe.taskbarSlot, &stored);
  // Returns the paths CheckFiles leaves on the list for a client in the given folder. Entries that
  // need no download come back with an empty path, which is why those are filtered out.
  auto fetchList = [&](const fs::path& folder, bool quick, double storedTs) {
    // CheckFiles is given no folder, so the client to examine is chosen by the current directory.
    // The guard limits that to this call.
    CurrentDirGuard cwd(folder);
    // CheckFiles changes the list it is given, so each call works on a fresh copy and m.set stays
    // whole for the later lookups.
    WorkList list(m.set.begin(), m.set.end());
    CheckFiles(worker, list, quick, storedTs);
    std::set<std::u16string> out;
    for (const File& f : list)
      if (!f.path.empty()) out.insert(f.path);
    return out;
  };
  // The published client itself is up to date.
  EXPECT_TRUE(fetchList(client, false, 0.0).empty());

  // An older copy: one file changed, one missing, the "once" file changed.
  fs::copy(client, work / "old", fs::copy_options::recursive);
  work.Write("old/data/maps/forest map.pak", "older trees");
  fs::remove(work / "old/bin/engine.so");
  work.Write("old/config/user.cfg", "volume=2");
  // config/user.cfg differs as well but was published with --once, and a file that already exists
  // is not fetched again then. Only the changed map and the missing library remain.
  EXPECT_EQ(fetchList(work / "old", false, 0.0),
            (std::set<std::u16string>{u"data\\maps\\forest map.pak", u"bin\\engine.so"}));
  // Quick check at the published timestamp: only the missing file.
  const double ts = m.set.begin()->timestamp;
  // The changed map has the wrong content but is no newer than the stored timestamp, so the quick
  // check passes over it. The first entry's timestamp can stand for the whole list because this
  // root has been published just once.
  EXPECT_EQ(fetchList(work / "old", true, ts), (std::set<std::u16string>{u"bin\\engine.so"}));
  // The worker is shared by all the checks. The full check before this one listed two files, so a
  // total equal to the library alone shows that it is set anew by each check and not added up.
  EXPECT_EQ(worker.expectedTotal, m.set.find(u"bin\\engine.so")->size);
}

// Follows one root through four runs. Unchanged files must keep their timestamp and their .bz2,
// while changed ones must get a timestamp above every one handed out earlier, including those of
// files deleted since.
TEST_F(PublishTest, RerunKeepsUnchangedAndOrdersNewContentAfterAllEarlier) {
  ASSERT_EQ(Publish().exitCode, 0);
  const auto first = Timestamps(ReadManifest(root));
  struct stat keptBefore;
  ASSERT_EQ(::stat((root / "game.bin.bz2").c_str(), &keptBefore), 0);
  // Everything was published by the same first run, so game.bin's timestamp serves as the highest
  // so far.
  const double firstMax = first.at(u"game.bin");

  // Change one file, add one, remove one (its folder empties), and lose one .bz2 on the server.
  work.Write("client/config/user.cfg", "volume=9");
  work.Write("client/new file.txt", "new");
  fs::remove(work / "client/data/maps/forest map.pak");
  fs::remove(root / "bin/engine.so.bz2");
  const RunResult second = Publish();
  ASSERT_EQ(second.exitCode, 0) << second.output;
  const auto after = Timestamps(ReadManifest(root));

  EXPECT_EQ(after.at(u"game.bin"), first.at(u"game.bin"));
  EXPECT_EQ(after.at(u"empty.txt"), first.at(u"empty.txt"));
  struct stat keptAfter;
  ASSERT_EQ(::stat((root / "game.bin.bz2").c_str(), &keptAfter), 0);
  // The inode and the modification time are both needed: a file replaced by a rename has another
  // inode, and one rewritten in place keeps its inode but gets a new time.
  EXPECT_EQ(keptAfter.st_ino, keptBefore.st_ino);
  EXPECT_EQ(keptAfter.st_mtim.tv_nsec, keptBefore.st_mtim.tv_nsec);
  EXPECT_EQ(keptAfter.st_mtim.tv_sec, keptBefore.st_mtim.tv_sec);

  for (const char16_t* changed : {u"config\\user.cfg", u"new file.txt"})
    EXPECT_GT(after.at(changed), firstMax) << Utf16ToUtf8(changed);
  // Its .bz2 was lost, its content was not: made again, same timestamp.
  EXPECT_EQ(after.at(u"bin\\engine.so"), first.at(u"bin\\engine.so"));
  // The library counts as unchanged here although its .bz2 was rebuilt, since its content is what
  // decides. Players who have it are not sent it again.
  EXPECT_NE(second.output.find("1 unchanged files compressed again"), std::string::npos) << second.output;
  EXPECT_EQ(Bunzip(ReadWhole(root / "config/user.cfg.bz2")), "volume=9");
  EXPECT_EQ(Bunzip(ReadWhole(root / "bin/engine.so.bz2")), "engine code");
  EXPECT_FALSE(after.count(u"data\\maps\\forest map.pak"));
  EXPECT_FALSE(fs::exists(root / "data/maps/forest map.pak.bz2"));
  EXPECT_FALSE(fs::exists(root / "data/maps")) << "emptied folder left behind";
  EXPECT_NE(second.output.find("1 removed"), std::string::npos) << second.output;

  // The newest file goes away and another changes: the new timestamp still
  // exceeds the one that left with it.
  const double secondMax = after.at(u"new file.txt");
  // Both files dated by the second run are deleted, so no remaining client file carries secondMax.
  // The next timestamp can exceed it only if publish also looks at the entries it is about to
  // drop.
  fs::remove(work / "client/new file.txt");
  fs::remove(work / "client/config/user.cfg");
  work.Write("client/empty.txt", "no longer empty");
  ASSERT_EQ(Publish().exitCode, 0);
  const auto third = Timestamps(ReadManifest(root));
  EXPECT_GT(third.at(u"empty.txt"), secondMax);
  EXPECT_EQ(third.at(u"game.bin"), first.at(u"game.bin"));

  // Nothing changed: nothing rewritten, no temporaries left.
  const RunResult idle = Publish();
  EXPECT_NE(idle.output.find("0 changed"), std::string::npos) << idle.output;
  EXPECT_EQ(Timestamps(ReadManifest(root)), third);
  for (const auto& e : fs::recursive_directory_iterator(root))
    EXPECT_FALSE(IsDurableTemporaryName(e.path().filename().string())) << e.path();
}

// One good run sets the baseline. Then each case spoils one thing and must fail with exit code 1,
// print the offending name and leave files.xml untouched.
TEST_F(PublishTest, BadInputFailsNamingTheFileAndKeepsThePreviousManifest) {
  ASSERT_EQ(Publish().exitCode, 0);
  const std::string manifestBefore = ReadWhole(root / "files.xml");
  // Five segments of 210 characters and four slashes make a path of 1054. Each segment stays under
  // the usual limit of 255 bytes for a file name, so the file can be created on disk and the
  // refusal has to come from publish.
  const std::string segment(210, 's');
  const std::string kLongPath = segment + "/" + segment + "/" + segment + "/" + segment + "/" + segment;
  struct Case {
    const char* what;
    // Run just before publish to put the bad input in place. It may write outside the client
    // folder, as the self cases do in dist.
    std::function<void()> stage;
    std::vector<std::string> extra;
    // Text the output must contain, so that the operator can find the file to mend. For the long
    // path its first 200 characters are enough.
    std::string named;
  };
  const Case cases[] = {
      {"backslash in a name", [&] { work.Write("client/back\\slash.txt", "x"); }, {}, "back\\slash.txt"},
      {"control character", [&] { work.Write("client/bell\x07.txt", "x"); }, {}, "bell\x07.txt"},
      {"not UTF-8", [&] { work.Write("client/bad\xFF.txt", "x"); }, {}, "bad\xFF.txt"},
      {"colon", [&] { work.Write("client/data/a:b", "x"); }, {}, "a:b"},
      {"names equal but for case", [&] { work.Write("client/GAME.BIN", "x"); }, {}, "GAME.BIN"},
      {"self clashing with a client file", [&] { work.Write("dist/game.bin", "other"); },
       {"--self", (work / "dist/game.bin").string(), "--self-name", "game.bin"}, "game.bin"},
      {"missing self", [] {}, {"--self", (work / "nowhere/Launcher").string()}, "nowhere/Launcher"},
      {"missing php", [] {}, {"--php", (work / "nowhere.php").string()}, "nowhere.php"},
      {"path too long for a request", [&] { work.Write("client/" + kLongPath, "x"); }, {}, kLongPath.substr(0, 200)},
      {"star, the batch separator", [&] { work.Write("client/a*b.txt", "x"); }, {}, "a*b.txt"},
      {"star in a folder name", [&] { work.Write("client/data/x*/y.txt", "x"); }, {}, "x*/y.txt"},
      {"star in the self entry", [&] { work.Write("dist/Launch*er", "x"); },
       {"--self", (work / "dist/Launch*er").string(), "--self-name", "Launch*er"}, "Launch*er"},
  };
  for (const Case& c : cases) {
    // The client is copied before the case spoils it and put back afterwards. Without that, a bad
    // name from one case would make all the later ones fail for the wrong reason.
    const fs::path snapshot = work / "client-snapshot";
    fs::copy(client, snapshot, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    c.stage();
    const RunResult r = Publish(c.extra);
    EXPECT_EQ(r.exitCode, 1) << c.what << ": " << r.output;
    EXPECT_NE(r.output.find(c.named), std::string::npos) << c.what << ": " << r.output;
    EXPECT_EQ(ReadWhole(root / "files.xml"), manifestBefore) << c.what;
    fs::remove_all(client);
    fs::rename(snapshot, client);
  }

  const RunResult missing = RunPublish({(work / "no-client").string(), root.string()});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.output.find("no-client"), std::string::npos) << missing.output;

  // A root inside the client would make the output of one run part of the input of the next.
  const RunResult inside = RunPublish({client.string(), (client / "server").string()});
  EXPECT_EQ(inside.exitCode, 1);
  EXPECT_NE(inside.output.find("inside"), std::string::npos) << inside.output;

  // A missing argument is a usage error with its own code, 2, unlike the 1 for input that was
  // understood and refused.
  EXPECT_EQ(RunPublish({client.string()}).exitCode, 2);
}

// Windows would take each of these for a device, for another file or for
// nothing it can keep: the run is refused naming every one, and the
// previous list stays.
TEST_F(PublishTest, RefusesEveryNameWindowsAliasesNamingEachOne) {
  ASSERT_EQ(Publish().exitCode, 0);
  const std::string manifestBefore = ReadWhole(root / "files.xml");
  const std::vector<std::string> bad = {"nul.txt", "COM1.dat", "sub/aux", "trailing.", "trailing ",
                                        "VERY~VR4.DAT", "a?b"};
  // The names are all legal on Linux, so the files can really be created. They are staged together
  // because a single run has to report them all, not stop at the first.
  for (const std::string& name : bad) work.Write("client/" + name, "x");
  work.Write("client/y.txt", "one");
  work.Write("client/zz-after-every-bad-name.txt", "fine");
  const RunResult r = Publish();
  EXPECT_EQ(r.exitCode, 1) << r.output;
  for (const std::string& name : bad) EXPECT_NE(r.output.find(name), std::string::npos) << name << ": " << r.output;
  EXPECT_EQ(ReadWhole(root / "files.xml"), manifestBefore);

  // Names Windows makes one after dropping a trailing dot: the pair is named.
  for (const std::string& name : bad) fs::remove(client / name);
  // Removes a folder only when it is empty, which it is once "sub/aux" has gone in the loop above.
  fs::remove(client / "sub");
  // Differs from the existing y.txt in case as well as in the trailing dot, so both have to be
  // disregarded for the names to meet.
  work.Write("client/Y.TXT.", "two");
  const RunResult pair = Publish();
  EXPECT_EQ(pair.exitCode, 1) << pair.output;
  EXPECT_NE(pair.output.find("Y.TXT."), std::string::npos) << pair.output;
  fs::remove(client / "Y.TXT.");
  // y.txt and the zz file are still there, so a run that succeeds now shows that they were not
  // what was refused.
  EXPECT_EQ(Publish().exitCode, 0);
}

// The README's move of a server: only files.xml is copied into the new
// root. Every .bz2 is made there again, and no entry looks new to players.
TEST_F(PublishTest, MovedRootKeepsEveryTimestampWhileItsFilesAreMadeAgain) {
  ASSERT_EQ(Publish().exitCode, 0);
  const auto before = Timestamps(ReadManifest(root));
  const fs::path moved = work / "moved";
  fs::create_directories(moved);
  // The .publish folder stays behind, so the new root has no record of earlier compression. The
  // timestamps can come only from files.xml, which must also be enough for this non-empty folder
  // to be accepted as a root.
  fs::copy_file(root / "files.xml", moved / "files.xml");
  const RunResult r = RunPublish({client.string(), moved.string(), "--php", (work / "download.php").string()});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(Timestamps(ReadManifest(moved)), before);
  // With the six files of kClient the summary has to read "0 changed, 6 unchanged", even though
  // all six are compressed again.
  EXPECT_NE(r.output.find("0 changed, " + std::to_string(kClient.size()) + " unchanged"), std::string::npos) << r.output;
  for (const auto& [rel, content] : kClient) EXPECT_EQ(Bunzip(ReadWhole(moved / (rel + ".bz2"))), content) << rel;
}

// A .bz2 is reused only when it is the very file publish made from this
// content: one replaced behind its back (a killed run, a second tool, a
// rollback of the client) is made again, even when its size and the
// source's MD5 still match what files.xml says.
TEST_F(PublishTest, ReusesOnlyTheCompressionItMadeOfTheCurrentContent) {
  ASSERT_EQ(Publish().exitCode, 0);
  const auto before = Timestamps(ReadManifest(root));
  struct Case {
    const char* what;
    // Spoils the given .bz2, or the records about it, behind publish's back. The source file is
    // never touched, so its MD5 gives no hint.
    std::function<void(const fs::path& bz2)> stage;
  };
  const Case cases[] = {
      {"rewritten in place, same size",
       [](const fs::path& bz2) {
         std::string bytes = ReadWhole(bz2);
         // XOR with a value other than zero is sure to change the byte, while the length stays the
         // same, so comparing sizes cannot reveal the damage.
         bytes[bytes.size() / 2] ^= 0x55;
         // Opening for both input and output keeps the file from being truncated or replaced: same
         // inode, same size, new content.
         std::ofstream(bz2, std::ios::binary | std::ios::in | std::ios::out) << bytes;
       }},
      {"replaced by a rename, same size",
       [](const fs::path& bz2) {
         std::string bytes = ReadWhole(bz2);
         bytes[bytes.size() / 2] ^= 0x55;
         const fs::path temp = bz2.string() + ".other";
         std::ofstream(temp, std::ios::binary) << bytes;
         // The rename puts a different inode under the old name, the opposite of the case above.
         fs::rename(temp, bz2);
       }},
      {"state records lost", [&](const fs::path&) { fs::remove(root / ".publish/compressed"); }},
  };
  // The cases share one root and build on each other: each run must repair the file fully before
  // the next case spoils it again. The timestamps must not move, because the content players get
  // is the same.
  for (const Case& c : cases) {
    c.stage(root / "game.bin.bz2");
    const RunResult r = Publish();
    ASSERT_EQ(r.exitCode, 0) << c.what << ": " << r.output;
    EXPECT_EQ(Bunzip(ReadWhole(root / "game.bin.bz2")), kClient.at("game.bin")) << c.what;
    EXPECT_EQ(Timestamps(ReadManifest(root)), before) << c.what;
  }
  // Untouched, it is kept as it is.
  const auto kept = fs::last_write_time(root / "game.bin.bz2");
  ASSERT_EQ(Publish().exitCode, 0);
  EXPECT_EQ(fs::last_write_time(root / "game.bin.bz2"), kept);
}

// One run at a time on a root: the second is told who holds it. A holder
// that died leaves its note but not its lock.
TEST_F(PublishTest, ASecondRunOnTheSameRootSaysWhoHoldsIt) {
  ASSERT_EQ(Publish().exitCode, 0);
  const std::string manifest = ReadWhole(root / "files.xml");
  {
    int err = 0;
    // The test process takes the lock on the .publish folder itself and so plays the part of the
    // other run. The lock lasts as long as state, to the end of this block.
    GameFolder state((root / ".publish").string(), err);
    ASSERT_TRUE(state.Valid() && state.TryLock(err)) << err;
    // The holder note is plain text that publish quotes in its message without the final newline.
    // It is still there when the run after this block succeeds, so the note alone must not count
    // as a lock.
    work.Write("server/.publish/holder", "process 4242 on build-host, started 2026-12-16 20:00:00 UTC\n");
    // Gives the refused run something to publish. Without it an unchanged files.xml would prove
    // nothing.
    work.Write("client/new.txt", "new");
    const RunResult r = Publish();
    EXPECT_EQ(r.exitCode, 1) << r.output;
    // The message shows the resolved path, so the expectation goes through canonical in case the
    // temporary folder is reached by a link.
    EXPECT_NE(r.output.find("another publish is writing " + fs::canonical(root).string() +
                            " (process 4242 on build-host, started 2026-12-16 20:00:00 UTC)"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(ReadWhole(root / "files.xml"), manifest);
  }
  const RunResult after = Publish();
  EXPECT_EQ(after.exitCode, 0) << after.output;
  EXPECT_TRUE(fs::exists(root / "new.txt.bz2"));
}

// The two folders the wrong way round, or a root full of someone's files:
// refused before anything is written.
TEST_F(PublishTest, RefusesFoldersGivenTheWrongWayRound) {
  ASSERT_EQ(Publish().exitCode, 0);
  work.Write("other/readme.txt", "the operator's notes");
  work.Write("other/photos/a.jpg", "jpeg");
  struct Case {
    const char* what;
    // Handed to publish in this order; the "swapped" case puts the real root in the client's place
    // and the client in the root's.
    fs::path client, root;
    std::string says;
  };
  const Case cases[] = {
      {"swapped", root, client, "looks like a server root"},
      {"root holds other files", client, work / "other", "is not empty and was not written by publish"},
      {"root is a game client", client, root.parent_path() / "client-copy", "is not empty and was not written by publish"},
  };
  fs::copy(client, work / "client-copy", fs::copy_options::recursive);
  for (const Case& c : cases) {
    // Holds the content of every regular file under the would-be root, keyed by path, so that a
    // file added, removed or altered by the refused run shows in the comparison.
    std::map<std::string, std::string> before;
    for (const auto& e : fs::recursive_directory_iterator(c.root))
      if (e.is_regular_file()) before[e.path().string()] = ReadWhole(e.path());
    const RunResult r = RunPublish({c.client.string(), c.root.string()});
    EXPECT_EQ(r.exitCode, 1) << c.what << ": " << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.what << ": " << r.output;
    std::map<std::string, std::string> after;
    for (const auto& e : fs::recursive_directory_iterator(c.root))
      if (e.is_regular_file()) after[e.path().string()] = ReadWhole(e.path());
    EXPECT_EQ(after, before) << c.what;
  }
  // An empty folder is a fine new root.
  fs::create_directories(work / "empty");
  EXPECT_EQ(RunPublish({client.string(), (work / "empty").string()}).exitCode, 0);
}

// A link to a file is published when its target lies inside the client, and then under the link's
// own name with the target's content. Links to folders are skipped even when they point inside,
// and so is anything that is not a regular file.
TEST_F(PublishTest, LinksInsideArePublishedAsContentAndEveryOtherLinkIsSkippedAndReported) {
  work.Write("outside/secret.txt", "the operator's secret");
  work.Write("outside/folder/more.txt", "more secrets");
  fs::create_symlink(client / "config/user.cfg", client / "default.cfg");    // inside, absolute
  fs::create_symlink("../game.bin", client / "bin/game-link.bin");           // inside, relative
  fs::create_symlink(work / "outside/secret.txt", client / "secret.txt");    // out of the folder
  fs::create_symlink("../../outside/secret.txt", client / "bin/rel-out.txt");  // out, relative
  fs::create_symlink(work / "outside/folder", client / "linked folder");     // a folder outside
  fs::create_symlink(client / "data", client / "data-again");                // a folder inside
  fs::create_symlink(work / "gone", client / "dangling");                    // nothing
  ::mkfifo((client / "pipe").c_str(), 0600);                                 // not a file
  const RunResult r = Publish();
  ASSERT_EQ(r.exitCode, 0) << r.output;

  const Manifest m = ReadManifest(root);
  ASSERT_TRUE(m.ok);
  // The six client files plus default.cfg and bin/game-link.bin make 8.
  EXPECT_EQ(m.set.size(), kClient.size() + 2);
  ASSERT_NE(m.set.find(u"default.cfg"), nullptr);
  EXPECT_EQ(Bunzip(ReadWhole(root / "default.cfg.bz2")), "volume=7");
  EXPECT_EQ(Bunzip(ReadWhole(root / "bin/game-link.bin.bz2")), kClient.at("game.bin"));
  for (const char* skipped : {"secret.txt", "bin/rel-out.txt", "linked folder", "data-again", "dangling", "pipe"}) {
    const std::string line = "publish: skipping " + (client / skipped).string() + ": ";
    EXPECT_NE(r.output.find(line), std::string::npos) << skipped << ": " << r.output;
    // Searches again from one character after the first hit, so a second report of the same path
    // is found.
    EXPECT_EQ(r.output.find(line, r.output.find(line) + 1), std::string::npos) << "reported twice: " << skipped;
  }
  EXPECT_NE(r.output.find("a link out of the client folder"), std::string::npos) << r.output;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file() && e.path().extension() == ".bz2") {
      // Both files outside the client contain the word "secret" and no client file does, so
      // finding it in any unpacked .bz2 means that a link was followed out of the folder.
      EXPECT_EQ(Bunzip(ReadWhole(e.path())).find("secret"), std::string::npos) << e.path();
    }
  }
}

// Runs publish once with its error output on a pseudo-terminal, where the progress line is redrawn
// with carriage returns, and once through RunPublish, where none may appear.
TEST_F(PublishTest, ShowsProgressInPlaceOnATerminalAndNoCarriageReturnsElsewhere) {
  // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test process.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  // ptsname returns a pointer to a static buffer, so the name is copied into a string at once.
  const std::string terminal = ::ptsname(master);
  std::vector<std::string> argv{std::string(BIN_DIR) + "/publish", client.string(), root.string(), "--php",
                                (work / "download.php").string()};
  std::vector<char*> cargv;
  // cargv points into the strings of argv, which therefore must not be changed or destroyed before
  // the program has been started.
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // Only descriptor 2 gets the terminal, and descriptor 1 goes to /dev/null, so progress must be
  // written to the error output. The child alone opens this side: a copy held open here would keep
  // the read loop from ending.
  posix_spawn_file_actions_addopen(&actions, 2, terminal.c_str(), O_RDWR | O_NOCTTY, 0);
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  std::string shown;
  char buf[4096];
  for (;;) {  // the terminal reports EIO once the program has closed it
    // Reads until the end before waiting for the process. Waiting first could hang, with the child
    // blocked on a full terminal buffer that nobody empties.
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    shown.append(buf, static_cast<size_t>(n));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
  // For six files the last redraw has to begin with "\rpublish: 6/6 files, ".
  const std::string last = "\rpublish: " + std::to_string(kClient.size()) + "/" + std::to_string(kClient.size()) + " files, ";
  EXPECT_NE(shown.find(last), std::string::npos) << shown;
  EXPECT_NE(shown.find("/s, done"), std::string::npos) << shown;

  // A fresh root makes the second run do the full work again, so that it has as much progress to
  // report as the first.
  fs::remove_all(root);
  const RunResult plain = Publish();
  ASSERT_EQ(plain.exitCode, 0) << plain.output;
  EXPECT_EQ(plain.output.find('\r'), std::string::npos) << plain.output;
}

}  // namespace

namespace {

// The operator's locale for the programs a test starts.
class LocaleOfChildren {
 public:
  // The old value is copied before it is overwritten, since the pointer from getenv need not
  // survive setenv. LC_ALL is used because it takes precedence over LANG and the other LC_
  // variables.
  explicit LocaleOfChildren(const char* locale) {
    if (const char* old = std::getenv("LC_ALL")) old_ = old;
    ::setenv("LC_ALL", locale, 1);
  }
  ~LocaleOfChildren() {
    if (old_) ::setenv("LC_ALL", old_->c_str(), 1);
    else ::unsetenv("LC_ALL");
  }

 private:
  // Empty when LC_ALL was not set at all. That differs from set but empty, and the destructor then
  // removes the variable instead of restoring it.
  std::optional<std::string> old_;
};

// Publish refuses exactly the pairs the launcher would take for one file,
// and which those are does not depend on the operator's locale.
TEST_F(PublishTest, RefusesExactlyTheNamesTheLauncherMergesOnEveryLocale) {
  // Pairs that some locale or looser comparison could treat as equal, but that must be published
  // as two files. Some literals are split because a hex escape takes in every hex digit after it:
  // without the break, the d after \xA5 would become part of the escape.
  const std::vector<std::pair<std::string, std::string>> twoFiles = {
      {"\xEF\xBC\xA1.txt", "A.txt"},                          // full-width and ASCII
      {"\xE3\x81\x8B.txt", "\xE3\x82\xAB.txt"},               // Hiragana and Katakana ka
      {"baad.txt", "b\xC3\xA5" "d.txt"},                      // aa and a-ring
      {"\xC3\xA9t\xC3\xA9", "e\xCC\x81te\xCC\x81"},          // composed and decomposed
      {"ab.txt", "a\xC2\xAD" "b.txt"},                        // soft hyphen
      {"\xC4\xB0.txt", "i.txt"},                              // dotted capital I
  };
  const std::vector<std::pair<std::string, std::string>> oneFile = {
      {"\xC3\x89T\xC3\x89.txt", "\xC3\xA9t\xC3\xA9.txt"},  // accented letters in two cases
      {"STRASSE", "stra\xC3\x9F" "e"},                      // full folding: sharp s
      {"FILE", "file"},                                     // no Turkish rule
  };
  for (const auto& [a, b] : twoFiles) {
    // These files stay in the client for all the locales, so every successful run below includes
    // them.
    work.Write(fs::path("client/twins") / a, a);
    work.Write(fs::path("client/twins") / b, b);
  }
  for (const char* locale : {"C.UTF-8", "da_DK.UTF-8", "ja_JP.UTF-8", "tr_TR.UTF-8", "sv_SE.UTF-8"}) {
    const LocaleOfChildren env(locale);
    const RunResult run = Publish();
    ASSERT_EQ(run.exitCode, 0) << locale << ": " << run.output;
    const Manifest m = ReadManifest(root);
    ASSERT_TRUE(m.ok);
    for (const auto& [a, b] : twoFiles)
      for (const std::string& name : {a, b})
        EXPECT_NE(m.set.find(Utf8ToUtf16("twins\\" + name)), nullptr) << locale << " " << name;

    for (const auto& [a, b] : oneFile) {
      work.Write(fs::path("client/pair") / a, "x");
      work.Write(fs::path("client/pair") / b, "y");
      const RunResult refused = Publish();
      EXPECT_EQ(refused.exitCode, 1) << locale << " " << a;
      EXPECT_NE(refused.output.find(a), std::string::npos) << locale << ": " << refused.output;
      EXPECT_NE(refused.output.find(b), std::string::npos) << locale << ": " << refused.output;
      // Takes the refused pair away again, so that the next pair is judged alone and the next
      // locale's first run can succeed.
      fs::remove_all(client / "pair");
    }
  }
}

}  // namespace
