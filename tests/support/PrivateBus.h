#pragma once
// A session bus of a test's own (dbus-daemon forked in the background), stopped with the object. The address is
// empty when no dbus-daemon could start.
#include <signal.h>

#include <cstdio>
#include <string>

namespace lf::test {

struct PrivateBus {
    std::string address;
    pid_t pid = 0;
    PrivateBus() {
        FILE* out = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
        if (!out) return;
        char line[512] = {};
        std::string pidText;
        if (fgets(line, sizeof line, out)) address = line;
        if (fgets(line, sizeof line, out)) pidText = line;
        pclose(out);
        if (address.empty()) return;
        address.erase(address.find_last_not_of('\n') + 1);
        pid = pid_t(std::stol(pidText));
    }
    ~PrivateBus() {
        if (pid > 0) kill(pid, SIGTERM);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
};

}  // namespace lf::test
