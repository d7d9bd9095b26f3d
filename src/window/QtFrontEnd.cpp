/*
 * Adapts the window's controls to the toolkit-free interfaces and carries calls from other threads
 * to the window's thread. The label, bar and button adapters hold their control through a
 * QPointer, so once the control is destroyed setters do nothing and getters return a neutral
 * value. QtWindowThread posts work as queued events to an object living on the window's thread,
 * while WindowCalls handles waiting and release. A message box either runs modally on the window's
 * thread or, for another thread, is shown there without blocking it until its closing releases the
 * caller.
 */
#include "window/QtFrontEnd.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QMessageBox>
#include <QThread>

#include <fstream>

#include "controls/ALProgressBar.h"
#include "controls/ImgBtn.h"
#include "platform/Process.h"
#include "platform/Utf.h"
#include "window/Label.h"

namespace {
QString Q(const std::u16string& s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }
std::u16string U(const QString& s) { return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<size_t>(s.size())); }
}  // namespace

QtLabel::QtLabel(TLabel* label, std::string statusLog) : label_(label), statusLog_(std::move(statusLog)) {}

void QtLabel::SetCaption(const std::u16string& text) {
  if (!label_) return;
  label_->SetCaption(Q(text));
  // The log is opened for append and closed again for each caption, so a reader sees a line as
  // soon as it is set.
  if (!statusLog_.empty()) {
    std::ofstream log(statusLog_, std::ios::app);
    log << Utf16ToUtf8(text) << '\n';
  }
}

std::u16string QtLabel::Caption() const { return label_ ? U(label_->Caption()) : std::u16string(); }

void QtLabel::SetVisible(bool visible) {
  if (label_) label_->setVisible(visible);
}

int QtLabel::Tag() const { return label_ ? label_->Tag() : 0; }

void QtLabel::SetTag(int tag) {
  if (label_) label_->SetTag(tag);
}

void QtProgressBar::SetPosition(int64_t position) {
  if (bar_) bar_->SetPosition(position);
}
void QtProgressBar::SetMax(int64_t max) {
  if (bar_) bar_->SetMax(max);
}
int64_t QtProgressBar::Position() const { return bar_ ? bar_->Position() : 0; }
int64_t QtProgressBar::Max() const { return bar_ ? bar_->Max() : 0; }

void QtButton::SetEnabled(bool enabled) {
  if (button_) button_->SetEnabled(enabled);
}
bool QtButton::Enabled() const { return button_ && button_->Enabled(); }

namespace {
QByteArray Bytes(const std::vector<uint8_t>& data) {
  return QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
}
}  // namespace

void QtButton::SetStatePng(skin::ButtonState state, const std::vector<uint8_t>& png) {
  if (!button_) return;
  switch (state) {
    case skin::ButtonState::Disabled: return button_->SetDisPictPng(Bytes(png));
    case skin::ButtonState::Down: return button_->SetDownPictPng(Bytes(png));
    case skin::ButtonState::Over: return button_->SetOverPictPng(Bytes(png));
    case skin::ButtonState::Up: return button_->SetUpPictPng(Bytes(png));
  }
}

void QtButton::ShowPng(const std::vector<uint8_t>& png, bool firstFrame) {
  if (button_) button_->SetPicturePng(firstFrame ? FirstFrame(Bytes(png), designSize_) : Bytes(png));
}

// Without a button the picture counts as a single frame.
uint32_t QtButton::FramesCount() const { return button_ ? button_->FramesCount() : 1; }

QByteArray FirstFrame(const QByteArray& png, const QSize& size) {
  const QImage strip = QImage::fromData(png, "PNG");
  QByteArray first;
  QBuffer buffer(&first);
  buffer.open(QIODevice::WriteOnly);
  // With a 400x30 strip and a 100x30 design size this keeps the leftmost 100x30 pixels. Where the
  // size exceeds the image, copy() fills the rest with transparent pixels.
  strip.copy(0, 0, size.width(), size.height()).convertToFormat(QImage::Format_ARGB32).save(&buffer, "PNG");
  return first;
}

