/*
 * Starts a dbus-daemon on a socket in a temporary directory, then the Python portal service on
 * that bus, and counts as ready once the service's output file begins with the line "ready". Tests
 * hand the address to the code under test and steer the service through blocking calls on a
 * connection of their own. Destruction goes the other way: the connection is dropped, then the
 * service is stopped, then the bus.
 */
#pragma once
// A private session bus with the test's desktop portal service (support/fake_portal.py) on it, for the portal
// clients: what the desktop is asked, and its shortcuts pressed and released, go through the control interface.

#include <QDBusConnection>
#include <QDBusMessage>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/SpawnLogged.h"
#include "support/TempHome.h"

namespace lf::test {

class FakePortal {
  public:
    // `arguments`: the fake's own ("--serve", "Screenshot", ...); none serves nothing (a desktop without portals).
    explicit FakePortal(std::vector<std::string> arguments) {
        address_ = "unix:path=" + (dir_.path() / "bus").string();
        bus_ = spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_}, "/dev/null");
        // The service can connect only once the daemon's socket exists. On failure `ready_` stays
        // false and `name_` empty, so the destructor has no connection to drop.
        if (bus_ <= 0 || !waitUntil([&] { return std::filesystem::exists(dir_.path() / "bus"); }, 10)) return;
        std::vector<std::string> args = {"/usr/bin/python3", (sourceDir() / "tests/support/fake_portal.py").string()};
        args.insert(args.end(), arguments.begin(), arguments.end());
        const auto out = dir_.path() / "portal.out";
        portal_ = spawn(args, out.string());
        ready_ = portal_ > 0 && waitUntil(
                                    [&] {
                                        // The file is opened afresh on each poll. A half-written
                                        // first line such as "rea" doesn't match and is simply
                                        // read again next time.
                                        std::ifstream in(out);
                                        std::string line;
                                        return std::getline(in, line) && line == "ready";
                                    },
                                    10);
        // Qt keeps connections by name for the whole process. A number per object (1, 2, ...)
        // stops a later bus from being handed the connection of an earlier one.
        name_ = "fake-portal-control-" + std::to_string(++count_);
    }
    ~FakePortal() {
        if (!name_.empty()) QDBusConnection::disconnectFromBus(QString::fromStdString(name_));
        for (pid_t pid : {portal_, bus_}) stopSpawned(pid);
    }
    FakePortal(const FakePortal&) = delete;
    FakePortal& operator=(const FakePortal&) = delete;

    bool ready() const { return ready_; }
    const std::string& address() const { return address_; }
    std::string output() const {
        std::ifstream in(dir_.path() / "portal.out");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // A call of the control interface; its reply's arguments.
    QList<QVariant> control(const QString& method, const QList<QVariant>& args = {}) {
        // The first call opens the connection; later ones get the same one back by its name, so
        // all control calls of an object share it.
        QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(address_), QString::fromStdString(name_));
        QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                                           "org.ledgefinch.test.PortalControl", method);
        call.setArguments(args);
        // Blocks the calling thread for up to 5000 ms while waiting for the reply.
        return bus.call(call, QDBus::Block, 5000).arguments();
    }

  private:
    pid_t spawn(const std::vector<std::string>& args, const std::string& output) const {
        // The home is the temporary directory and the bus address the private one, so the service
        // is pointed at neither the user's files nor the desktop's bus.
        return spawnLogged(args, {"PATH=/usr/bin:/bin", "HOME=" + dir_.path().string(), "DBUS_SESSION_BUS_ADDRESS=" + address_},
                           output);
    }

    static inline int count_ = 0;
    TempDir dir_;
    std::string address_;
    std::string name_;
    pid_t bus_ = -1, portal_ = -1;
    bool ready_ = false;
};

}  // namespace lf::test
