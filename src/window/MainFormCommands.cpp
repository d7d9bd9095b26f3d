// TMainForm: the player's commands.
#include <QDesktopServices>
#include <QProcess>
#include <QUrl>

#include "controls/ImgBtn.h"
#include "platform/Process.h"
#include "platform/Utf.h"
#include "update/DownloaderThread.h"
#include "update/LaunchSettings.h"
#include "window/Label.h"
#include "shell/Language.h"
#include "window/MainForm.h"

void TMainForm::CloseBtnClick() { ctx_.ui->ExitProcess(0); }

void TMainForm::MinBtnClick() {
  if (MainForm) MainForm->showMinimized();
}

void TMainForm::OpenLink(const std::u16string& address) {
  if (address.empty()) return;
  // Whether the desktop could open it is not reported.
  QDesktopServices::openUrl(QUrl(QString::fromUtf16(address.data(), static_cast<qsizetype>(address.size()))));
}

void TMainForm::WebsiteBtnClick() { RunCommand(Command::Website); }
void TMainForm::AccountBtnClick() { RunCommand(Command::Account); }
void TMainForm::DonateBtnClick() { RunCommand(Command::Donate); }
void TMainForm::DiscordBtnClick() { RunCommand(Command::Discord); }
void TMainForm::FbBtnClick() { RunCommand(Command::Fb); }
void TMainForm::ForumBtnClick() { RunCommand(Command::Forum); }

void TMainForm::RunCommand(Command command) {
  if (const std::u16string* address = LinkAddress(command, deployment_)) return OpenLink(*address);
  switch (command) {
    case Command::Close: return CloseBtnClick();
    case Command::Minimise: return MinBtnClick();
    case Command::FullCheck: return FullCheckBtnClick();
    case Command::Start: return StartBtnClick();
    case Command::English: return engBtnClick();
    case Command::SecondLanguage: return secondlangBtnClick();
    default: return;
  }
}

void TMainForm::FullCheckBtnClick() {
  StartBtn->SetEnabled(false);
  FullCheckBtn->SetEnabled(false);
  StartWorker(true);
}

void TMainForm::StartBtnClick() {
  // The whole path is the program, spaces and all; no arguments, no shell,
  // the launcher's current folder. A game that is missing or cannot be run
  // is said so, and the launcher stays open to repair it (Full check).
  const std::string program = GameProgramPath(ctx_.launcherFolder, launcherSettings.gameExe, '/');
  QProcess process;
  process.setProgram(QString::fromStdString(program));
  if (!process.startDetached()) {
    if (ctx_.ui)
      ctx_.ui->MessageBox(u"The game could not be started: " + Utf8ToUtf16(program) + u"\n" +
                              process.errorString().toStdU16String(),
                          u"Error", MsgIcon::Error);
    return;
  }
  if (MainForm) MainForm->close();
}

void TMainForm::SwitchLanguage(int language) {
  std::vector<std::u16string> texts;
  StatusTexts.Update([&](std::vector<std::u16string>& table) { texts = table; });
  const std::optional<std::u16string> variablePart =
      LanguageSwitch(language, languageBase, texts, lblStatus->Tag(), lblStatusUi_->Caption());
  if (!variablePart) return;
  languageBase = language;
  ApplyLanguage(*variablePart);
}

void TMainForm::engBtnClick() { SwitchLanguage(engBtn->Tag()); }
void TMainForm::secondlangBtnClick() { SwitchLanguage(secondlangBtn->Tag()); }
