// packsmith and the launcher as a user meets them: real executables run on
// copies in a temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>

#include "Fixtures.h"
#include "platform/Signature.h"
#include "resources/Bundle.h"
#include "resources/Deployment.h"
#include "resources/ManifestKeys.h"
#include "resources/PngPack.h"
#include "resources/Settings.h"

namespace fs = std::filesystem;

namespace {

// What one command left behind. The code is the exit status of the shell line, or -1 when the pipe
// could not be opened or the shell did not end by a normal exit.
struct Ran {
  int code;
  std::string output;  // stdout and stderr together
};

// Wraps a string in single quotes so that the shell passes it on literally as one word. A single
// quote cannot stand inside single quotes, so each one closes the quoted part, adds an escaped
// quote and opens a new part: it's becomes 'it'\''s'. An empty string becomes '', which still
// counts as an argument.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Joins the arguments into one shell line, runs it through popen and waits for its end. Each
// argument goes through Quote, so spaces, brackets and semicolons reach the program unchanged.
// With a cwd the line starts with cd and &&, so a folder that cannot be entered gives a failing
// code and the program is not started.
Ran RunCommand(const std::vector<std::string>& argv, const fs::path& cwd = {}) {
  std::string cmd;
  if (!cwd.empty()) cmd = "cd " + Quote(cwd.string()) + " && ";
  // Without these variables a program under test cannot find the desktop of whoever runs the
  // tests, so the result does not depend on a display being there.
  cmd += "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM";
  for (const auto& a : argv) cmd += " " + Quote(a);
  // Input from /dev/null gives a program that reads stdin an immediate end of file instead of a
  // hang. 2>&1 puts error text into the same pipe, since popen by itself catches stdout alone.
  cmd += " </dev/null 2>&1";
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (!pipe) return {-1, "popen failed"};
  Ran r{0, {}};
  // Appending by count keeps NUL bytes in the output. The pipe is read to its end before pclose:
  // closing earlier could kill a program that is still writing, and its exit code would be lost.
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) r.output.append(buf, n);
  const int status = ::pclose(pipe);
  // pclose returns a wait status, not an exit code, so it has to be unpacked. A death by signal,
  // or a failed pclose, becomes -1, which no real exit status (0 to 255) can equal.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// BIN_DIR and SOURCE_DIR are macros that the build has to define. The constants below are built
// from this one, so it must stay first: namespace-scope objects in one source file are initialised
// in the order they are written.
const fs::path kBin = BIN_DIR;
const fs::path kPacksmith = kBin / "packsmith";
// This folder belongs to the source tree. Tests that alter a deployment copy it into their own
// temporary folder first.
const fs::path kDemo = fs::path(SOURCE_DIR) / "deploy" / "demo";

// The launcher when this build has one, otherwise any executable of ours:
// packsmith only appends to the file.
fs::path InputExecutable() { return fs::exists(kBin / "launcher") ? kBin / "launcher" : kPacksmith; }

// Base fixture for the packsmith tests. GoogleTest creates a new fixture object for each test, so
// each has its own dir and tests can reuse names such as "launcher" without meeting each other's
// files.
class PacksmithTest : public ::testing::Test {
 protected:
  // Runs "packsmith make" with the input and output paths first and the options after them. It
  // asserts nothing itself, so the same helper serves tests that expect success and tests that
  // expect a refusal.
  Ran Make(const fs::path& in, const fs::path& out, std::vector<std::string> options) {
    std::vector<std::string> argv = {kPacksmith.string(), "make", in.string(), out.string()};
    argv.insert(argv.end(), options.begin(), options.end());
    return RunCommand(argv);
  }
  TempDir dir;
};

TEST_F(PacksmithTest, MakeThenShowRoundTripsEverySetting) {
  const fs::path out = dir / "launcher";
  // Sets every value to something other than what the defaults test sees, so a dropped option
  // shows up. --spare-flag=1 also covers the spelling with an equals sign, and the last text ends
  // in a two-byte UTF-8 character to catch a faulty conversion to or from UTF-16.
  const Ran made = Make(InputExecutable(), out,
                        {"--base-url", "https://updates.example.org/kv/", "--game-exe", "bin/Korvale.exe",
                         "--shortcut", "Korvale Vestra (test)", "--no-shortcut", "1", "--spare-flag=1",
                         "--spare-text", "nota bene \xD8\xB9"});
  ASSERT_EQ(made.code, 0) << made.output;

  const Ran shown = RunCommand({kPacksmith.string(), "show", out.string()});
  EXPECT_EQ(shown.code, 0) << shown.output;
  // Entries that end in \n pin the whole value; those without it, such as "name ICON: ", pin just
  // the label and leave the rest free. The path went in as bin/Korvale.exe and must come out with
  // a backslash.
  for (const char* line : {"spareText: nota bene \xD8\xB9\n", "baseUrl: https://updates.example.org/kv/\n",
                           "shortcutName: Korvale Vestra (test)\n", "noShortcut: 1 (on)\n", "spareFlag: 1 (on)\n",
                           "gameExe: bin\\Korvale.exe\n", "skin pack: SHA-1 ok, 13 images",
                           "name DESIGN/bar_bg.png: ", "name Caladea: ", "name ICON: ", "string 117: ",
                           "WebsiteBtn: https://", "ForumBtn: \n", "noPeerCheck: false\n", "noHostCheck: false\n"})
    EXPECT_NE(shown.output.find(line), std::string::npos) << "missing \"" << line << "\" in\n" << shown.output;
  // Both certificate checks are on in this deployment (the two "false" lines above), so show has
  // nothing to warn about.
  EXPECT_EQ(shown.output.find("WARNING"), std::string::npos);

  // The launcher's own reader sees the same record.
  const ResourceBundle bundle = ResourceBundle::FromFile(out);
  // The pointer from Find is dereferenced unchecked: a missing settings record would crash here,
  // but the ASSERT on make and the checks on show come first.
  const Settings s = Settings::FromStored(*bundle.Find(kSettingsResourceId), 0, out.string());
  EXPECT_EQ(s.gameExe, u"bin\\Korvale.exe");
  EXPECT_TRUE(s.noShortcut);
  EXPECT_TRUE(s.spareFlag);
}

// Gives just the two required options, so the other values shown are packsmith's defaults. "game"
// has no separator and must come back unchanged.
TEST_F(PacksmithTest, DefaultsMakeAShortcutNamedAfterTheWindow) {
  const fs::path out = dir / "launcher";
  ASSERT_EQ(Make(InputExecutable(), out, {"--base-url", "http://127.0.0.1/", "--game-exe", "game"}).code, 0);
  const Ran shown = RunCommand({kPacksmith.string(), "show", out.string()});
  for (const char* line : {"spareText: \n", "shortcutName: Korvale Vestra\n", "noShortcut: 0 (off)\n",
                           "spareFlag: 0 (off)\n", "gameExe: game\n"})
    EXPECT_NE(shown.output.find(line), std::string::npos) << line << "\n" << shown.output;
}

TEST_F(PacksmithTest, OutputKeepsTheRunBitAndStillRuns) {
  // The input is packsmith rather than the launcher, because a copy of it can be run with no
  // arguments and has a known answer: the usage text and code 2.
  const fs::path out = dir / "packsmith-copy";
  ASSERT_EQ(Make(kPacksmith, out, {"--base-url", "http://h/", "--game-exe", "g"}).code, 0);
  // Asks for the mode directly, so a lost run bit is reported as such and not just as a failed
  // start below.
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  const Ran usage = RunCommand({out.string()});  // the copy is still packsmith: no command -> usage, code 2
  EXPECT_EQ(usage.code, 2) << usage.output;
  EXPECT_NE(usage.output.find("usage:"), std::string::npos);
  // The folder may hold the output and nothing else, so a work file left beside it under another
  // name fails the comparison.
  for (const auto& entry : fs::directory_iterator(dir.path()))  // no temporary file left behind
    EXPECT_EQ(entry.path(), out);
}

TEST_F(PacksmithTest, RemakingReplacesTheBundle) {
  // The same file name both times: packsmith records the name it writes.
  fs::create_directories(dir / "a");
  // Two folders let the two outputs differ in path while sharing a file name, which keeps the
  // recorded name, and so the bundle size, the same.
  fs::create_directories(dir / "b");
  const fs::path once = dir / "a" / "game-launcher", twice = dir / "b" / "game-launcher";
  ASSERT_EQ(Make(InputExecutable(), once, {"--base-url", "http://a/", "--game-exe", "g"}).code, 0);
  ASSERT_EQ(Make(once, twice, {"--base-url", "http://a/", "--game-exe", "g"}).code, 0);
  // Equal sizes show that the old bundle was cut off before the new one went on. With a 1000-byte
  // program and a 300-byte bundle, both files have 1300 bytes; appending without cutting would
  // make the second 1600.
  EXPECT_EQ(fs::file_size(once), fs::file_size(twice));
  // The part that counts as executable must still be exactly as long as the input, after two
  // rounds of make.
  EXPECT_EQ(ExecutableLength(ReadBytes(twice), twice), fs::file_size(InputExecutable()));
}

TEST_F(PacksmithTest, BadOptionsAreRefusedAndWriteNothing) {
  // Each row breaks one rule and is otherwise complete, so the message can come from that rule
  // alone. "00" is there because the switch is compared as text: a number parser would read it as
  // 0 and let it pass.
  const struct {
    std::vector<std::string> options;
    std::string message;
  } cases[] = {
      {{"--base-url", "http://example.org/updates", "--game-exe", "g"}, "must end with \"/\""},
      {{"--game-exe", "g"}, "--base-url is required"},
      {{"--base-url", "http://h/"}, "--game-exe is required"},
      {{"--base-url", "http://h/", "--game-exe", "g", "--no-shortcut", "yes"}, "--no-shortcut takes 0 or 1"},
      {{"--base-url", "http://h/", "--game-exe", "g", "--spare-flag", "00"}, "--spare-flag takes 0 or 1"},
      {{"--base-url", "http://h/", "--game-exe", "g", "--colour", "red"}, "unknown option --colour"},
      {{"--base-url", "http://h/", "--game-exe", "g", "--deployment", "/nonexistent"}, "/nonexistent"},
  };
  for (const auto& c : cases) {
    // The rows share one output path. That works because a refused make writes nothing; a file
    // left by one row would make the later rows fail as well.
    const Ran r = Make(InputExecutable(), dir / "out", c.options);
    // A refused option gives code 1, unlike a call without a command, which gives 2.
    EXPECT_EQ(r.code, 1) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
}

TEST_F(PacksmithTest, IncompleteDeploymentFolderIsRefusedNamingWhatIsMissing) {
  // Each row removes one file from a full deployment and names the text that must point to it.
  // Image 153 is reported by its number, the others by file name.
  const struct {
    const char* remove;
    const char* message;
  } cases[] = {{"skin/153.png", "lacks image 153"},
               {"fonts/Caladea.ttf", "Caladea.ttf"},
               {"design/bar_peak.png", "bar_peak.png"},
               {"deployment.json", "deployment.json"},
               {"icon.png", "icon.png"}};
  for (const auto& c : cases) {
    const fs::path copy = dir / "demo";
    // Starts each round from a full copy, so one file is missing and not those of earlier rounds
    // too. Without this the copy would also fail on files that already exist. On the first round
    // there is nothing to remove, which is not an error.
    fs::remove_all(copy);
    fs::copy(kDemo, copy, fs::copy_options::recursive);
    fs::remove(copy / c.remove);
    const Ran r = Make(InputExecutable(), dir / "out",
                       {"--base-url", "http://h/", "--game-exe", "g", "--deployment", copy.string()});
    EXPECT_EQ(r.code, 1) << c.remove;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }
}

TEST_F(PacksmithTest, APemFileHoldingSeveralKeysGivesThemAll) {
  std::vector<ManifestKey> keys;
  // After the loop, both holds the two public keys as consecutive PEM blocks, while privatePem
  // holds just the second private key, because each round overwrites it.
  std::string both, privatePem;
  for (int i = 0; i < 2; ++i) {
    auto key = Ed25519PrivateKey::Generate();
    ASSERT_TRUE(key);
    keys.push_back(key->PublicKey());
    both += Ed25519PublicKeyToPem(key->PublicKey());
    privatePem = key->ToPem();
  }
  const fs::path pair = dir / "pair.pub", mixed = dir / "mixed.pem", out = dir / "launcher";
  WriteBytes(pair, std::vector<uint8_t>(both.begin(), both.end()));
  // A valid public key comes first, so the refusal must come from reading on to the second block.
  const std::string mixedText = Ed25519PublicKeyToPem(keys[0]) + privatePem;
  WriteBytes(mixed, std::vector<uint8_t>(mixedText.begin(), mixedText.end()));
  const std::vector<std::string> base = {"--base-url", "http://h/", "--game-exe", "g"};

  std::vector<std::string> options = base;
  options.insert(options.end(), {"--manifest-key", pair.string()});
  const Ran made = Make(InputExecutable(), out, options);
  ASSERT_EQ(made.code, 0) << made.output;
  // Compares the whole list, so a missing key, an extra one or a changed order fails.
  EXPECT_EQ(LoadManifestKeys(ResourceBundle::FromFile(out)), keys);
  // Keys in a file are counted from 1, so the second one, keys[1], is reported as "key 2".
  EXPECT_NE(made.output.find("manifest key " + KeyFingerprint(keys[1]) + " (" + pair.string() + ", key 2)"),
            std::string::npos)
      << made.output;

  // A private key after a public one is still a private key in the wrong
  // place; a second key cut short is not quietly left out.
  const fs::path cut = dir / "cut.pub";
  // The END line of a public key is 24 characters long, so cutting 30 removes it and reaches into
  // the base64 text. The first key stays whole.
  const std::string cutText = both.substr(0, both.size() - 30);
  WriteBytes(cut, std::vector<uint8_t>(cutText.begin(), cutText.end()));
  for (const auto& [file, says] : {std::pair{mixed, "mixed.pem, key 2 is not an Ed25519 public key: this is a private key"},
                                   std::pair{cut, "cut.pub, key 2 is not an Ed25519 public key"}}) {
    // Starts again from the base options; otherwise the second round would carry the first round's
    // bad file too and be refused for the wrong reason.
    options = base;
    options.insert(options.end(), {"--manifest-key", file.string()});
    const Ran refused = Make(InputExecutable(), dir / "refused", options);
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.output.find(says), std::string::npos) << refused.output;
    EXPECT_FALSE(fs::exists(dir / "refused"));
  }
}

TEST_F(PacksmithTest, CaCertificatesGoInAndShowByFingerprint) {
  // Runs openssl through an inner sh, which lets the arguments contain a pipe of their own. Its
  // error output is dropped so that the captured text is just what openssl prints as its result.
  auto openssl = [&](const std::string& arguments) {
    return RunCommand({"sh", "-c", "openssl " + arguments + " 2>/dev/null"});
  };
  std::vector<fs::path> cas;
  for (const char* name : {"ca-one", "ca-two", "ca-three"}) {
    cas.push_back(dir / (std::string(name) + ".pem"));
    // Makes a self-signed certificate and its key, NAME.pem and NAME.key, valid for one day. The
    // key has no passphrase, so openssl does not prompt. The test needs an openssl program on the
    // PATH.
    ASSERT_EQ(openssl("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=" +
                      std::string(name) + " -keyout " + (dir / name).string() + ".key -out " + cas.back().string())
                  .code,
              0);
  }
  // One file holding two certificates, one holding the third.
  const fs::path pair = dir / "pair.pem";
  const std::vector<uint8_t> one = ReadBytes(cas[0]), two = ReadBytes(cas[1]);
  std::vector<uint8_t> both = one;
  both.insert(both.end(), two.begin(), two.end());
  WriteBytes(pair, both);
  const fs::path out = dir / "launcher";
  const std::vector<std::string> base = {"--base-url", "https://h/", "--game-exe", "g"};
  // Puts the base options before the extra ones, so a table row lists just what is special about
  // it.
  auto with = [&](std::vector<std::string> extra) {
    extra.insert(extra.begin(), base.begin(), base.end());
    return extra;
  };
  // Uses both spellings of the option, and expects the certificates in command-line order, with
  // those inside one file in file order: one, two, three.
  const Ran made = Make(InputExecutable(), out, with({"--ca-cert", pair.string(), "--ca-cert=" + cas[2].string()}));
  ASSERT_EQ(made.code, 0) << made.output;
  // Keeps the certificate text now, because the launcher at this path is remade without
  // certificates further down.
  const std::string carried = LoadDeployment(ResourceBundle::FromFile(out)).caCertificates;
  const Ran shown = RunCommand({kPacksmith.string(), "show", out.string()});
  EXPECT_EQ(shown.code, 0) << shown.output;
  EXPECT_NE(shown.output.find("CA certificates: 3 "), std::string::npos) << shown.output;
  size_t last = 0;
  for (const fs::path& ca : cas) {
    // The fingerprint as openssl prints it, in the order given.
    const std::string printed = openssl("x509 -noout -fingerprint -sha256 -in " + ca.string()).output;
    // Takes what follows the equals sign. A SHA-256 fingerprint is 32 bytes written as 64 hex
    // digits with 31 colons between them, 95 characters in all.
    const std::string fingerprint = printed.substr(printed.find('=') + 1, 95);
    const size_t at = shown.output.find("  sha256 " + fingerprint + "\n");
    EXPECT_NE(at, std::string::npos) << fingerprint << "\n" << shown.output;
    // Each match must lie after the one before, which proves the order. A missing fingerprint
    // gives npos, the largest value, and would pass here, so it is checked separately above.
    EXPECT_GT(at, last);
    last = at;
  }
  // What the launcher trusts is each certificate, as openssl reads it.
  WriteBytes(dir / "back.pem", std::vector<uint8_t>(carried.begin(), carried.end()));
  // PEM text may be laid out differently and still mean the same, so both sides go through openssl
  // and the printed subjects and issuers are compared. The detour through PKCS#7 is needed because
  // openssl x509 reads just the first certificate of a file.
  EXPECT_EQ(openssl("crl2pkcs7 -nocrl -certfile " + (dir / "back.pem").string() + " | openssl pkcs7 -print_certs -noout")
                .output,
            openssl("crl2pkcs7 -nocrl -certfile " + pair.string() + " -certfile " + cas[2].string() +
                    " | openssl pkcs7 -print_certs -noout")
                .output);

  // Without the option the remade launcher carries none.
  ASSERT_EQ(Make(out, out, base).code, 0);
  // The remake above used one path as both input and output, so this also shows that the input is
  // read before it is replaced.
  EXPECT_TRUE(LoadDeployment(ResourceBundle::FromFile(out)).caCertificates.empty());
  EXPECT_NE(RunCommand({kPacksmith.string(), "show", out.string()}).output.find("CA certificates: none"),
            std::string::npos);

  const fs::path garbage = dir / "garbage.pem";
  WriteBytes(garbage, {'n', 'o'});
  // The last row names two different files, but ca-two is in both of them. The repeat has to be
  // noticed by certificate, not by file name.
  const struct {
    std::vector<std::string> options;
    const char* says;
  } refused[] = {
      {{"--ca-cert", (dir / "ca-one.key").string()}, "ca-one.key is not a CA certificate: this is a private key"},
      {{"--ca-cert", garbage.string()}, "garbage.pem is not a CA certificate"},
      {{"--ca-cert", (dir / "absent.pem").string()}, "absent.pem"},
      {{"--ca-cert", pair.string(), "--ca-cert", cas[1].string()}, "given twice"},
  };
  for (const auto& r : refused) {
    const Ran ran = Make(InputExecutable(), dir / "refused", with(r.options));
    EXPECT_EQ(ran.code, 1) << r.says;
    EXPECT_NE(ran.output.find(r.says), std::string::npos) << ran.output;
    EXPECT_FALSE(fs::exists(dir / "refused")) << r.says;
  }
}

TEST_F(PacksmithTest, DeploymentNameAndMinimumListVersionBindSignedLists) {
  auto key = Ed25519PrivateKey::Generate();
  ASSERT_TRUE(key);
  const std::string pem = Ed25519PublicKeyToPem(key->PublicKey());
  const fs::path pub = dir / "key.pub", out = dir / "launcher";
  WriteBytes(pub, std::vector<uint8_t>(pem.begin(), pem.end()));
  const std::vector<std::string> base = {"--base-url", "http://h/", "--game-exe", "g"};
  auto with = [&](std::vector<std::string> extra) {
    extra.insert(extra.begin(), base.begin(), base.end());
    return extra;
  };
  const Ran made = Make(InputExecutable(), out,
                        with({"--manifest-key", pub.string(), "--deployment-name", "stable", "--min-list-version", "41"}));
  ASSERT_EQ(made.code, 0) << made.output;
  const DeploymentSettings d = LoadDeployment(ResourceBundle::FromFile(out));
  EXPECT_EQ(d.deploymentName, "stable");
  EXPECT_EQ(d.minListVersion, 41u);
  const Ran shown = RunCommand({kPacksmith.string(), "show", out.string()});
  // One search string spans both lines, so it also fixes that they stand next to each other and in
  // this order.
  EXPECT_NE(shown.output.find("deployment name: stable\nminimum list version: 41\n"), std::string::npos) << shown.output;

  // The first row leaves out the manifest key that a deployment name depends on. The last number
  // has 20 digits and is above 18446744073709551615, the largest 64-bit value, so it must be
  // refused and not wrapped round to a smaller version.
  const struct {
    std::vector<std::string> options;
    const char* says;
  } refused[] = {
      {{"--deployment-name", "stable"}, "--deployment-name binds signed update lists; give --manifest-key too"},
      {{"--manifest-key", pub.string(), "--deployment-name", "st able"}, "--deployment-name takes"},
      {{"--manifest-key", pub.string(), "--min-list-version", "-1"}, "--min-list-version takes a list version"},
      {{"--manifest-key", pub.string(), "--min-list-version", "99999999999999999999"}, "--min-list-version takes"},
  };
  for (const auto& r : refused) {
    const Ran ran = Make(InputExecutable(), dir / "refused", with(r.options));
    EXPECT_EQ(ran.code, 1) << r.says;
    EXPECT_NE(ran.output.find(r.says), std::string::npos) << ran.output;
    EXPECT_FALSE(fs::exists(dir / "refused")) << r.says;
  }
}

TEST_F(PacksmithTest, PackAndUnpackRoundTripTheSkin) {
  const fs::path pack = dir / "skin.pack", out = dir / "unpacked";
  ASSERT_EQ(RunCommand({kPacksmith.string(), "pack", (kDemo / "skin").string(), pack.string()}).code, 0);
  ASSERT_EQ(RunCommand({kPacksmith.string(), "unpack", pack.string(), out.string()}).code, 0);
  size_t count = 0;
  for (const auto& entry : fs::directory_iterator(kDemo / "skin")) {
    // ReadBytes gives an empty vector for a file that is not there, so an image lost on the way
    // shows up as a difference.
    EXPECT_EQ(ReadBytes(out / entry.path().filename()), ReadBytes(entry.path())) << entry.path();
    ++count;
  }
  // Guards against an empty folder, for which the loop would compare nothing and pass.
  EXPECT_EQ(count, 13u);
  auto bytes = ReadBytes(pack);
  // XOR with a non-zero mask changes the byte whatever its value was; storing a fixed value might
  // happen to leave it as it is.
  bytes[bytes.size() / 2] ^= 0x40;
  WriteBytes(pack, bytes);
  const Ran bad = RunCommand({kPacksmith.string(), "unpack", pack.string(), (dir / "again").string()});
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.output.find("not an image pack"), std::string::npos) << bad.output;
}

