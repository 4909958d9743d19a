#pragma once
// Other applications by bundle identifier, for the controllers that script them: whether one runs or is
// installed, bringing it forward or opening it, its launches and quits, and the notifications it broadcasts to
// every process (a player's "playerInfo"). The desktop's presence answers through the workspace; the scripted
// applications do not exist here, so they are never running or installed, and none broadcasts anything.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "Platform/Foundation/Published.h"

namespace lf {

// The user info of a broadcast notification: texts and numbers by key.
using BroadcastValue = std::variant<std::string, double>;
using BroadcastInfo = std::map<std::string, BroadcastValue>;

class ApplicationPresence {
  public:
    virtual ~ApplicationPresence() = default;

    virtual bool isRunning(const std::string& bundleId) = 0;
    // Where the application is installed, if anywhere.
    virtual std::optional<std::filesystem::path> applicationURL(const std::string& bundleId) = 0;
    // Brings the running application forward; false when none runs.
    virtual bool activate(const std::string& bundleId, bool ignoringOtherApps) = 0;
    // Launches the application at that location; nothing is awaited.
    virtual void openApplication(const std::filesystem::path& url) = 0;
    // Hands a URL to the user's default handler; false when it could not be handed over.
    virtual bool openURL(const std::string& url) = 0;
    // Launches (true) and quits (false) of applications by bundle identifier, on the main thread.
    [[nodiscard]] virtual Subscription observeLaunches(std::function<void(const std::string&, bool launched)> fn) = 0;
    // A notification other applications broadcast, with its user info, on the main thread.
    [[nodiscard]] virtual Subscription observeBroadcast(const std::string& name,
                                                        std::function<void(const BroadcastInfo&)> fn) = 0;

    // The process's presence: the desktop's, unless a test installed its own.
    static ApplicationPresence& shared();
    static void setShared(ApplicationPresence* presence);  // nullptr restores the desktop's
};

// Reads from a notification's user info: the text or the number under a key, none when absent or of another kind.
std::optional<std::string> broadcastText(const BroadcastInfo& info, const std::string& key);
std::optional<double> broadcastNumber(const BroadcastInfo& info, const std::string& key);

}  // namespace lf
