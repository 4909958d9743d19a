/*
 * Delivers named notifications from a shared list of entries guarded by a mutex. Adding an
 * observer returns a Subscription whose closure marks the entry dead and removes it from the list.
 * Posting copies the matching entries under the lock, then calls them without it.
 */
#include "Platform/Foundation/NotificationCenter.h"

#include <algorithm>

namespace lf {

NotificationCenter::NotificationCenter() : state_(std::make_shared<State>()) {}

NotificationCenter& NotificationCenter::shared() {
    static NotificationCenter centre;
    return centre;
}

Subscription NotificationCenter::addObserver(const std::string& name, Observer fn) {
    auto entry = std::make_shared<Entry>();
    entry->name = name;
    entry->fn = std::move(fn);
    {
        std::lock_guard lock(state_->mutex);
        state_->entries.push_back(entry);
    }
    // Weak pointers let the subscription outlive the centre without keeping the list or the
    // observer alive.
    std::weak_ptr<State> weakState = state_;
    std::weak_ptr<Entry> weakEntry = entry;
    return Subscription([weakState, weakEntry] {
        auto e = weakEntry.lock();
        if (!e) return;
        // Cleared before the removal, so a post already working through its snapshot skips this
        // entry.
        e->alive = false;
        if (auto st = weakState.lock()) {
            std::lock_guard lock(st->mutex);
            std::erase(st->entries, e);
        }
    });
}

void NotificationCenter::post(const std::string& name, std::any object) {
    // A string literal is stored in std::any as a pointer, which observe<std::string> would not
    // match; a null pointer becomes an empty string.
    if (const auto* text = std::any_cast<const char*>(&object))
        object = std::string(*text ? *text : "");
    else if (const auto* mutableText = std::any_cast<char*>(&object))
        object = std::string(*mutableText ? *mutableText : "");

    // Observers run without the lock held, so they may add or remove observers; the snapshot keeps the entries
    // (and the functions they hold) alive even if an observer removes itself mid-call.
    std::vector<std::shared_ptr<Entry>> snapshot;
    {
        std::lock_guard lock(state_->mutex);
        for (const auto& e : state_->entries)
            if (e->name == name) snapshot.push_back(e);
    }
    for (const auto& e : snapshot)
        if (e->alive) e->fn(object);
}

size_t NotificationCenter::observerCount(const std::string& name) const {
    std::lock_guard lock(state_->mutex);
    return static_cast<size_t>(
        std::count_if(state_->entries.begin(), state_->entries.end(), [&](const auto& e) { return e->name == name; }));
}

}  // namespace lf