// Rewrites the launcher's bundle with one resource changed by `change`.
void ChangeResource(const fs::path& launcher, int32_t id, const std::function<void(std::vector<uint8_t>&)>& change) {
  std::vector<uint8_t> image = ReadBytes(launcher);
  ResourceBundle bundle = ResourceBundle::FromImage(image, launcher);
  std::vector<uint8_t> data = *bundle.Find(id);
  change(data);
  bundle.Put(id, data);
  // Cuts the old bundle off, so the new one directly follows the executable. This has to come
  // after FromImage, which needs the whole image, and before Serialize, which is given the length
  // of the executable.
  image.resize(ExecutableLength(image, launcher));
  const auto tail = bundle.Serialize(image.size());
  image.insert(image.end(), tail.begin(), tail.end());
  WriteBytes(launcher, image);
  // Sets the mode to read, write and run for the owner and nothing for others, so the changed file
  // can be started.
  fs::permissions(launcher, fs::perms::owner_all);
}

// Mirrors given on the command line replace the deployment folder's list, in
// the order given; the bandwidth limit comes from deployment.json.
TEST_F(PacksmithTest, MirrorsReplaceTheFoldersListAndShowInOrder) {
  const fs::path copy = dir / "demo", out = dir / "launcher";
  fs::copy(kDemo, copy, fs::copy_options::recursive);
  // The folder brings one mirror and one limit, so the test can tell which of the two the command
  // line replaces.
  const std::string json = R"({"mirrors": ["http://old.example.org/"], "network": {"maxBytesPerSecond": 250000}})";
  WriteBytes(copy / "deployment.json", std::vector<uint8_t>(json.begin(), json.end()));
  const std::vector<std::string> base{"--base-url", "http://h/", "--game-exe", "g", "--deployment", copy.string()};

  ASSERT_EQ(Make(InputExecutable(), out, base).code, 0);
  Ran shown = RunCommand({kPacksmith.string(), "show", out.string()});
  EXPECT_NE(shown.output.find("network.maxBytesPerSecond: 250000 B/s\nmirror: http://old.example.org/\n"), std::string::npos) << shown.output;

  std::vector<std::string> options = base;
  // b is given before a, so a list sorted by name would not match the expected text.
  for (const char* m : {"https://b.example.org/game/", "https://a.example.org/game/"})
    options.insert(options.end(), {"--mirror", m});
  ASSERT_EQ(Make(InputExecutable(), out, options).code, 0);
  shown = RunCommand({kPacksmith.string(), "show", out.string()});
  EXPECT_EQ(shown.code, 0) << shown.output;
  EXPECT_NE(shown.output.find("network.maxBytesPerSecond: 250000 B/s\nmirror: https://b.example.org/game/\n"
                              "mirror: https://a.example.org/game/\n"),
            std::string::npos)
      << shown.output;
  EXPECT_EQ(shown.output.find("old.example.org"), std::string::npos) << shown.output;

  // Each address has one fault: the first has a valid scheme but no final slash, the second has
  // the slash but the wrong scheme.
  for (const auto& [mirror, message] : {std::pair{"https://m.example.org/game", "must end with \"/\""},
                                        std::pair{"ftp://m.example.org/", "must start with http:// or https://"}}) {
    options = base;
    options.insert(options.end(), {"--mirror", mirror});
    const Ran refused = Make(InputExecutable(), dir / "refused", options);
    EXPECT_EQ(refused.code, 1) << refused.output;
    EXPECT_NE(refused.output.find(message), std::string::npos) << refused.output;
    EXPECT_FALSE(fs::exists(dir / "refused"));
  }
}

