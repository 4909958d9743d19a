#pragma once
// A cache the painting threads share: one lock, a budget of bytes (least recently used first, and whatever no frame
// asked for within kPictureIdleSeconds of frame time), and how often it was asked.
#include <cstdint>
#include <mutex>

#include "Platform/UI/detail/Core.h"
#include "Platform/UI/detail/LruCache.h"

namespace lf::ui::detail {

// Every shared cache alive, so that what one graph alone asked for can go from all of them (releaseSharedPicturesOf).
struct SharedCacheBase {
    virtual void releaseOwner(uint64_t owner) = 0;

  protected:
    SharedCacheBase();
    ~SharedCacheBase();
};

template <class Value>
struct SharedCache : SharedCacheBase {
    SharedCache(size_t budget, size_t (*bytes)(const Value&))
        : entries(budget, bytes, kPictureIdleSeconds, frameTime, pictureOwner) {}
    void releaseOwner(uint64_t owner) override {
        std::lock_guard hold(lock);
        entries.releaseOwner(owner);
    }
    std::mutex lock;
    LruCache<uint64_t, Value> entries;
    uint64_t hits = 0, misses = 0;
    size_t trim() {
        std::lock_guard hold(lock);
        return entries.trim();
    }
    CacheUse use() {
        std::lock_guard hold(lock);
        return {entries.used(), entries.budget(), entries.size(), hits, misses};
    }
};

}  // namespace lf::ui::detail
