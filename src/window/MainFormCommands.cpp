// TMainForm: the desktop's side of the player's commands.
#include <QDesktopServices>
#include <QProcess>
#include <QUrl>

#include "window/MainForm.h"

void TMainForm::Minimise() {
  if (MainForm) MainForm->showMinimized();
}

void TMainForm::OpenLink(const std::u16string& address) {
  QDesktopServices::openUrl(QUrl(QString::fromUtf16(address.data(), static_cast<qsizetype>(address.size()))));
}

bool TMainForm::StartProgram(const std::string& program, std::u16string& why) {
  QProcess process;
  // The path is set as the program itself, not parsed as a command line, so spaces in it need no
  // quoting. On success `why` is left untouched.
  process.setProgram(QString::fromStdString(program));
  if (process.startDetached()) return true;
  why = process.errorString().toStdU16String();
  return false;
}

// Relies on controls_ keeping the order of the design's controls, since the index comes from the
// design.
void TMainForm::HideControl(const std::string& name) { controls_[ControlIndex(ctx_.design, name)].widget->hide(); }

void TMainForm::CloseWindows() {
  if (MainForm) MainForm->close();
}