TEST_F(PacksmithTest, ShowFlagsADamagedPackAndShowsTlsAndNetworkSettings) {
  const fs::path copy = dir / "demo", out = dir / "launcher";
  fs::copy(kDemo, copy, fs::copy_options::recursive);
  // Sets one certificate check and one network value. The other values expected below, 100 B/s and
  // 60 s, are not in this text and so must be defaults.
  const std::string tls = R"({"noPeerCheck": true, "network": {"connectTimeout": 7}})";
  WriteBytes(copy / "deployment.json", std::vector<uint8_t>(tls.begin(), tls.end()));
  ASSERT_EQ(Make(InputExecutable(), out, {"--base-url", "http://h/", "--game-exe", "g", "--deployment", copy.string()})
                .code,
            0);
  const Ran warned = RunCommand({kPacksmith.string(), "show", out.string()});
  // A warning does not change the exit code; the damaged pack further down does.
  EXPECT_EQ(warned.code, 0);
  EXPECT_NE(warned.output.find("WARNING: noPeerCheck is on"), std::string::npos) << warned.output;
  EXPECT_EQ(warned.output.find("WARNING: noHostCheck"), std::string::npos);
  for (const char* line : {"network.connectTimeout: 7 s\n", "network.lowSpeedLimit: 100 B/s\n", "network.lowSpeedTime: 60 s\n"})
    EXPECT_NE(warned.output.find(line), std::string::npos) << line << warned.output;

  // Flips one bit near the end of the pack. The bundle is written anew around it, so the damage
  // lies in the pack's own content and not in the layout of the bundle.
  ChangeResource(out, kPackResourceId, [](std::vector<uint8_t>& pack) { pack[pack.size() - 3] ^= 1; });
  const Ran damaged = RunCommand({kPacksmith.string(), "show", out.string()});
  EXPECT_EQ(damaged.code, 1);
  EXPECT_NE(damaged.output.find("skin pack: REFUSED"), std::string::npos) << damaged.output;
}

