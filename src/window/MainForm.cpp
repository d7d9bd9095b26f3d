// TMainForm: construction from the design, the two windows' shape, and
// dragging them together.
#include "window/MainForm.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "controls/ALProgressBar.h"
#include "controls/ImgBtn.h"
#include "platform/Error.h"
#include "platform/Utf.h"
#include "resources/Bundle.h"
#include "update/DownloaderThread.h"
#include "window/Label.h"
#include "window/Taskbar.h"

TMainForm* MainForm = nullptr;
TMainForm* MainFormFG = nullptr;
bool foregroundDrag = false;

TMainForm::TMainForm(Role role, LauncherContext& context, QWidget* parent)
    : QWidget(parent, role == Role::Foreground ? Qt::Tool | Qt::FramelessWindowHint
                                               : Qt::Window | Qt::FramelessWindowHint),
      LauncherForm(role),
      ctx_(context) {
  // Both windows draw their own alpha: the background its premultiplied
  // skin, the foreground its controls over a colour-keyed background.
  setAttribute(Qt::WA_TranslucentBackground);
  setWindowTitle(QString::fromStdString(ctx_.design.caption));
  setFont(MakeFont(ctx_.design.font));
  resize(ctx_.design.width, ctx_.design.height);
  CheckDesignControls(ctx_.design);
  controls_ = BuildControls(ctx_.design, this);
  BindControls();
  if (role == Role::Foreground) {
    ConnectCommands();
    Controls c;
    const auto label = [this](TLabel* l, std::string log = {}) {
      labels_.push_back(std::make_unique<QtLabel>(l, std::move(log)));
      return labels_.back().get();
    };
    const auto bar = [this](TALProgressBar* b) {
      bars_.push_back(std::make_unique<QtProgressBar>(b));
      return bars_.back().get();
    };
    const auto button = [this](TImgBtn* b, const char* name) {
      const ControlDesign& d = ctx_.design.controls[ControlIndex(ctx_.design, name)];
      buttons_.push_back(std::make_unique<QtButton>(b, QSize(d.width, d.height)));
      return buttons_.back().get();
    };
    c.lblStatus = label(lblStatus, ctx_.statusLog);
    c.downloadStatus = label(downloadStatus);
    c.speedStatus = label(speedStatus);
    c.fileProgress = label(fileProgress);
    c.totalProgress = label(totalProgress);
    c.file_progress = bar(file_progress);
    c.total_progress = bar(total_progress);
    c.StartBtn = button(StartBtn, "StartBtn");
    c.FullCheckBtn = button(FullCheckBtn, "FullCheckBtn");
    BindShellControls(c);
  }
}

TMainForm::~TMainForm() {
  // The web view, then the worker (asked to stop and waited for), then the
  // rest with the widgets.
  delete browser;
  browser = nullptr;
  worker.reset();
  if (MainFormFG == this) MainFormFG = nullptr;
  if (MainForm == this) MainForm = nullptr;
}

namespace {
template <class T>
T* Bound(const WindowDesign& design, const std::vector<BuiltControl>& controls, const char* name) {
  return static_cast<T*>(controls[ControlIndex(design, name)].widget);
}
}  // namespace

