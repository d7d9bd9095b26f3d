#pragma once
// Taskbar progress through the desktop's launcher-entry signal
// (com.canonical.Unity.LauncherEntry.Update), which docks and task managers
// read to draw progress on the application's button.
#include <QDBusConnection>
#include <QString>

#include <memory>

#include "platform/FrontEnd.h"

class DBusTaskbar : public ITaskbar {
 public:
  // Null when the connection is not up (no session bus: no taskbar progress).
  // appUri names the application entry, e.g. "application://launcher.desktop".
  static std::unique_ptr<DBusTaskbar> Create(const QDBusConnection& bus, const QString& appUri);

  void SetProgressValue(uint64_t completed, uint64_t total) override;
  void SetProgressState(TaskbarState state) override;

  static constexpr char kPath[] = "/com/canonical/unity/launcherentry/korvale";
  static constexpr char kInterface[] = "com.canonical.Unity.LauncherEntry";

 private:
  DBusTaskbar(const QDBusConnection& bus, const QString& appUri) : bus_(bus), appUri_(appUri) {}
  void Send(bool visible, double progress);

  QDBusConnection bus_;
  QString appUri_;
  bool visible_ = false;
  int permille_ = -1;  // last progress sent, in thousandths
};
