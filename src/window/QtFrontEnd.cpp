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
}

void QtWindowThread::MessageBox(const std::u16string& text, const std::u16string& caption, MsgIcon icon) {
  RunAndWait([&] {
    if (messageHook) {
      messageHook(text, caption, icon);
      return;
    }
    QMessageBox::Icon qicon = QMessageBox::NoIcon;
    switch (icon) {
      case MsgIcon::Error: qicon = QMessageBox::Critical; break;
      case MsgIcon::Warning: qicon = QMessageBox::Warning; break;
      case MsgIcon::Information: qicon = QMessageBox::Information; break;
      case MsgIcon::None: break;
    }
    // No owner window: the box stands on its own, as the engine's messages do.
    QMessageBox box(qicon, Q(caption), Q(text), QMessageBox::Ok);
    box.exec();
  });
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
