// Taskbar progress as docks read it: the launcher-entry Update signal on a
// private session bus.
#include <QDBusConnection>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QVariantMap>

#include <gtest/gtest.h>

#include "../integration/ClientFixture.h"
#include "QtTestEnv.h"
#include "XvfbFixture.h"
#include "window/Taskbar.h"

namespace {

// Registered during static initialisation, so the environment exists before main runs the tests;
// googletest takes ownership of the pointer.
const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

class Listener : public QObject {
  Q_OBJECT
 public slots:
  // Runs only while the event loop is pumped; signals are kept in arrival order, which the checks
  // by index rely on.
  void update(const QDBusMessage& m) { signals_.push_back(m); }

 public:
  std::vector<QDBusMessage> signals_;
};

TEST(Taskbar, ProgressAndItsEndReachTheBus) {
  fixture::TempDir dir;
  xvfb::Process daemon({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, {}, dir.path(),
                       (dir / "address").string());
  // The newline shows the daemon has written its whole address; a shorter read could yield half of
  // one.
  ASSERT_TRUE(xvfb::WaitFor([&] { return fixture::ReadFile(dir / "address").find('\n') != std::string::npos; }));
  std::string address = fixture::ReadFile(dir / "address");
  address.resize(address.find('\n'));
  {
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(address), "launcher");
    QDBusConnection dock = QDBusConnection::connectToBus(QString::fromStdString(address), "dock");
    ASSERT_TRUE(bus.isConnected() && dock.isConnected());
    Listener listener;
    // The empty service name accepts the signal from any sender, as the launcher's unique bus name
    // isn't known here.
    ASSERT_TRUE(dock.connect(QString(), DBusTaskbar::kPath, DBusTaskbar::kInterface, "Update", &listener,
                             SLOT(update(QDBusMessage))));

    auto taskbar = DBusTaskbar::Create(bus, "application://korvale.desktop");
    ASSERT_TRUE(taskbar);
    taskbar->SetProgressValue(25, 100);
    taskbar->SetProgressValue(250, 1000);  // the same to a dock: not sent again
    // 5000000000 doesn't fit in 32 bits, so a narrowed value would not give the expected 0.5.
    taskbar->SetProgressValue(5000000000LL, 10000000000LL);  // 64-bit totals
    taskbar->SetProgressState(TaskbarState::NoProgress);
    ASSERT_TRUE(PumpUntil([&] { return listener.signals_.size() >= 3; }, std::chrono::seconds(10)));
    // Pumps for the full 100 ms, so that an unwanted fourth signal would arrive before the count
    // is checked.
    PumpUntil([] { return false; }, std::chrono::milliseconds(100));
    ASSERT_EQ(listener.signals_.size(), 3u);
    struct Want {
      double progress;
      bool visible;
    } want[] = {{0.25, true}, {0.5, true}, {0.0, false}};
    for (size_t i = 0; i < 3; ++i) {
      const QList<QVariant> args = listener.signals_[i].arguments();
      ASSERT_EQ(args.size(), 2);
      EXPECT_EQ(args[0].toString(), "application://korvale.desktop");
      // The nested map arrives still marshalled inside the variant, so it needs qdbus_cast rather
      // than toMap.
      const QVariantMap props = qdbus_cast<QVariantMap>(args[1]);
      EXPECT_DOUBLE_EQ(props.value("progress").toDouble(), want[i].progress) << i;
      EXPECT_EQ(props.value("progress-visible").toBool(), want[i].visible) << i;
    }
  }
  // The scope above has already dropped its handles, so removing the names lets the connections
  // close while the daemon still runs.
  QDBusConnection::disconnectFromBus("launcher");
  QDBusConnection::disconnectFromBus("dock");

  // No bus, no taskbar progress.
  EXPECT_EQ(DBusTaskbar::Create(QDBusConnection::connectToBus("unix:path=/nonexistent", "none"), "x"), nullptr);
  QDBusConnection::disconnectFromBus("none");
}

}  // namespace

#include "TaskbarTest.moc"
