#pragma once
// A cache bounded by a budget (entries, or any cost such as bytes) that evicts the least recently used entries, and
// optionally those not used for a while.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <unordered_map>
#include <utility>

namespace lf::ui::detail {

template <class K, class V, class Hash = std::hash<K>>
class LruCache {
  public:
    using Cost = std::function<size_t(const V&)>;
    // Each entry costs 1 unless a cost is given; an entry dearer than the whole budget is not kept.
    explicit LruCache(size_t budget, Cost cost = nullptr) : budget_(budget), costOf_(std::move(cost)) {}
    // Also lets go of entries unused for longer than `idle` seconds of `clock` whenever it is used, so what it holds is
    // what was asked for lately, not what a budget filled with over a long run of things seen once.
    LruCache(size_t budget, Cost cost, double idle, double (*clock)())
        : budget_(budget), costOf_(std::move(cost)), idle_(idle), clock_(clock) {}
    // Each entry also remembers who asked for it (`owner`: the asker's bit of a mask, 0 for none, at each use), so
    // that releaseOwner can let go of what one owner alone asked for.
    LruCache(size_t budget, Cost cost, double idle, double (*clock)(), uint64_t (*owner)())
        : budget_(budget), costOf_(std::move(cost)), idle_(idle), clock_(clock), owner_(owner) {}

    // The entry, marked as just used; null when absent.
    V* find(const K& key) {
        const double now = dropIdle();
        auto it = index_.find(key);
        if (it == index_.end()) return nullptr;
        order_.splice(order_.begin(), order_, it->second);
        it->second->used = now;
        if (owner_) it->second->owners |= owner_();
        return &it->second->value;
    }
    bool contains(const K& key) const { return index_.count(key) != 0; }

    // Stores (or replaces) an entry as the most recently used, evicting the least recently used ones over budget.
    void put(const K& key, V value) {
        const double now = dropIdle();
        uint64_t owners = owner_ ? owner_() : 0;
        if (auto it = index_.find(key); it != index_.end()) owners |= it->second->owners;
        erase(key);
        size_t c = costOf_ ? costOf_(value) : 1;
        if (c > budget_) return;
        order_.push_front(Entry{key, std::move(value), c, now, owners});
        index_.emplace(key, order_.begin());
        used_ += c;
        while (used_ > budget_) evictOldest();
    }

    void erase(const K& key) {
        auto it = index_.find(key);
        if (it == index_.end()) return;
        used_ -= it->second->cost;
        order_.erase(it->second);
        index_.erase(it);
    }
    void clear() {
        order_.clear();
        index_.clear();
        used_ = 0;
    }
    // Lets go of the entries unused for longer than the idle time, as a use does, without using the cache. Returns
    // what they cost.
    size_t trim() {
        const size_t before = used_;
        dropIdle();
        return before - used_;
    }
    // Forgets that `owner` asked for the entries it did; those that no other owner asked for go.
    void releaseOwner(uint64_t owner) {
        for (auto it = order_.begin(); it != order_.end();) {
            if (!(it->owners & owner) || (it->owners &= ~owner) != 0) {
                ++it;
                continue;
            }
            used_ -= it->cost;
            index_.erase(it->key);
            it = order_.erase(it);
        }
    }
    size_t size() const { return order_.size(); }
    size_t used() const { return used_; }
    size_t budget() const { return budget_; }

  private:
    struct Entry {
        K key;
        V value;
        size_t cost;
        double used = 0;
        uint64_t owners = 0;
    };
    // The clock's time; the least recently used entries go while their last use is too long ago. (A clock that went
    // back, as another caller's may, only keeps entries longer.)
    double dropIdle() {
        if (!clock_) return 0;
        const double now = clock_();
        while (!order_.empty() && now - order_.back().used > idle_) evictOldest();
        return now;
    }
    void evictOldest() {
        Entry& e = order_.back();
        used_ -= e.cost;
        index_.erase(e.key);
        order_.pop_back();
    }
    size_t budget_;
    Cost costOf_;
    double idle_ = 0;
    double (*clock_)() = nullptr;
    uint64_t (*owner_)() = nullptr;
    size_t used_ = 0;
    std::list<Entry> order_;
    std::unordered_map<K, typename std::list<Entry>::iterator, Hash> index_;
};

}  // namespace lf::ui::detail
