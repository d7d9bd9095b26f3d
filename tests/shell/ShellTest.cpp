// The launcher window's behaviour without a toolkit: the start-up order of
// both windows, the font step, the language texts and the commands, driven
// through a recording form on a bundle built in memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../update/Recorders.h"
#include "platform/Utf.h"
#include "resources/Bundle.h"
#include "resources/Settings.h"
#include "shell/Language.h"
#include "shell/Shell.h"
#include "update/LaunchSettings.h"

namespace {

// Records the toolkit's steps in the order the shared start-up asks for them.
class RecordingForm : public IBackgroundForm, public IForegroundForm {
 public:
  // Each override appends one entry, so comparing the whole vector checks the order, the arguments
  // and that no extra step ran.
  std::vector<std::string> steps;
  std::vector<std::vector<uint8_t>> fonts;
  // Makes RegisterFont answer false. The attempt is still recorded first, so a refused font
  // remains visible in the steps.
  bool refuseFonts = false;

  void CreateDesktopIcon(const std::u16string& target, const std::u16string& name, const std::u16string& folder,
                         const std::u16string& description) override {
    steps.push_back("shortcut " + Utf16ToUtf8(target) + "|" + Utf16ToUtf8(name) + "|" + Utf16ToUtf8(folder) + "|" +
                    Utf16ToUtf8(description));
  }
  void BackgroundSetUp() override { steps.push_back("layered skin"); }
  void LoadPack() override { steps.push_back("pack"); }
  // The bytes go into the step as text: a resource holding the single byte 'c' is recorded as
  // "font c", which tells the two fonts of the bundle apart.
  bool RegisterFont(const std::vector<uint8_t>& data) override {
    steps.push_back("font " + std::string(data.begin(), data.end()));
    return !refuseFonts;
  }
  // The quotes keep an empty variable part visible, as in "language ''".
  void ApplyLanguage(const std::u16string& variablePart) override {
    steps.push_back("language '" + Utf16ToUtf8(variablePart) + "'");
  }
  void ForegroundShape() override { steps.push_back("shape"); }
  void CreateTaskbar() override { steps.push_back("taskbar"); }
  void DisableStartAndFullCheck() override { steps.push_back("disable"); }
  void HitMaskSetUp() override { steps.push_back("hit mask"); }
  void CreateBrowser() override { steps.push_back("browser"); }
  void UseDeployment(DeploymentSettings d) override { steps.push_back("deployment " + Utf16ToUtf8(d.WebsiteBtn)); }
  void StartWorker(bool fullCheck) override { steps.push_back(fullCheck ? "worker full" : "worker quick"); }
};

// Entries 0 and 100 are the font entries of the two language blocks, written as "resource|face".
// The resources are stored under upper-case names, so start-up has to get from "Cambria" to
// "CAMBRIA". With noShortcut the fourth settings field is "1".
ResourceBundle Bundle(bool noShortcut) {
  ResourceBundle b;
  b.Put(kSettingsResourceId, EncodeSettings({u"", u"http://127.0.0.1:9/", u"My Game", noShortcut ? u"1" : u"0", u"0",
                                             u"bin\\game.exe"}));
  b.PutString(0, u"Cambria|Cambria");
  b.PutString(100, u"Second|Cambria");
  b.Put("CAMBRIA", {'c'});
  b.Put("SECOND", {'s'});
  // The game name here differs from the one in the settings record, so the expected shortcut shows
  // which is used where: "My Game" as its name, "Ash Vale" in its description.
  const std::string deployment = R"({"links": {"WebsiteBtn": "https://example.org/"}, "gameName": "Ash Vale"})";
  b.Put("DEPLOYMENT", std::vector<uint8_t>(deployment.begin(), deployment.end()));
  return b;
}

// The place holds the addresses of the bundle and ui beside it. Don't copy or move a Place: the
// copy's addresses would still lead to the members of the source.
struct Place {
  ResourceBundle bundle;
  RecordingWindowThread ui;
  LauncherPlace place;
  explicit Place(ResourceBundle b, WindowOptions options = {}) : bundle(std::move(b)) {
    place = LauncherPlace{&bundle, "/games/k/launcher", "/games/k/", &ui, std::move(options)};
  }
};

TEST(StartUp, BothWindowsRunTheirStepsInOrder) {
  // The settings are a global that outlives a test. Clearing it first means the base address
  // checked below was put there by this start-up.
  launcherSettings = Settings();
  Place p(Bundle(false));
  RecordingForm bg, fg;
  ASSERT_TRUE(BackgroundFormCreate(bg, p.place));
  EXPECT_EQ(bg.steps, (std::vector<std::string>{"shortcut /games/k/launcher|My Game|/games/k/|Play Ash Vale",
                                                "layered skin"}));
  EXPECT_EQ(launcherSettings.baseUrl, u"http://127.0.0.1:9/");
  // The fonts follow the string entries, 0 before 100, hence "font c" and then "font s". They come
  // before the language step, and the worker starts last.
  ForegroundFormCreate(fg, p.place);
  EXPECT_EQ(fg.steps, (std::vector<std::string>{"pack", "font c", "font s", "language ''", "shape", "taskbar",
                                                "disable", "hit mask", "browser", "deployment https://example.org/",
                                                "worker quick"}));
  EXPECT_TRUE(p.ui.Boxes().empty());

  // No shortcut while the settings say so; the options override the record.
  Place q(Bundle(true), ParseWindowOptions({"--base-url=http://x/", "--game-exe", "other.exe"}));
  // A fresh form, as bg still holds the steps of the first run.
  RecordingForm bg2;
  ASSERT_TRUE(BackgroundFormCreate(bg2, q.place));
  EXPECT_EQ(bg2.steps, std::vector<std::string>{"layered skin"});
  // The record in the bundle has another address and bin\game.exe, so both values must come from
  // the options, one given with "=" and one as a separate argument.
  EXPECT_EQ(launcherSettings.baseUrl, u"http://x/");
  EXPECT_EQ(launcherSettings.gameExe, u"other.exe");
}

TEST(StartUp, MissingSettingsStopBeforeAnyStep) {
  Place p(ResourceBundle{});
  RecordingForm bg;
  // An empty bundle has no settings record. The caller learns of it by the false result, and the
  // window thread receives exactly one exception.
  EXPECT_FALSE(BackgroundFormCreate(bg, p.place));
  EXPECT_TRUE(bg.steps.empty());
  EXPECT_EQ(p.ui.Exceptions().size(), 1u);
}

TEST(StartUp, AFontThatFailsSaysWhichStepAndEndsWithOne) {
  // Each case spoils a different point of loading font 0: its name, its data or its registration.
  // Without a bar the resource name is empty, so the lookup fails although CAMBRIA is in the
  // bundle.
  struct Case {
    const char* name;
    std::u16string entry0;
    std::vector<uint8_t> data;
    bool refuse;
    std::u16string step;
  } cases[] = {
      {"missing", u"Nowhere|Face", {'x'}, false, u"FindResource"},
      {"no bar: the empty name", u"Cambria", {'x'}, false, u"FindResource"},
      {"empty data", u"Cambria|Face", {}, false, u"LoadResource"},
      {"refused", u"Cambria|Face", {'x'}, true, u"AddFontMemResourceEx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResourceBundle b = Bundle(true);
    // Both calls replace what Bundle() stored under the same keys. The font of entry 100 stays
    // intact, so a missing or empty resource can only be the first one.
    b.PutString(0, c.entry0);
    b.Put("CAMBRIA", c.data);
    Place p(std::move(b));
    RecordingForm fg;
    fg.refuseFonts = c.refuse;
    // The exit arrives as an exception that unwinds out of the start-up, so no later step can run
    // after the box.
    EXPECT_THROW(ForegroundFormCreate(fg, p.place), ProcessExit);
    EXPECT_EQ(p.ui.Boxes(), (std::vector<RecordedBox>{{u"Failure", c.step, MsgIcon::Error}}));
    EXPECT_EQ(p.ui.ExitCodes(), std::vector<int>{1});
    // Searching backwards from position 0 is a prefix test. back() needs a recorded step, and
    // "pack", which precedes the fonts, provides it.
    EXPECT_EQ(fg.steps.back().rfind("language", 0), std::string::npos);  // stopped before the texts
  }
}

// Each plain text ends in its own index, so an expected "ar11" names the entry it came from. Entry
// 0 is the font entry and entry 4 carries the placeholder; the valid indexes are 0 to 17.
std::vector<std::u16string> Block(const std::u16string& prefix) {
  std::vector<std::u16string> texts(18);
  for (size_t i = 0; i < texts.size(); ++i) texts[i] = prefix + Utf8ToUtf16(std::to_string(i));
  texts[0] = u"Res|" + prefix + u"Face";
  texts[4] = prefix + u"dl %s";
  return texts;
}

// The tag without its sign is the index of the caption: -3 takes "ar3" and appends "x", while -4
// takes "ardl %s" and fills the placeholder. Tag 0 leaves caption and font face unset, yet the
// progress texts 11 and 12 are still filled.
TEST(Language, TextsOfABlockByTheStatusTag) {
  const std::vector<std::u16string> texts = Block(u"ar");
  struct Case {
    int tag;
    std::u16string variablePart;
    std::optional<std::u16string> caption;
  } cases[] = {
      {1, u"", u"ar1"},
      {-4, u"data\\a b.pak", u"ardl data\\a b.pak"},
      {-3, u"x", u"ar3x"},
      {0, u"ignored", std::nullopt},
  };
  for (const Case& c : cases) {
    const LanguageTexts t = LanguageTextsFor(texts, c.tag, c.variablePart);
    EXPECT_EQ(t.statusCaption, c.caption) << c.tag;
    EXPECT_EQ(t.fontFace.has_value(), c.tag != 0);
    if (t.fontFace) {
      EXPECT_EQ(*t.fontFace, u"arFace");
    }
    EXPECT_EQ(t.fileProgress, u"ar11");
    EXPECT_EQ(t.totalProgress, u"ar12");
  }
  // 18 is one past the last index.
  EXPECT_THROW(LanguageTextsFor(texts, 18, u""), LauncherError);
  // Twelve texts end at index 11. Tag 1 would be in range, but the total progress text needs index
  // 12.
  EXPECT_THROW(LanguageTextsFor(std::vector<std::u16string>(texts.begin(), texts.begin() + 12), 1, u""),
               LauncherError);
  // The argument is the base of a language block and shifts the face numbers: base 100 gives 150
  // here, and base 0 gives the bare offset 55.
  EXPECT_EQ(FullCheckFaces(100).disabled, 150);
  EXPECT_EQ(StartFaces(0).hover, 55);

  // A switch to the language on show does nothing; otherwise the path moves
  // over when the tag is negative.
  EXPECT_EQ(LanguageSwitch(0, 0, texts, -4, u"ardl x"), std::nullopt);
  // Taking "ardl " of entry 4 off the caption leaves the path. With the positive tag below the
  // result is an empty string, not nullopt, because the switch still takes place.
  EXPECT_EQ(LanguageSwitch(100, 0, texts, -4, u"ardl data\\x.pak"), u"data\\x.pak");
  EXPECT_EQ(LanguageSwitch(100, 0, texts, 6, u"whatever"), u"");
}

// StatusVariablePart undoes ComposeStatus. For "a %s b" it strips "a " in front and " b" behind,
// so "a data\x b" gives "data\x".
TEST(StatusLine, PathSurvivesEitherEntryForm) {
  struct Case {
    std::u16string entry, caption, path;
  } cases[] = {
      {u"Downloading ", u"Downloading data\\a b.pak", u"data\\a b.pak"},
      {u"تحميل %s", u"تحميل data\\x.pak", u"data\\x.pak"},         // %s replaced
      {u"تحميل %s", u"تحميل %sdata\\x.pak", u"data\\x.pak"},       // appended to the entry
      {u"a %s b", u"a data\\x b", u"data\\x"},                      // text after %s
      {u"Downloading ", u"Something else", u"Something else"},     // kept rather than lost
      {u"Downloading ", u"Downloading ", u""},
  };
  // The caption's length marks the failing case, since a UTF-16 string can't be streamed into the
  // message.
  for (const Case& c : cases) EXPECT_EQ(StatusVariablePart(c.entry, c.caption), c.path) << c.caption.size();

  // An entry without a placeholder gets the path appended.
  EXPECT_EQ(ComposeStatus(u"Downloading ", u"d\\f"), u"Downloading d\\f");
  EXPECT_EQ(ComposeStatus(u"تحميل %s", u"d\\f"), u"تحميل d\\f");
  EXPECT_EQ(ComposeStatus(u"%s %s", u"x"), u"x %s");  // only the first
  // A path that itself holds "%s" goes in once, untouched.
  EXPECT_EQ(ComposeStatus(u"تحميل %s", u"100%s.txt"), u"تحميل 100%s.txt");
}

TEST(Commands, HandlerNamesLinksAndTheGamePath) {
  // Every address set here is different, so a mix-up between two buttons shows. The forum address
  // stays unset on purpose.
  DeploymentSettings d;
  d.WebsiteBtn = u"w";
  d.AccountBtn = u"a";
  d.DonateBtn = u"d";
  d.DiscordBtn = u"c";
  d.FbBtn = u"f";
  struct Case {
    const char* handler;
    Command command;
    const char16_t* link;
  } cases[] = {
      {"CloseBtnClick", Command::Close, nullptr},       {"MinBtnClick", Command::Minimise, nullptr},
      {"WebsiteBtnClick", Command::Website, u"w"},      {"AccountBtnClick", Command::Account, u"a"},
      {"DonateBtnClick", Command::Donate, u"d"},        {"DiscordBtnClick", Command::Discord, u"c"},
      {"FbBtnClick", Command::Fb, u"f"},                {"ForumBtnClick", Command::Forum, u""},
      {"FullCheckBtnClick", Command::FullCheck, nullptr}, {"StartBtnClick", Command::Start, nullptr},
      {"engBtnClick", Command::English, nullptr},       {"secondlangBtnClick", Command::SecondLanguage, nullptr},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(CommandOfHandler(c.handler), c.command) << c.handler;
    const std::u16string* link = LinkAddress(c.command, d);
    // Null means the command has no link at all. Forum has one that is empty, so it must give a
    // pointer to an empty string.
    EXPECT_EQ(link != nullptr, c.link != nullptr) << c.handler;
    if (link && c.link) {
      EXPECT_EQ(*link, c.link);
    }
  }
  // Handler names are matched with their case.
  EXPECT_EQ(CommandOfHandler("startbtnclick"), std::nullopt);
  // Backslashes in the stored path become the given separator, and spaces stay as they are.
  EXPECT_EQ(GameProgramPath("/g/", u"my game\\bin dir\\run.sh", '/'), "/g/my game/bin dir/run.sh");
  EXPECT_EQ(GameProgramPath("C:\\g\\", u"bin\\game.exe", '\\'), "C:\\g\\bin\\game.exe");
}

TEST(Options, OverridesAreKeptForTheReplacement) {
  // The kept arguments retain their spelling and splitting, including the space in "x y.exe"; the
  // unknown "--other" is left out.
  const WindowOptions o = ParseWindowOptions({"--base-url", "http://a/", "--game-exe=x y.exe", "--other"});
  EXPECT_EQ(o.baseUrl, u"http://a/");
  EXPECT_EQ(o.gameExe, u"x y.exe");
  EXPECT_EQ(o.relaunch, (std::vector<std::string>{"--base-url", "http://a/", "--game-exe=x y.exe"}));
  // A name without its value sets nothing and isn't passed on either.
  const WindowOptions none = ParseWindowOptions({"--base-url"});  // no value
  EXPECT_FALSE(none.baseUrl);
  EXPECT_TRUE(none.relaunch.empty());
}

}  // namespace
