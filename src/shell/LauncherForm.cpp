#include "shell/LauncherForm.h"

#include "platform/Error.h"
#include "platform/Utf.h"
#include "resources/Bundle.h"
#include "resources/StringTable.h"
#include "shell/Language.h"
#include "skin/FrameStrip.h"
#include "update/DownloaderThread.h"
#include "update/LaunchSettings.h"

// Some system headers of the Windows build bring in windows.h, whose
// MessageBox macro would rename the front end's method at the call below.
#ifdef MessageBox
#undef MessageBox
#endif

void CheckDesignControls(const WindowDesign& design) {
  for (const RequiredControl& r : kRequiredControls) {
    const ControlDesign* c = design.Find(r.name);
    if (!c) throw LauncherError(std::string("The window design has no control ") + r.name);
    if (c->cls != r.cls) throw LauncherError(std::string("The window design's ") + r.name + " is not a " + r.cls);
  }
  for (const ControlDesign& c : design.controls)
    if (c.cls == "TImgBtn" && !c.onClick.empty() && !CommandOfHandler(c.onClick))
      throw LauncherError("The window design names the unknown handler " + c.onClick);
}

size_t ControlIndex(const WindowDesign& design, std::string_view name) {
  for (size_t i = 0; i < design.controls.size(); ++i)
    if (design.controls[i].name == name) return i;
  throw LauncherError("The window design has no control " + std::string(name));
}

LauncherForm::LauncherForm(Role role) : role_(role) {}
LauncherForm::~LauncherForm() = default;

bool LauncherForm::FormCreate() {
  const LauncherPlace place = Place();
  try {
    if (role_ == Role::Background) return BackgroundFormCreate(*this, place);
    ForegroundFormCreate(*this, place);
  } catch (const LauncherError& e) {
    // The rest of this window's start-up is skipped; the window stays.
    place.ui->ShowException(Utf8ToUtf16(e.what()));
  }
  return true;
}

void LauncherForm::LoadPack() {
  const LauncherPlace place = Place();
  if (!pack.LoadFromResource(*place.bundle, kPackResourceId)) place.ui->ExitProcess(1);
}

std::vector<uint8_t> LauncherForm::PackPng(int32_t number) const {
  const std::span<const uint8_t> data = pack.GetImage(number);
  size_t length = PngStreamLength(data);
  if (length == 0) length = data.size();
  return std::vector<uint8_t>(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length));
}

void LauncherForm::ApplyLanguage(const std::u16string& variablePart) {
  const std::vector<std::u16string> texts = LoadLanguageBlock(*Place().bundle, languageBase);
  // Under the table's lock: a worker never reads half a switch, and the
  // status line is composed from the same texts it gets.
  LanguageTexts shown;
  StatusTexts.Update([&](std::vector<std::u16string>& table) {
    table = texts;
    shown = LanguageTextsFor(texts, controls_.lblStatus->Tag(), variablePart);
    if (shown.statusCaption) controls_.lblStatus->SetCaption(*shown.statusCaption);
  });
  if (shown.fontFace) SetLabelsFace(*shown.fontFace);
  controls_.fileProgress->SetCaption(shown.fileProgress);
  controls_.totalProgress->SetCaption(shown.totalProgress);

  const auto faces = [this](ISkinButton& button, const char* name, const ButtonFaces& numbers) {
    const std::vector<uint8_t> disabled = PackPng(numbers.disabled);
    button.SetStatePng(skin::ButtonState::Disabled, disabled);
    if (!button.Enabled()) button.ShowPng(disabled, false);
    const std::vector<uint8_t> normal = PackPng(numbers.normal);
    button.SetStatePng(skin::ButtonState::Up, normal);
    button.SetStatePng(skin::ButtonState::Down, normal);
    if (button.Enabled()) {
      // A strip of the designed size goes on show cut to its first frame.
      // Whole, it would size the button to itself, and the hover face set
      // next would be checked against that size and refused with a message
      // box; the first frame is what the next tick shows anyway. The
      // disabled face goes on show whole, strip or not.
      const ControlDesign& d = Design().controls[ControlIndex(Design(), name)];
      const std::optional<PngDimensions> size = PngSize(normal);
      button.ShowPng(normal, size && IsMultiFrameStrip(size->width, size->height, d.width, d.height,
                                                       button.FramesCount()));
    }
    button.SetStatePng(skin::ButtonState::Over, PackPng(numbers.hover));
  };
  faces(*controls_.FullCheckBtn, "FullCheckBtn", FullCheckFaces(languageBase));
  faces(*controls_.StartBtn, "StartBtn", StartFaces(languageBase));
}

