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
#include "update/StateFile.h"
#include "window/Label.h"
#include "window/Language.h"
#include "window/MainForm.h"
#include "window/Misc.h"
#include "window/Taskbar.h"

namespace {
QString Q(const std::u16string& s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }
}  // namespace

QByteArray FirstFrameOfStrip(const QByteArray& png, const QSize& button, uint32_t framesCount) {
  if (framesCount < 2) return png;
  const QImage strip = QImage::fromData(png, "PNG");
  if (strip.width() != button.width() || strip.height() != button.height() * static_cast<int>(framesCount)) return png;
  QByteArray first;
  QBuffer buffer(&first);
  buffer.open(QIODevice::WriteOnly);
  strip.copy(0, 0, button.width(), button.height()).convertToFormat(QImage::Format_ARGB32).save(&buffer, "PNG");
  return first;
}

bool TMainForm::FormCreate() {
  try {
    if (role_ == Role::Background) return BackgroundCreate();
    ForegroundCreate();
  } catch (const LauncherError& e) {
    // The rest of this window's start-up is skipped; the window stays.
    ctx_.ui->ShowException(U16(e.what()));
  }
  return true;
}

bool TMainForm::BackgroundCreate() {
  try {
    LoadSettings(*ctx_.bundle, ctx_.launcherFolder, *ctx_.ui);
  } catch (const LauncherError& e) {
    ctx_.ui->ShowException(U16(e.what()));
    return false;
  }
  if (ctx_.baseUrl) launcherSettings.baseUrl = *ctx_.baseUrl;
  if (ctx_.gameExe) {
    // The state file lives in the game's folder: read the one of this game.
    launcherSettings.gameExe = *ctx_.gameExe;
    try {
      launcherSettings.storedTimestamp =
          ReadStateFile(StateFilePath(ctx_.launcherFolder, launcherSettings.gameExe), 0.0);
    } catch (const LauncherError& e) {
      ctx_.ui->ShowException(U16(e.what()));
      return false;
    }
  }
  if (!launcherSettings.noShortcut) {
    static const std::vector<uint8_t> noIcon;
    const std::vector<uint8_t>* icon = ctx_.bundle->Find(kIconResource);
    CreateDesktopIcon(U16(ctx_.launcherPath), launcherSettings.shortcutName, U16(ctx_.launcherFolder),
                      u"Play Korvale Vestra", icon ? *icon : noIcon, UserDesktopPlaces());
  }
  BackgroundSetUp();
  return true;
}

void TMainForm::ForegroundCreate() {
  if (!pack.LoadFromResource(*ctx_.bundle, kPackResourceId)) ctx_.ui->ExitProcess(1);
  LoadFonts();
  ApplyLanguage(u"");
  ForegroundShape();
  CreateTaskbar();
  // Disabling shows the disabled picture itself, a frame strip whole (the
  // button takes its size; the first tick cuts frames against that size).
  StartBtn->SetEnabled(false);
  FullCheckBtn->SetEnabled(false);
  HitMaskSetUp();
  CreateBrowser();
  deployment_ = LoadDeployment(*ctx_.bundle);
  StartWorker(false);
}

QSize TMainForm::DesignSize(const QWidget* control) const {
  for (const BuiltControl& c : controls_)
    if (c.widget == control) return QSize(c.design->width, c.design->height);
  return control->size();
}

void TMainForm::LoadFonts() {
  for (const std::u16string& name : FontResourceNames(*ctx_.bundle)) LoadFont(name);
}

