#include "window/Taskbar.h"

#include <QDBusMessage>
#include <QVariantMap>

std::unique_ptr<DBusTaskbar> DBusTaskbar::Create(const QDBusConnection& bus, const QString& appUri) {
  if (!bus.isConnected()) return nullptr;
  return std::unique_ptr<DBusTaskbar>(new DBusTaskbar(bus, appUri));
}

void DBusTaskbar::SetProgressValue(uint64_t completed, uint64_t total) {
  // A value shown switches the progress on, as the taskbar's own does.
  double progress = total ? static_cast<double>(completed) / static_cast<double>(total) : 0.0;
  if (progress > 1.0) progress = 1.0;
  // Every received chunk moves the total bar; a dock draws no finer than
  // this, so only a visible change goes out on the bus.
  const int permille = static_cast<int>(progress * 1000.0);
  if (visible_ && permille == permille_) return;
  permille_ = permille;
  Send(true, progress);
}

void DBusTaskbar::SetProgressState(TaskbarState state) {
  const bool visible = state != TaskbarState::NoProgress;
  if (!visible) permille_ = -1;
  Send(visible, permille_ < 0 ? 0.0 : permille_ / 1000.0);
}

void DBusTaskbar::Send(bool visible, double progress) {
  visible_ = visible;
  QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                                                   QStringLiteral("Update"));
  QVariantMap properties;
  properties.insert(QStringLiteral("progress"), progress);
  properties.insert(QStringLiteral("progress-visible"), visible);
  signal << appUri_ << properties;
  bus_.send(signal);
}