void TMainForm::BindControls() {
  const WindowDesign& d = ctx_.design;
  background = Bound<TImage>(d, controls_, "background");
  file_progress = Bound<TALProgressBar>(d, controls_, "file_progress");
  total_progress = Bound<TALProgressBar>(d, controls_, "total_progress");
  CloseBtn = Bound<TImgBtn>(d, controls_, "CloseBtn");
  MinBtn = Bound<TImgBtn>(d, controls_, "MinBtn");
  ForumBtn = Bound<TImgBtn>(d, controls_, "ForumBtn");
  FbBtn = Bound<TImgBtn>(d, controls_, "FbBtn");
  StartBtn = Bound<TImgBtn>(d, controls_, "StartBtn");
  FullCheckBtn = Bound<TImgBtn>(d, controls_, "FullCheckBtn");
  engBtn = Bound<TImgBtn>(d, controls_, "engBtn");
  secondlangBtn = Bound<TImgBtn>(d, controls_, "secondlangBtn");
  WebsiteBtn = Bound<TImgBtn>(d, controls_, "WebsiteBtn");
  AccountBtn = Bound<TImgBtn>(d, controls_, "AccountBtn");
  DiscordBtn = Bound<TImgBtn>(d, controls_, "DiscordBtn");
  DonateBtn = Bound<TImgBtn>(d, controls_, "DonateBtn");
  downloadStatus = Bound<TLabel>(d, controls_, "downloadStatus");
  lblStatus = Bound<TLabel>(d, controls_, "lblStatus");
  speedStatus = Bound<TLabel>(d, controls_, "speedStatus");
  fileProgress = Bound<TLabel>(d, controls_, "fileProgress");
  totalProgress = Bound<TLabel>(d, controls_, "totalProgress");
  Panel1 = Bound<QWidget>(d, controls_, "Panel1");
}

void TMainForm::ConnectCommands() {
  for (const BuiltControl& c : controls_) {
    if (c.design->onClick.empty() || c.design->cls != "TImgBtn") continue;
    const Command command = *CommandOfHandler(c.design->onClick);  // checked with the design
    connect(static_cast<TImgBtn*>(c.widget), &TImgBtn::clicked, this, [this, command] {
      // A handler's error goes to the exception display, as every event's
      // does; the window stays.
      try {
        RunCommand(command);
      } catch (const LauncherError& e) {
        ctx_.ui->ShowException(U16(e.what()));
      }
    });
  }
}

std::vector<ShapeControl> TMainForm::ShapeControls() const {
  std::vector<ShapeControl> out;
  for (const BuiltControl& c : controls_) {
    ShapeControl s;
    s.name = QString::fromStdString(c.design->name);
    s.rect = c.widget->geometry();
    s.visible = !c.widget->isHidden();
    s.tag = c.design->tag;
    const std::string& cls = c.design->cls;
    if (cls == "TImgBtn") {
      const auto* b = static_cast<const TImgBtn*>(c.widget);
      s.kind = ControlKind::Button;
      s.tag = b->Tag();
      // Only a PNG face can be partly transparent.
      if (b->PictureIsPng()) s.picture = b->Picture();
    } else if (cls == "TALProgressBar") {
      s.kind = ControlKind::Bar;
      s.tag = static_cast<const TALProgressBar*>(c.widget)->Tag();
    } else if (cls == "TLabel") {
      s.kind = ControlKind::Label;
      s.tag = static_cast<const TLabel*>(c.widget)->Tag();
    } else if (cls == "TImage") {
      s.kind = ControlKind::Image;
    } else {
      s.kind = ControlKind::Panel;
    }
    out.push_back(std::move(s));
  }
  return out;
}

void TMainForm::BackgroundSetUp() {
  LoadPack();
  const QImage skin = PackImage(-1);
  resize(skin.size());
  layered_ = PremultiplyMulDiv(skin);
  // Fully transparent pixels are no part of the window: the mouse reaches
  // whatever lies below.
  setMask(OpaqueRegion(skin));
  for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) delete it->widget;
  controls_.clear();
  background = nullptr;
  file_progress = total_progress = nullptr;
  CloseBtn = MinBtn = ForumBtn = FbBtn = StartBtn = FullCheckBtn = engBtn = secondlangBtn = nullptr;
  WebsiteBtn = AccountBtn = DiscordBtn = DonateBtn = nullptr;
  downloadStatus = lblStatus = speedStatus = fileProgress = totalProgress = nullptr;
  Panel1 = nullptr;
  update();
}

