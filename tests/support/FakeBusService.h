#pragma once
// A private session bus with one of the test's desktop services on it (a Python script in tests/support): the
// desktop portal (fake_portal.py), whose control interface tells what the desktop was asked and presses and releases
// its shortcuts, or KWin's scripting interface (fake_kwin.py). The script prints "ready" once its name is owned.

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

class FakeBusService {
  public:
    struct Control {
        QString service, path, interface;
    };

    // `arguments`: the script's own.
    FakeBusService(const std::string& script, std::vector<std::string> arguments, Control control)
        : target_(std::move(control)) {
        address_ = "unix:path=" + (dir_.path() / "bus").string();
        bus_ = spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_}, "/dev/null");
        if (bus_ <= 0 || !waitUntil([&] { return std::filesystem::exists(dir_.path() / "bus"); }, 10)) return;
        std::vector<std::string> args = {"/usr/bin/python3", (sourceDir() / "tests/support" / script).string()};
        args.insert(args.end(), arguments.begin(), arguments.end());
        const auto out = dir_.path() / "service.out";
        service_ = spawn(args, out.string());
        ready_ = service_ > 0 && waitUntil(
                                    [&] {
                                        std::ifstream in(out);
                                        std::string line;
                                        return std::getline(in, line) && line == "ready";
                                    },
                                    10);
        name_ = "fake-service-control-" + std::to_string(++count_);
    }
    ~FakeBusService() {
        if (!name_.empty()) QDBusConnection::disconnectFromBus(QString::fromStdString(name_));
        for (pid_t pid : {service_, bus_}) stopSpawned(pid);
    }
    FakeBusService(const FakeBusService&) = delete;
    FakeBusService& operator=(const FakeBusService&) = delete;

    bool ready() const { return ready_; }
    const std::string& address() const { return address_; }
    std::string output() const {
        std::ifstream in(dir_.path() / "service.out");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // A call of the control interface; its reply's arguments.
    QList<QVariant> control(const QString& method, const QList<QVariant>& args = {}) {
        QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(address_), QString::fromStdString(name_));
        QDBusMessage call = QDBusMessage::createMethodCall(target_.service, target_.path, target_.interface, method);
        call.setArguments(args);
        return bus.call(call, QDBus::Block, 5000).arguments();
    }

  private:
    pid_t spawn(const std::vector<std::string>& args, const std::string& output) const {
        return spawnLogged(args, {"PATH=/usr/bin:/bin", "HOME=" + dir_.path().string(), "DBUS_SESSION_BUS_ADDRESS=" + address_},
                           output);
    }

    static inline int count_ = 0;
    Control target_;
    TempDir dir_;
    std::string address_;
    std::string name_;
    pid_t bus_ = -1, service_ = -1;
    bool ready_ = false;
};

class FakePortal : public FakeBusService {
  public:
    // `arguments`: the fake's own ("--serve", "Screenshot", ...); none serves nothing (a desktop without portals).
    explicit FakePortal(std::vector<std::string> arguments)
        : FakeBusService("fake_portal.py", std::move(arguments),
                         {"org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                          "org.ledgefinch.test.PortalControl"}) {}
};

}  // namespace lf::test
