// TMainForm: the toolkit's steps of both windows' start-up.
#include <QDBusConnection>
#include <QFontDatabase>

#include "platform/Error.h"
#include "platform/Utf.h"
#include "resources/Bundle.h"
#include "update/LaunchSettings.h"
#include "window/Label.h"
#include "window/MainForm.h"
#include "window/Misc.h"
#include "window/Taskbar.h"

namespace {
QString Q(const std::u16string& s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }
}  // namespace

void TMainForm::CreateDesktopIcon(const std::u16string& target, const std::u16string& name,
                                  const std::u16string& workingFolder, const std::u16string& description) {
  static const std::vector<uint8_t> noIcon;
  // A null result means the bundle has no icon; the empty vector then stands in for it and the
  // entry is written without an Icon line.
  const std::vector<uint8_t>* icon = ctx_.bundle->Find(kIconResource);
  ::CreateDesktopIcon(target, name, workingFolder, description, icon ? *icon : noIcon, UserDesktopPlaces());
}

bool TMainForm::RegisterFont(const std::vector<uint8_t>& data) {
  const QByteArray bytes(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
  // Qt returns a font id from 0 upwards, or -1 when the data cannot be loaded.
  return QFontDatabase::addApplicationFontFromData(bytes) >= 0;
}

QImage TMainForm::PackImage(int32_t number) const {
  const std::vector<uint8_t> png = PackPng(number);
  QImage image = QImage::fromData(png.data(), static_cast<int>(png.size()), "PNG");
  // Qt reports a failed decode only as a null image, so it is turned into an exception here and
  // callers never receive a null picture.
  if (image.isNull()) throw LauncherError("Image " + std::to_string(number) + " of the skin pack is no valid PNG image");
  return image;
}

void TMainForm::SetLabelsFace(const std::u16string& face) {
  for (TLabel* label : {lblStatus, downloadStatus, speedStatus, totalProgress, fileProgress}) {
    // Starting from the label's own font keeps its size and style; only the family changes. The
    // five labels must still exist.
    QFont font = label->font();
    font.setFamily(Q(face));
    label->setFont(font);
  }
}

void TMainForm::CreateTaskbar() {
  // Cleared first, so both early returns below leave it null.
  taskbar = nullptr;
  // Without a session bus there is no taskbar progress; never start one.
  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return;
  const QString name = launcherSettings.shortcutName.empty() ? QStringLiteral("launcher") : Q(launcherSettings.shortcutName);
  taskbarObject_ = DBusTaskbar::Create(QDBusConnection::sessionBus(), "application://" + name + ".desktop");
  if (!taskbarObject_) return;
  // taskbar only borrows the object; taskbarObject_ owns it and must outlive its use.
  taskbar = taskbarObject_.get();
  taskbar->SetProgressState(TaskbarState::NoProgress);
}

void TMainForm::CreateBrowser() {
  // The launcher never loads a page: the view is only a hidden place at
  // Panel1's rectangle.
  browserReady = false;
  // A repeated call replaces the earlier widget; on the first call the pointer is null and the
  // delete does nothing.
  delete browser;
  browser = new QWidget(this);
  browser->setObjectName(QStringLiteral("browser"));
  browser->setGeometry(Panel1->geometry());
  browser->hide();
}