void LauncherForm::SwitchLanguage(int language) {
  std::vector<std::u16string> texts;
  StatusTexts.Update([&](std::vector<std::u16string>& table) { texts = table; });
  const std::optional<std::u16string> variablePart =
      LanguageSwitch(language, languageBase, texts, controls_.lblStatus->Tag(), controls_.lblStatus->Caption());
  if (!variablePart) return;
  languageBase = language;
  ApplyLanguage(*variablePart);
}

void LauncherForm::DisableStartAndFullCheck() {
  controls_.StartBtn->SetEnabled(false);
  controls_.FullCheckBtn->SetEnabled(false);
}

void LauncherForm::UseDeployment(DeploymentSettings deployment) {
  deployment_ = std::move(deployment);
  const std::vector<std::string> hidden = EmptyLinkButtons(Design(), deployment_);
  for (const std::string& name : hidden) HideControl(name);
  if (hidden.empty()) return;
  ForegroundShape();
  HitMaskSetUp();
}

void LauncherForm::RunCommand(Command command) {
  if (const std::u16string* address = LinkAddress(command, deployment_)) {
    // Whether the desktop could open it is not reported.
    if (!address->empty()) OpenLink(*address);
    return;
  }
  switch (command) {
    case Command::Close: return Place().ui->ExitProcess(0);
    case Command::Minimise: return Minimise();
    case Command::FullCheck:
      DisableStartAndFullCheck();
      return StartWorker(true);
    case Command::Start: return StartGame();
    case Command::English: return SwitchLanguage(Design().controls[ControlIndex(Design(), "engBtn")].tag);
    case Command::SecondLanguage:
      return SwitchLanguage(Design().controls[ControlIndex(Design(), "secondlangBtn")].tag);
    default: return;
  }
}

void LauncherForm::StartGame() {
  // The whole path is the program, spaces and all; no arguments, no shell,
  // the launcher's current folder. A game that is missing or cannot be run
  // is said so, and the launcher stays open to repair it (Full check).
#ifdef _WIN32
  constexpr char kSeparator = '\\';
#else
  constexpr char kSeparator = '/';
#endif
  const LauncherPlace place = Place();
  const std::string program = GameProgramPath(place.launcherFolder, launcherSettings.gameExe, kSeparator);
  std::u16string why;
  if (!StartProgram(program, why)) {
    if (place.ui)
      place.ui->MessageBox(u"The game could not be started: " + Utf8ToUtf16(program) + u"\n" + why, u"Error",
                           MsgIcon::Error);
    return;
  }
  CloseWindows();
}

WorkerControls LauncherForm::Workers() const {
  return WorkerControls{controls_.lblStatus,     controls_.downloadStatus, controls_.speedStatus,
                        controls_.file_progress, controls_.total_progress, controls_.StartBtn,
                        controls_.FullCheckBtn,  const_cast<StatusTextTable*>(&StatusTexts)};
}

DownloadSettings LauncherForm::MakeDownloadSettings(bool fullCheck) const {
  return ::MakeDownloadSettings(fullCheck, Workers(), deployment_, Place());
}

void LauncherForm::StartWorker(bool fullCheck) {
  // The previous worker has finished: Full check is enabled only after it.
  worker = ::StartWorker(fullCheck, &taskbar, Workers(), deployment_, Place());
}

bool LauncherForm::WorkerRunning() const { return worker && !worker->Finished(); }