TEST_F(PacksmithTest, ManifestKeysGoInInOrderAndShowByFingerprint) {
  std::vector<ManifestKey> keys;
  std::vector<fs::path> files;
  std::string privatePem;
  for (int i = 0; i < 2; ++i) {
    auto key = Ed25519PrivateKey::Generate();
    ASSERT_TRUE(key);
    keys.push_back(key->PublicKey());
    const std::string pem = Ed25519PublicKeyToPem(key->PublicKey());
    files.push_back(dir / ("key" + std::to_string(i) + ".pub"));
    WriteBytes(files.back(), std::vector<uint8_t>(pem.begin(), pem.end()));
    privatePem = key->ToPem();
  }
  const fs::path privateFile = dir / "key.pem", garbage = dir / "garbage.pub";
  WriteBytes(privateFile, std::vector<uint8_t>(privatePem.begin(), privatePem.end()));
  WriteBytes(garbage, {'n', 'o'});

  const fs::path out = dir / "launcher";
  const std::vector<std::string> base = {"--base-url", "http://h/", "--game-exe", "g"};
  auto with = [&](std::vector<std::string> extra) {
    extra.insert(extra.begin(), base.begin(), base.end());
    return extra;
  };
  // The files are given in reverse order of creation, so the expected list is keys[1], then
  // keys[0].
  const Ran made = Make(InputExecutable(), out, with({"--manifest-key", files[1].string(), "--manifest-key=" + files[0].string()}));
  ASSERT_EQ(made.code, 0) << made.output;
  EXPECT_NE(made.output.find("manifest key " + KeyFingerprint(keys[1])), std::string::npos) << made.output;
  EXPECT_EQ(LoadManifestKeys(ResourceBundle::FromFile(out)), (std::vector<ManifestKey>{keys[1], keys[0]}));
  const Ran shown = RunCommand({kPacksmith.string(), "show", out.string()});
  EXPECT_EQ(shown.code, 0) << shown.output;
  const size_t first = shown.output.find("manifest keys: 2 ");
  const size_t second = shown.output.find("  ed25519 " + KeyFingerprint(keys[1]) + "\n");
  const size_t third = shown.output.find("  ed25519 " + KeyFingerprint(keys[0]) + "\n");
  ASSERT_NE(first, std::string::npos) << shown.output;
  // A missing line gives npos, the largest size_t. The two comparisons catch that for the second
  // position but not for the third, which therefore has its own check.
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  EXPECT_NE(third, std::string::npos) << shown.output;

  // Without the option the remade launcher carries no key.
  ASSERT_EQ(Make(out, out, base).code, 0);
  EXPECT_TRUE(LoadManifestKeys(ResourceBundle::FromFile(out)).empty());
  EXPECT_NE(RunCommand({kPacksmith.string(), "show", out.string()}).output.find("manifest keys: none"), std::string::npos);

  // Covers a private key, text that is no key, a file that does not exist and one key named twice.
  const struct {
    std::vector<std::string> options;
    const char* says;
  } refused[] = {
      {{"--manifest-key", privateFile.string()}, "this is a private key"},
      {{"--manifest-key", garbage.string()}, "not an Ed25519 public key"},
      {{"--manifest-key", (dir / "absent.pub").string()}, "absent.pub"},
      {{"--manifest-key", files[0].string(), "--manifest-key", files[0].string()}, "given twice"},
  };
  for (const auto& r : refused) {
    const Ran ran = Make(InputExecutable(), dir / "refused", with(r.options));
    EXPECT_EQ(ran.code, 1) << r.says;
    EXPECT_NE(ran.output.find(r.says), std::string::npos) << ran.output;
    EXPECT_FALSE(fs::exists(dir / "refused")) << r.says;
  }

  // A damaged keys resource is reported; the launcher would refuse to start.
  ASSERT_EQ(Make(InputExecutable(), out, with({"--manifest-key", files[0].string()})).code, 0);
  std::vector<uint8_t> image = ReadBytes(out);
  ResourceBundle bundle = ResourceBundle::FromImage(image, out);
  // Works on a copy of the one stored key. An Ed25519 public key has 32 bytes, so dropping the
  // last leaves the 31 that the message below must report.
  std::vector<uint8_t> cut = *bundle.Find(kManifestKeysResource);
  cut.pop_back();
  bundle.Put(kManifestKeysResource, cut);
  // As in ChangeResource, the old bundle goes before the new one is serialized and appended.
  image.resize(ExecutableLength(image, out));
  const auto tail = bundle.Serialize(image.size());
  image.insert(image.end(), tail.begin(), tail.end());
  WriteBytes(out, image);
  const Ran damaged = RunCommand({kPacksmith.string(), "show", out.string()});
  EXPECT_EQ(damaged.code, 1);
  EXPECT_NE(damaged.output.find("manifest keys: DAMAGED: Invalid manifest keys in the MANIFESTKEYS resource of " +
                                out.string() + ": 31 bytes"),
            std::string::npos)
      << damaged.output;
}

