/*
 * Reduces backend statuses to plain results in Keychain and puts a memory cache in front of it in
 * KeychainStore. A writer holds writeLock_ for its whole run, backend call included, and lock_
 * only around cache access. Readers take lock_ alone, so a slow backend delays other writers but
 * not them. Code that needs both mutexes must take writeLock_ first, or it could deadlock with
 * set() and remove().
 */
#include "App/State/KeychainStore.h"

#include <utility>

#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Localization.h"

namespace lf {

Keychain::Keychain(std::shared_ptr<SecretBackend> backend) : backend_(std::move(backend)) {}

std::optional<std::string> Keychain::load(const std::string& key) const {
    SecretLoadResult result = backend_->load(key);
    if (result.status != SecretStatus::success) return std::nullopt;
    return std::move(result.value);
}

bool Keychain::save(const std::string& key, const std::string& value) const {
    return backend_->save(key, value) == SecretStatus::success;
}

// Any status other than failure counts as deleted, unlike load() and save(), which accept success
// alone.
bool Keychain::deleteItem(const std::string& key) const {
    return backend_->remove(key) != SecretStatus::failure;
}

Installed<KeychainStore>& KeychainStore::installed() {
    static Installed<KeychainStore> slot("KeychainStore");
    return slot;
}

KeychainStore& KeychainStore::shared() {
    return installed().get();
}

// No lock is needed because no other thread can have the object before construction ends. A name
// that does not load gets no cache entry.
KeychainStore::KeychainStore(std::shared_ptr<SecretBackend> backend) : keychain_(std::move(backend)) {
    for (std::string_view name : allKeys) {
        const std::string key(name);
        if (auto value = keychain_.load(key)) cache_.emplace(key, std::move(*value));
    }
}

std::optional<std::string> KeychainStore::get(const std::string& key) const {
    std::lock_guard lock(lock_);
    auto it = cache_.find(key);
    if (it == cache_.end()) return std::nullopt;
    return it->second;
}

bool KeychainStore::set(const std::string& key, const std::string& value) {
    std::lock_guard write(writeLock_);
    if (!keychain_.save(key, value)) {
        appendAppLog("[Keychain] could not save " + key);
        return false;
    }
    std::lock_guard lock(lock_);
    cache_[key] = value;
    return true;
}

bool KeychainStore::remove(const std::string& key) {
    std::lock_guard write(writeLock_);
    {
        // Only writers change the cache and they hold writeLock_, so this answer stays true below.
        std::lock_guard lock(lock_);
        if (!cache_.count(key)) return true;
    }
    if (!keychain_.deleteItem(key)) {
        appendAppLog("[Keychain] could not delete " + key);
        return false;
    }
    std::lock_guard lock(lock_);
    cache_.erase(key);
    return true;
}

// The separator goes before each name but the first, so two items "a" and "b" read "a, b".
std::string KeychainStore::failureText(const std::vector<std::string>& failed) {
    std::string names;
    for (const std::string& item : failed) names += (names.empty() ? "" : ", ") + item;
    return "\u274C " + L("status.secret-not-saved %@", names);
}

}  // namespace lf
