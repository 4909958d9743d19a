/*
 * Supplies the platform's accessibility tree, a single shared object that denies trust and logs
 * once that such trees are unavailable.
 */
#include "Platform/Services/AccessibilityTree.h"

#include <atomic>

#include "Platform/Foundation/AppLog.h"

namespace lf {

namespace {
void logUnavailable() {
    static std::atomic<bool> logged{false};
    // exchange() returns the previous value, so only the first caller logs, even when threads
    // race.
    if (!logged.exchange(true)) appendAppLog("[Accessibility] application accessibility trees unavailable on this platform");
}
}  // namespace

bool UnavailableAccessibilityTree::isTrusted() {
    logUnavailable();
    return false;
}

bool UnavailableAccessibilityTree::requestTrust(bool) {
    logUnavailable();
    return false;
}

AccessibilityTree& AccessibilityTree::system() {
    static UnavailableAccessibilityTree tree;
    return tree;
}

}  // namespace lf
