/*
 * Reads secrets through the store and writes them in a batch, on a background runner when one is
 * set. The outcome is posted to the main loop in either case, so the callback does not run inside
 * the write loop.
 */
#include "App/Settings/SettingsSecrets.h"

#include "App/State/KeychainStore.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Foundation/MainLoop.h"

namespace lf {

std::optional<std::string> SettingsSecrets::get(const std::string& item) const {
    return store ? store->get(item) : std::nullopt;
}

void SettingsSecrets::write(std::vector<SecretWrite> writes, std::weak_ptr<void> owner,
                            std::function<void(std::vector<std::string> failed)> done) const {
    KeychainStore* keys = store;
    MainLoop* main = loop ? loop : &MainLoop::shared();
    auto work = [keys, main, writes = std::move(writes), owner = std::move(owner), done = std::move(done)]() mutable {
        std::vector<std::string> failed;
        for (const SecretWrite& w : writes) {
            // One failure does not stop the rest: if the second of three writes fails, the first
            // and third are still tried and only the second is reported. A null store fails them
            // all.
            bool ok = keys && (w.value ? keys->set(w.item, *w.value) : keys->remove(w.item));
            if (!ok) failed.push_back(w.item);
        }
        main->post([owner = std::move(owner), done = std::move(done), failed = std::move(failed)]() mutable {
            // Checked on the main loop, just before the call. An empty owner counts as expired, so
            // a caller that wants the answer must pass a live one.
            if (owner.expired() || !done) return;
            done(std::move(failed));
        });
    };
    if (runInBackground)
        runInBackground(std::move(work));
    else
        work();
}

std::string SettingsSecrets::failureText(const std::vector<std::string>& failed) {
    return KeychainStore::failureText(failed);
}

}  // namespace lf
