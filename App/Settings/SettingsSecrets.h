#pragma once
// The settings sections' secret writes. A keyring may wait on the user (an unlock prompt), so each write runs off
// the main thread and its outcome comes back on the main loop, where nothing is written once the view that asked
// has gone.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lf {

class KeychainStore;
class MainLoop;

struct SecretWrite {
    std::string item;
    std::optional<std::string> value;  // none: remove the item
};

struct SettingsSecrets {
    KeychainStore* store = nullptr;
    MainLoop* loop = nullptr;
    // Runs blocking work on another thread.
    std::function<void(std::function<void()>)> runInBackground;

    // The cached value; never waits for the keyring.
    std::optional<std::string> get(const std::string& item) const;
    // Writes in order, then calls `done` on the main loop with the items that were not written, unless `owner` has
    // expired by then.
    void write(std::vector<SecretWrite> writes, std::weak_ptr<void> owner,
               std::function<void(std::vector<std::string> failed)> done) const;
    // "❌ " and the reason, for the status line.
    static std::string failureText(const std::vector<std::string>& failed);
};

}  // namespace lf