// The console front end reads the same bundle.
class LauncherConsoleTest : public PacksmithTest {
 protected:
  // Skips the tests of this class where the build has no launcher or its console mode is still a
  // placeholder. GTEST_SKIP returns from SetUp at once, and GoogleTest then does not run the test
  // body. Otherwise dir holds "bare", a copy of the launcher as built.
  void SetUp() override {
    if (!fs::exists(kBin / "launcher")) GTEST_SKIP() << "this build has no launcher (GUI off)";
    fs::copy_file(kBin / "launcher", dir / "bare");
    // The temporary folder is the working directory, so files the launcher writes by relative path
    // land there and not where the tests were started.
    const Ran probe = RunCommand({(dir / "bare").string(), "--console"}, dir.path());
    if (probe.output.find("console front end not built yet") != std::string::npos)
      GTEST_SKIP() << "the console front end is still the placeholder";
  }
};

TEST_F(LauncherConsoleTest, WithoutSettingsShowsBothMessagesAndExitsWithOne) {
  const Ran r = RunCommand({(dir / "bare").string(), "--console"}, dir.path());
  EXPECT_EQ(r.code, 1) << r.output;
  const size_t box = r.output.find("No settings. Please use Packsmith.exe");
  const size_t error = r.output.find("No resource!");
  ASSERT_NE(box, std::string::npos) << r.output;
  ASSERT_NE(error, std::string::npos) << r.output;
  // Both texts come through the one pipe, so their positions show the order of output: the advice
  // to the user first, then the error.
  EXPECT_LT(box, error);
  // SetUp has already run the launcher once in this folder, so this covers both runs.
  EXPECT_FALSE(fs::exists(dir / "data.dat"));
}

TEST_F(LauncherConsoleTest, OneChangedByteInThePackEndsWithExitCodeOne) {
  const fs::path launcher = dir / "launcher";
  // Port 9 on loopback: nothing answers, and the pack is checked before any transfer.
  ASSERT_EQ(Make(kBin / "launcher", launcher, {"--base-url", "http://127.0.0.1:9/", "--game-exe", "g", "--no-shortcut", "1"}).code, 0);
  // Flips the top bit of a single byte; the pack must be longer than 100 bytes for this index to
  // be valid.
  ChangeResource(launcher, kPackResourceId, [](std::vector<uint8_t>& pack) { pack[100] ^= 0x80; });
  const Ran r = RunCommand({launcher.string(), "--console"}, dir.path());
  EXPECT_EQ(r.code, 1) << r.output;
}

}  // namespace
