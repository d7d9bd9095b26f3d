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
#include "window/Language.h"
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

void TMainForm::WebsiteBtnClick() { OpenLink(deployment_.WebsiteBtn); }
void TMainForm::AccountBtnClick() { OpenLink(deployment_.AccountBtn); }
void TMainForm::DonateBtnClick() { OpenLink(deployment_.DonateBtn); }
void TMainForm::DiscordBtnClick() { OpenLink(deployment_.DiscordBtn); }
void TMainForm::FbBtnClick() { OpenLink(deployment_.FbBtn); }
void TMainForm::ForumBtnClick() { OpenLink(deployment_.ForumBtn); }

void TMainForm::FullCheckBtnClick() {
  StartBtn->SetEnabled(false);
  FullCheckBtn->SetEnabled(false);
  StartWorker(true);
}

void TMainForm::StartBtnClick() {
  std::string game = Utf16ToUtf8(launcherSettings.gameExe);
  for (char& c : game)
    if (c == '\\') c = '/';
  // The whole path is the program, spaces and all; no arguments, no shell,
  // the launcher's current folder. A game that is missing or cannot be run
  // is said so, and the launcher stays open to repair it (Full check).
  const std::string program = ctx_.launcherFolder + game;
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
  if (language == languageBase) return;
  std::u16string variablePart;
  const int tag = lblStatus->Tag();
  if (tag < 0) variablePart = StatusVariablePart(StatusTexts[static_cast<size_t>(-tag)], lblStatusUi_->Caption());
  languageBase = language;
  ApplyLanguage(variablePart);
}

void TMainForm::engBtnClick() { SwitchLanguage(engBtn->Tag()); }
void TMainForm::secondlangBtnClick() { SwitchLanguage(secondlangBtn->Tag()); }
