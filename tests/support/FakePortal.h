#pragma once
// A private session bus with the test's desktop portal service (support/fake_portal.py) on it, for the portal
// clients: what the desktop is asked, and its shortcuts pressed and released, go through the control interface.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/TempHome.h"

namespace lf::test {

class FakePortal {
  public:
    // `arguments`: the fake's own ("--serve", "Screenshot", ...); none serves nothing (a desktop without portals).
    explicit FakePortal(std::vector<std::string> arguments) {
        address_ = "unix:path=" + (dir_.path() / "bus").string();
        bus_ = spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_}, "/dev/null");
        if (bus_ <= 0 || !waitFor([&] { return std::filesystem::exists(dir_.path() / "bus"); })) return;
        std::vector<std::string> args = {"/usr/bin/python3", (sourceDir() / "tests/support/fake_portal.py").string()};
        args.insert(args.end(), arguments.begin(), arguments.end());
        const auto out = dir_.path() / "portal.out";
        portal_ = spawn(args, out.string());
        ready_ = portal_ > 0 && waitFor([&] {
                     std::ifstream in(out);
                     std::string line;
                     return std::getline(in, line) && line == "ready";
                 });
        name_ = "fake-portal-control-" + std::to_string(++count_);
    }
    ~FakePortal() {
        if (!name_.empty()) QDBusConnection::disconnectFromBus(QString::fromStdString(name_));
        for (pid_t pid : {portal_, bus_})
            if (pid > 0) {
                ::kill(pid, SIGTERM);
                ::waitpid(pid, nullptr, 0);
            }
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
        QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(address_), QString::fromStdString(name_));
        QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                                           "org.ledgefinch.test.PortalControl", method);
        call.setArguments(args);
        return bus.call(call, QDBus::Block, 5000).arguments();
    }

  private:
    static bool waitFor(const std::function<bool()>& done) {
        for (int i = 0; i < 1000; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    pid_t spawn(const std::vector<std::string>& args, const std::string& output) const {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + dir_.path().string(),
                                        "DBUS_SESSION_BUS_ADDRESS=" + address_};
        std::vector<char*> envp, argv;
        for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = -1;
        if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    static inline int count_ = 0;
    TempDir dir_;
    std::string address_;
    std::string name_;
    pid_t bus_ = -1, portal_ = -1;
    bool ready_ = false;
};

}  // namespace lf::test
