#pragma once
// A cache the painting threads share: one lock, a budget of bytes (least recently used first, and whatever no frame
// asked for within kPictureIdleSeconds of frame time), and how often it was asked.
#include <cstdint>
#include <mutex>

#include "Platform/UI/detail/Core.h"
#include "Platform/UI/detail/LruCache.h"

namespace lf::ui::detail {

template <class Value>
struct SharedCache {
    SharedCache(size_t budget, size_t (*bytes)(const Value&)) : entries(budget, bytes, kPictureIdleSeconds, frameTime) {}
    std::mutex lock;
    LruCache<uint64_t, Value> entries;
    uint64_t hits = 0, misses = 0;
    void trim() {
        std::lock_guard hold(lock);
        entries.trim();
    }
    CacheUse use() {
        std::lock_guard hold(lock);
        return {entries.used(), entries.budget(), entries.size(), hits, misses};
    }
};

}  // namespace lf::ui::detail
