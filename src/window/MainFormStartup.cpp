// TMainForm: the start-up of both windows, the interface language and the
// update worker's wiring.
#include <QBuffer>
#include <QByteArray>
#include <QDBusConnection>
#include <QFontDatabase>

#include "controls/ALProgressBar.h"
#include "controls/ImgBtn.h"
#include "platform/Error.h"
#include "platform/Utf.h"
#include "resources/Bundle.h"
#include "resources/StringTable.h"
#include "update/DownloaderThread.h"
#include "update/LaunchSettings.h"
#include "skin/FrameStrip.h"
#include "shell/Language.h"
#include "window/Label.h"
#include "window/MainForm.h"
#include "window/Misc.h"
#include "window/Taskbar.h"

namespace {
QString Q(const std::u16string& s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }
}  // namespace

QByteArray FirstFrameOfStrip(const QByteArray& png, const QSize& button, uint32_t framesCount) {
  if (framesCount < 2) return png;
  const QImage strip = QImage::fromData(png, "PNG");
  if (!IsMultiFrameStrip(strip.width(), strip.height(), button.width(), button.height(), framesCount)) return png;
  QByteArray first;
  QBuffer buffer(&first);
  buffer.open(QIODevice::WriteOnly);
  strip.copy(0, 0, button.width(), button.height()).convertToFormat(QImage::Format_ARGB32).save(&buffer, "PNG");
  return first;
}

bool TMainForm::FormCreate() {
  try {
    if (role_ == Role::Background) return BackgroundFormCreate(*this, ctx_.Place());
    ForegroundFormCreate(*this, ctx_.Place());
  } catch (const LauncherError& e) {
    // The rest of this window's start-up is skipped; the window stays.
    ctx_.ui->ShowException(U16(e.what()));
  }
  return true;
}

void TMainForm::CreateDesktopIcon(const std::u16string& target, const std::u16string& name,
                                  const std::u16string& workingFolder, const std::u16string& description) {
  static const std::vector<uint8_t> noIcon;
  const std::vector<uint8_t>* icon = ctx_.bundle->Find(kIconResource);
  ::CreateDesktopIcon(target, name, workingFolder, description, icon ? *icon : noIcon, UserDesktopPlaces());
}

void TMainForm::LoadPack() {
  if (!pack.LoadFromResource(*ctx_.bundle, kPackResourceId)) ctx_.ui->ExitProcess(1);
}

void TMainForm::DisableStartAndFullCheck() {
  StartBtn->SetEnabled(false);
  FullCheckBtn->SetEnabled(false);
}

QSize TMainForm::DesignSize(const QWidget* control) const {
  for (const BuiltControl& c : controls_)
    if (c.widget == control) return QSize(c.design->width, c.design->height);
  return control->size();
}

bool TMainForm::RegisterFont(const std::vector<uint8_t>& data) {
  const QByteArray bytes(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
  return QFontDatabase::addApplicationFontFromData(bytes) >= 0;
}

QByteArray TMainForm::PackPng(int32_t number) const {
  const std::span<const uint8_t> data = pack.GetImage(number);
  // The pack hands out everything from the image's start; the PNG ends at
  // its end chunk.
  size_t length = PngStreamLength(data);
  if (length == 0) length = data.size();
  return QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(length));
}

QImage TMainForm::PackImage(int32_t number) const {
  QImage image = QImage::fromData(PackPng(number), "PNG");
  if (image.isNull()) throw LauncherError("Image " + std::to_string(number) + " of the skin pack is no valid PNG image");
  return image;
}

void TMainForm::ApplyLanguage(const std::u16string& variablePart) {
  const std::vector<std::u16string> texts = LoadLanguageBlock(*ctx_.bundle, languageBase);
  // Under the table's lock: a worker never reads half a switch, and the
  // status line is composed from the same texts it gets.
  LanguageTexts shown;
  StatusTexts.Update([&](std::vector<std::u16string>& table) {
    table = texts;
    shown = LanguageTextsFor(texts, lblStatus->Tag(), variablePart);
    if (shown.statusCaption) lblStatusUi_->SetCaption(*shown.statusCaption);
  });
  if (shown.fontFace) {
    for (TLabel* label : {lblStatus, downloadStatus, speedStatus, totalProgress, fileProgress}) {
      QFont font = label->font();
      font.setFamily(Q(*shown.fontFace));
      label->setFont(font);
    }
  }
  fileProgress->SetCaption(Q(shown.fileProgress));
  totalProgress->SetCaption(Q(shown.totalProgress));

  const auto faces = [this](TImgBtn* button, const ButtonFaces& numbers) {
    const QByteArray disabled = PackPng(numbers.disabled);
    button->SetDisPictPng(disabled);
    if (!button->Enabled()) button->SetPicturePng(disabled);
    const QByteArray normal = PackPng(numbers.normal);
    button->SetUpPictPng(normal);
    button->SetDownPictPng(normal);
    if (button->Enabled()) button->SetPicturePng(FirstFrameOfStrip(normal, DesignSize(button), button->FramesCount()));
    button->SetOverPictPng(PackPng(numbers.hover));
  };
  faces(FullCheckBtn, FullCheckFaces(languageBase));
  faces(StartBtn, StartFaces(languageBase));
}

void TMainForm::CreateTaskbar() {
  taskbar = nullptr;
  // Without a session bus there is no taskbar progress; never start one.
  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return;
  const QString name = launcherSettings.shortcutName.empty() ? QStringLiteral("launcher") : Q(launcherSettings.shortcutName);
  taskbarObject_ = DBusTaskbar::Create(QDBusConnection::sessionBus(), "application://" + name + ".desktop");
  if (!taskbarObject_) return;
  taskbar = taskbarObject_.get();
  taskbar->SetProgressState(TaskbarState::NoProgress);
}

void TMainForm::CreateBrowser() {
  // The launcher never loads a page: the view is only a hidden place at
  // Panel1's rectangle.
  browserReady = false;
  delete browser;
  browser = new QWidget(this);
  browser->setObjectName(QStringLiteral("browser"));
  browser->setGeometry(Panel1->geometry());
  browser->hide();
}

WorkerControls TMainForm::Controls() const {
  return WorkerControls{lblStatusUi_.get(),     downloadStatusUi_.get(), speedStatusUi_.get(),
                        fileProgressUi_.get(),  totalProgressUi_.get(),  startUi_.get(),
                        fullCheckUi_.get(),     const_cast<StatusTextTable*>(&StatusTexts)};
}

DownloadSettings TMainForm::MakeDownloadSettings(bool fullCheck) const {
  return ::MakeDownloadSettings(fullCheck, Controls(), deployment_, ctx_.Place());
}

void TMainForm::StartWorker(bool fullCheck) {
  worker = ::StartWorker(fullCheck, &taskbar, Controls(), deployment_, ctx_.Place());  // the previous one has finished
}
