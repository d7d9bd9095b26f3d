#include "window/QtFrontEnd.h"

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

struct QtWindowThread::Pending {
  std::function<void()> call;
  std::exception_ptr error;
  bool done = false;
};

QtWindowThread::QtWindowThread() : invoker_(std::make_unique<QObject>()) {}

QtWindowThread::~QtWindowThread() { Shutdown(); }

bool QtWindowThread::OnWindowThread() const { return QThread::currentThread() == invoker_->thread(); }

void QtWindowThread::Run(const std::shared_ptr<Pending>& pending) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
  }
  try {
    pending->call();
  } catch (...) {
    pending->error = std::current_exception();
  }
  {
    std::lock_guard lock(mutex_);
    pending->done = true;
  }
  done_.notify_all();
}

void QtWindowThread::RunAndWait(const std::function<void()>& call) {
  if (OnWindowThread()) {
    call();
    return;
  }
  auto pending = std::make_shared<Pending>();
  pending->call = call;
  std::unique_lock lock(mutex_);
  if (closed_) return;
  // Posted under the lock, so Shutdown either sees this call queued (and
  // releases us) or we see it closed.
  QMetaObject::invokeMethod(invoker_.get(), [this, pending] { Run(pending); }, Qt::QueuedConnection);
  done_.wait(lock, [&] { return pending->done || closed_; });
  if (pending->error) std::rethrow_exception(pending->error);
}

void QtWindowThread::Post(std::function<void()> call) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  QMetaObject::invokeMethod(
      invoker_.get(),
      [this, call = std::move(call)] {
        {
          std::lock_guard inner(mutex_);
          if (closed_) return;
        }
        call();
      },
      Qt::QueuedConnection);
}

void QtWindowThread::Shutdown() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  done_.notify_all();
  // Boxes still open go with the windows; their callers are released above.
  if (!OnWindowThread()) return;
  for (const QPointer<QMessageBox>& box : boxes_) delete box.data();
  boxes_.clear();
}

std::vector<QMessageBox*> QtWindowThread::OpenBoxes() const {
  std::vector<QMessageBox*> open;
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
    QMessageBox box(QtIcon(icon), Q(caption), Q(text), QMessageBox::Ok);
    box.exec();
    return;
  }
  // A worker's or checker's box belongs to no window and blocks only its
  // caller: shown without modality and without a nested event loop, so the
  // windows keep answering, and each box releases its own caller whatever
  // order the boxes are dismissed in.
  auto pending = std::make_shared<Pending>();
  std::unique_lock lock(mutex_);
  if (closed_) return;
  QMetaObject::invokeMethod(
      invoker_.get(),
      [this, pending, text, caption, icon] {
        {
          std::lock_guard inner(mutex_);
          if (closed_) return;
        }
        if (messageHook) {
          try {
            messageHook(text, caption, icon);
          } catch (...) {
            pending->error = std::current_exception();
          }
          Release(pending);
          return;
        }
        auto* box = new QMessageBox(QtIcon(icon), Q(caption), Q(text), QMessageBox::Ok);
        box->setWindowModality(Qt::NonModal);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // An open box does not keep the application alive once the
        // launcher's window has closed.
        box->setAttribute(Qt::WA_QuitOnClose, false);
        QObject::connect(box, &QDialog::finished, box, [this, pending] { Release(pending); });
        std::erase_if(boxes_, [](const QPointer<QMessageBox>& b) { return b.isNull(); });
        boxes_.emplace_back(box);
        box->show();
      },
      Qt::QueuedConnection);
  done_.wait(lock, [&] { return pending->done || closed_; });
  if (pending->error) std::rethrow_exception(pending->error);
}

void QtWindowThread::Release(const std::shared_ptr<Pending>& pending) {
  {
    std::lock_guard lock(mutex_);
    pending->done = true;
  }
  done_.notify_all();
}

void QtWindowThread::ShowException(const std::u16string& message) {
  MessageBox(message, kApplicationTitle, MsgIcon::Error);
}

void QtWindowThread::ExitProcess(int code) {
  if (exitHook) {
    exitHook(code);
    return;
  }
  ExitProcessNow(code);
}

void QtWindowThread::Terminate() {
  QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}