// Must be constructed on the window's thread: the invoker belongs to the constructing thread, and
// queued calls run there once its event loop turns.
QtWindowThread::QtWindowThread()
    : invoker_(std::make_unique<QObject>()),
      calls_(
          [this](std::function<void()> call) {
            return QMetaObject::invokeMethod(invoker_.get(), std::move(call), Qt::QueuedConnection);
          },
          [this] { return OnWindowThread(); }) {}

QtWindowThread::~QtWindowThread() { Shutdown(); }

bool QtWindowThread::OnWindowThread() const { return QThread::currentThread() == invoker_->thread(); }

void QtWindowThread::Shutdown() {
  // Comes before the thread check, so waiting callers are released even when the shutdown is asked
  // for from another thread; the widgets below may be touched only on their own.
  calls_.Shutdown();
  // Boxes still open go with the windows; their callers are released above.
  if (!OnWindowThread()) return;
  // Boxes that already deleted themselves read as null here, and deleting null is harmless.
  for (const QPointer<QMessageBox>& box : boxes_) delete box.data();
  boxes_.clear();
}

std::vector<QMessageBox*> QtWindowThread::OpenBoxes() const {
  std::vector<QMessageBox*> open;
  // A closed box may linger until its deferred deletion runs, so a live pointer alone does not
  // mean the box is open.
  for (const QPointer<QMessageBox>& box : boxes_)
    if (box && box->isVisible()) open.push_back(box.data());
  return open;
}

namespace {

QMessageBox::Icon QtIcon(MsgIcon icon) {
  switch (icon) {
    case MsgIcon::Error: return QMessageBox::Critical;
    case MsgIcon::Warning: return QMessageBox::Warning;
    case MsgIcon::Information: return QMessageBox::Information;
    case MsgIcon::None: break;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

void QtWindowThread::MessageBox(const std::u16string& text, const std::u16string& caption, MsgIcon icon) {
  if (OnWindowThread()) {
    // The window's own thread has nothing else to do until the player
    // answers: an application-modal box, as the platform shows one for the
    // thread that owns the windows.
    if (messageHook) return messageHook(text, caption, icon);
    // exec() returns only after the answer, so the box can live on the stack.
    QMessageBox box(QtIcon(icon), Q(caption), Q(text), QMessageBox::Ok);
    box.exec();
    return;
  }
  // A worker's or checker's box belongs to no window and blocks only its
  // caller: shown without modality and without a nested event loop, so the
  // windows keep answering, and each box releases its own caller whatever
  // order the boxes are dismissed in.
  calls_.RunUntilReleased([this, text, caption, icon](std::function<void()> release) {
    if (messageHook) {
      messageHook(text, caption, icon);
      return release();
    }
    // show() returns at once, so the box must outlive this call; it is allocated on the heap and
    // deletes itself on close.
    auto* box = new QMessageBox(QtIcon(icon), Q(caption), Q(text), QMessageBox::Ok);
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // An open box does not keep the application alive once the launcher's
    // window has closed.
    box->setAttribute(Qt::WA_QuitOnClose, false);
    // finished is emitted however the dialog is dismissed, by button, Escape or the window's close
    // control, so each of these releases the waiting caller.
    QObject::connect(box, &QDialog::finished, box, std::move(release));
    // Drops entries of boxes already deleted, so the list does not grow with each message.
    std::erase_if(boxes_, [](const QPointer<QMessageBox>& b) { return b.isNull(); });
    boxes_.emplace_back(box);
    box->show();
  });
}

void QtWindowThread::ShowException(const std::u16string& message) {
  MessageBox(message, applicationTitle, MsgIcon::Error);
}

void QtWindowThread::ExitProcess(int code) {
  if (exitHook) {
    exitHook(code);
    return;
  }
  ExitProcessNow(code);
}

void QtWindowThread::Terminate() {
  // Queued, so any thread may call this and the quit happens later, from the application's event
  // loop.
  QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}
