#pragma once
// Other applications' accessibility trees: whether this app may read them, an application's root element, and an
// element's attributes. Elements are opaque handles that only the tree that gave them understands. Main thread.
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lf {

using AccessibilityElement = std::shared_ptr<const void>;

class AccessibilityTree {
  public:
    virtual ~AccessibilityTree() = default;

    // Whether this platform can read other applications' trees at all.
    virtual bool available() const = 0;
    // Whether the user let this app read them.
    virtual bool isTrusted() = 0;
    // Asks for that permission (with the system's own prompt when `prompt`), and gives the answer.
    virtual bool requestTrust(bool prompt) = 0;

    // The root element of the application with this process id.
    virtual AccessibilityElement application(pid_t pid) = 0;
    // Sets a Boolean attribute; false when the element refused it.
    virtual bool setBool(const AccessibilityElement& element, const std::string& attribute, bool value) = 0;
    // An attribute holding elements ("AXWindows", "AXChildren"): empty when it is missing, fails or holds
    // something else.
    virtual std::vector<AccessibilityElement> elements(const AccessibilityElement& element,
                                                       const std::string& attribute) = 0;
    // An attribute holding text ("AXRole", "AXTitle"): none when it is missing, fails or holds something else.
    virtual std::optional<std::string> string(const AccessibilityElement& element, const std::string& attribute) = 0;

    // The desktop's own. On Linux it is unavailable: the applications whose trees the app reads do not run there.
    static AccessibilityTree& system();
};

// The tree of a platform without one: nothing is trusted and every read comes back empty. The first question logs
// "[Accessibility] application accessibility trees unavailable on this platform".
class UnavailableAccessibilityTree final : public AccessibilityTree {
  public:
    bool available() const override { return false; }
    bool isTrusted() override;
    bool requestTrust(bool prompt) override;
    AccessibilityElement application(pid_t) override { return nullptr; }
    bool setBool(const AccessibilityElement&, const std::string&, bool) override { return false; }
    std::vector<AccessibilityElement> elements(const AccessibilityElement&, const std::string&) override { return {}; }
    std::optional<std::string> string(const AccessibilityElement&, const std::string&) override { return std::nullopt; }
};

}  // namespace lf