void TMainForm::ForegroundShape() {
  LoadPack();
  const QImage skin = PackImage(-1);
  // The window colour is white and white is the colour key: the skin as
  // painted over white, with pure white see-through.
  const QImage keyed = ColourKeyedOverWhite(skin, skin.size());
  background->SetPicture(keyed);
  const std::vector<skin::ShapeControl> controls = ToSkin(ShapeControls());
  const QRect p = Panel1->geometry();
  const skin::PixelMask region = skin::BuildWindowRegion(Rect{p.left(), p.top(), p.width(), p.height()}, controls);
  region_ = ToRegion(region);
  // Keyed pixels also let the mouse through, except where a button or bar
  // paints its own pixels over them.
  setMask(ToRegion(skin::VisibleShape(region, width(), height(), ToRgba(keyed), controls)));
}

void TMainForm::HitMaskSetUp() { hitMask = BuildHitMask(size(), ShapeControls()); }

void TMainForm::paintEvent(QPaintEvent* event) {
  if (layered_.isNull()) return;
  QPainter p(this);
  p.setClipRegion(event->region());
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.drawImage(0, 0, layered_);
}

bool TMainForm::Disabled() const { return !isEnabled() || QApplication::activeModalWidget() != nullptr; }

void TMainForm::mousePressEvent(QMouseEvent* event) {
  dragging_ = false;
  if (event->button() != Qt::LeftButton || Disabled()) return QWidget::mousePressEvent(event);
  if (role() == Role::Background) {
    foregroundDrag = false;
  } else {
    foregroundDrag = IsDragArea(hitMask, event->position().toPoint());
    if (!foregroundDrag) return QWidget::mousePressEvent(event);
  }
  dragging_ = true;
  pressGlobal_ = event->globalPosition().toPoint();
  pressPos_ = pos();
  // The window manager moves the window when it can; where it refuses (no
  // window manager, or one without the move request) we follow the mouse.
  systemMove_ = windowHandle() && windowHandle()->startSystemMove();
  event->accept();
}

void TMainForm::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_ || systemMove_ || !(event->buttons() & Qt::LeftButton) || Disabled())
    return QWidget::mouseMoveEvent(event);
  move(pressPos_ + (event->globalPosition().toPoint() - pressGlobal_));
  event->accept();
}

void TMainForm::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) dragging_ = false;
  QWidget::mouseReleaseEvent(event);
}

void TMainForm::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  WMMove();
}

void TMainForm::WMMove() {
  if (Disabled()) return;
  // A move the background window caused is not passed back.
  if (this == MainFormFG && !foregroundDrag) return;
  TMainForm* other = (this == MainForm && MainFormFG) ? MainFormFG : MainForm;
  if (!other || other == this) return;
  if (other->pos() != pos()) other->move(pos());
}

bool TMainForm::event(QEvent* event) {
  // The worker reports every received chunk and waits for the window's
  // thread each time; painting after every report would keep that thread
  // busy (and the worker waiting) for changes no eye can follow. The
  // controls take their values at once; the screen catches up once a frame.
  if (event->type() == QEvent::UpdateRequest && role() == Role::Foreground) {
    constexpr auto kFrame = std::chrono::milliseconds(16);
    const auto now = std::chrono::steady_clock::now();
    if (now - lastPaint_ < kFrame) {
      if (!repaintPending_) {
        repaintPending_ = true;
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kFrame - (now - lastPaint_));
        QTimer::singleShot(wait + std::chrono::milliseconds(1), this, [this] {
          repaintPending_ = false;
          QCoreApplication::postEvent(this, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
        });
      }
      return true;
    }
    lastPaint_ = now;
  }
  return QWidget::event(event);
}

void TMainForm::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange || this != MainForm || !MainFormFG) return;
  // The foreground window goes and comes back with the background window,
  // also where no window manager does it for transient windows.
  if (isMinimized()) {
    MainFormFG->hide();
  } else if (isVisible() && MainFormFG->isHidden()) {
    MainFormFG->show();
    MainFormFG->raise();
  }
}

void TMainForm::CentreOnScreen() {
  const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
  if (!s) return;
  const QRect area = s->geometry();
  move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
}