void TMainForm::LoadFont(const std::u16string& resourceName) {
  const auto fail = [this](const char16_t* step) {
    ctx_.ui->MessageBox(u"Failure", step, MsgIcon::Error);
    ctx_.ui->ExitProcess(1);
  };
  const std::vector<uint8_t>* data = resourceName.empty() ? nullptr : ctx_.bundle->Find(Utf16ToUtf8(resourceName));
  if (!data) return fail(u"FindResource");
  if (data->empty()) return fail(u"LoadResource");
  const QByteArray bytes(reinterpret_cast<const char*>(data->data()), static_cast<qsizetype>(data->size()));
  if (QFontDatabase::addApplicationFontFromData(bytes) < 0) return fail(u"AddFontMemResourceEx");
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
  const auto entry = [&texts](int i) -> const std::u16string& {
    if (i < 0 || static_cast<size_t>(i) >= texts.size())
      throw LauncherError("List index out of bounds (" + std::to_string(i) + ")");
    return texts[static_cast<size_t>(i)];
  };
  // Under the table's lock: a worker never reads half a switch, and the
  // status line is composed from the same texts it gets.
  StatusTexts.Update([&](std::vector<std::u16string>& table) {
    table = texts;
    const QString face = Q(FontFace(entry(0)));
    const int tag = lblStatus->Tag();
    if (tag == 0) return;
    lblStatusUi_->SetCaption(tag > 0 ? entry(tag) : ComposeStatus(entry(-tag), variablePart));
    for (TLabel* label : {lblStatus, downloadStatus, speedStatus, totalProgress, fileProgress}) {
      QFont font = label->font();
      font.setFamily(face);
      label->setFont(font);
    }
  });
  fileProgress->SetCaption(Q(entry(11)));
  totalProgress->SetCaption(Q(entry(12)));

  // Faces: + 50 disabled, + 51 normal and pressed, + 52 hover; Full check
  // first, then Start from + 53.
  const auto faces = [this](TImgBtn* button, int32_t first) {
    const QByteArray disabled = PackPng(languageBase + first);
    button->SetDisPictPng(disabled);
    if (!button->Enabled()) button->SetPicturePng(disabled);
    const QByteArray normal = PackPng(languageBase + first + 1);
    button->SetUpPictPng(normal);
    button->SetDownPictPng(normal);
    if (button->Enabled()) button->SetPicturePng(FirstFrameOfStrip(normal, DesignSize(button), button->FramesCount()));
    button->SetOverPictPng(PackPng(languageBase + first + 2));
  };
  faces(FullCheckBtn, 50);
  faces(StartBtn, 53);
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

DownloadSettings TMainForm::MakeDownloadSettings(bool fullCheck) const {
  DownloadSettings s;
  s.baseUrl = launcherSettings.baseUrl;
  s.gameExe = launcherSettings.gameExe;
  s.spareFlag = fullCheck ? 0 : static_cast<uint8_t>(launcherSettings.spareFlag);
  s.fullCheck = fullCheck ? 1 : 0;
  s.lblStatus = lblStatusUi_.get();
  s.downloadStatus = downloadStatusUi_.get();
  s.speedStatus = speedStatusUi_.get();
  s.file_progress = fileProgressUi_.get();
  s.total_progress = totalProgressUi_.get();
  s.StartBtn = startUi_.get();
  s.FullCheckBtn = fullCheckUi_.get();
  s.StatusTexts = const_cast<StatusTextTable*>(&StatusTexts);
  s.noPeerCheck = deployment_.noPeerCheck ? 1 : 0;
  s.connectTimeout = deployment_.connectTimeout;
  s.lowSpeedLimit = deployment_.lowSpeedLimit;
  s.lowSpeedTime = deployment_.lowSpeedTime;
  s.noHostCheck = deployment_.noHostCheck ? 1 : 0;
  s.manifestKeys = deployment_.manifestKeys;
  s.ui = ctx_.ui;
  s.launcherPath = ctx_.launcherPath;
  s.launcherFolder = ctx_.launcherFolder;
  return s;
}

void TMainForm::StartWorker(bool fullCheck) {
  auto next = std::make_unique<TDownloaderThread>(&launcherSettings.storedTimestamp, &taskbar,
                                                  MakeDownloadSettings(fullCheck));
  worker = std::move(next);  // the previous one has finished
  worker->SetRelaunchArguments(ctx_.relaunch);
  worker->Start();
}
