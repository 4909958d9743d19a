#pragma once
// The GOWA gateway program run by the app: at most one child, bound to 127.0.0.1 with the stored credential and its
// own web page switched off, restarted when its settings change, and ended when the client stops or the app quits.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "App/State/Installed.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/Process.h"

namespace lf {

class Defaults;
class KeychainStore;

struct WhatsAppGOWAProcessEnvironment {
    Defaults* defaults = nullptr;
    KeychainStore* keychain = nullptr;
    MainLoop* loop = nullptr;
    // The working folder, Application Support's "Vimbel/GOWA" when empty.
    std::filesystem::path folder;
};

class WhatsAppGOWAProcess {
  public:
    explicit WhatsAppGOWAProcess(WhatsAppGOWAProcessEnvironment env);
    ~WhatsAppGOWAProcess();

    static WhatsAppGOWAProcess& shared();
    static Installed<WhatsAppGOWAProcess>& installed();
    static std::filesystem::path defaultFolder();

    // Brings the child in line with the settings; true when a child with them runs or was just started.
    bool sync();
    // Ends the child: SIGTERM, up to 1 s for it to go, then SIGKILL.
    void stopNow();
    bool isRunning() const;
    pid_t pid() const;
    // Names the running child, for the next launch should this one die without stopping it.
    std::filesystem::path pidFile() const;

  private:
    std::filesystem::path folder() const;

    WhatsAppGOWAProcessEnvironment env_;
    std::unique_ptr<Process> process_;
    double lastStart_ = -1e18;  // monotonic seconds
    std::optional<std::string> launchedWith_;
    bool checkedLeftover_ = false;
};

}  // namespace lf
