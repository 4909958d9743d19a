/*
 * Checks that the watch reads the power profile once at start and then follows the daemon's
 * PropertiesChanged signals, telling observers only when saving turns on or off. A fake daemon on
 * a private bus answers the first read from its own thread, and the test sends the signals itself.
 */
#include "Platform/Services/PowerSaverWatch.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QThread>

#include "support/FakeMprisPlayer.h"
#include "support/Xvfb.h"

namespace {

using namespace lf;

// The power profile daemon as the bus sees it: one property.
class FakeProfiles : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "net.hadess.PowerProfiles")
    Q_PROPERTY(QString ActiveProfile READ activeProfile)
  public:
    // Stays "power-saver" throughout, since announcing a profile does not touch it. The watch can
    // therefore only turn off by using the value carried in the signal.
    QString profile = "power-saver";
    QString activeProfile() const { return profile; }
};

// Arguments follow the standard signal's order: interface, changed values, then names of
// invalidated properties, here none.
void announce(QDBusConnection& bus, const QString& interface, const QString& profile) {
    QDBusMessage signal = QDBusMessage::createSignal("/net/hadess/PowerProfiles", "org.freedesktop.DBus.Properties",
                                                     "PropertiesChanged");
    signal << interface << QVariantMap{{"ActiveProfile", profile}} << QStringList{};
    ASSERT_TRUE(bus.send(signal));
}

TEST(PowerSaverWatch, FollowsThePowerProfileDaemon) {
    test::PrivateSessionBus bus;
    if (!bus.ready()) GTEST_SKIP() << "no dbus-daemon";
    {
        PowerSaverWatch none({bus.address()});
        EXPECT_FALSE(none.available());
        EXPECT_FALSE(none.isOn());
    }
    {
        QDBusConnection daemon = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "profiles");
        ASSERT_TRUE(daemon.isConnected());
        // The daemon answers from a thread of its own, as another process would while the watch waits for it.
        QThread daemonThread;
        daemonThread.start();
        FakeProfiles profiles;
        profiles.moveToThread(&daemonThread);
        // Declared after the thread and the object, so it is destroyed before them: the thread has
        // finished by then, as destroying a running QThread aborts the program.
        struct Join {
            QThread& t;
            ~Join() {
                t.quit();
                t.wait();
            }
        } join{daemonThread};
        // The object is registered before the name, so whoever sees the name can already read the
        // property.
        ASSERT_TRUE(daemon.registerObject("/net/hadess/PowerProfiles", &profiles, QDBusConnection::ExportAllProperties));
        ASSERT_TRUE(daemon.registerService("net.hadess.PowerProfiles"));

        PowerSaverWatch watch({bus.address()});
        EXPECT_TRUE(watch.available());
        EXPECT_TRUE(watch.isOn());  // read at start
        std::vector<bool> seen;
        auto sub = watch.observe([&](bool on) { seen.push_back(on); });
        announce(daemon, "net.hadess.PowerProfiles", "balanced");
        EXPECT_TRUE(test::spinUntil([&] { return seen.size() == 1; }));
        EXPECT_FALSE(watch.isOn());
        announce(daemon, "some.other.Interface", "power-saver");  // not the daemon's property
        announce(daemon, "net.hadess.PowerProfiles", "performance");  // still not saving: nothing to tell
        announce(daemon, "net.hadess.PowerProfiles", "power-saver");
        EXPECT_TRUE(test::spinUntil([&] { return seen.size() == 2; }));
        // Four announcements give two notices: balanced turns saving off, the last one turns it
        // on, and the two between change nothing.
        EXPECT_EQ(seen, (std::vector<bool>{false, true}));
        EXPECT_TRUE(watch.isOn());
    }
    QDBusConnection::disconnectFromBus("profiles");
}

}  // namespace

#include "PowerSaverWatch_test.moc"
