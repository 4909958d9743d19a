#pragma once
// A cache bounded by a budget (entries, or any cost such as bytes) that evicts the least recently used entries, and
// optionally those not used for a while.
#include <cstddef>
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

    // The entry, marked as just used; null when absent.
    V* find(const K& key) {
        const double now = dropIdle();
        auto it = index_.find(key);
        if (it == index_.end()) return nullptr;
        order_.splice(order_.begin(), order_, it->second);
        it->second->used = now;
        return &it->second->value;
    }
    bool contains(const K& key) const { return index_.count(key) != 0; }

    // Stores (or replaces) an entry as the most recently used, evicting the least recently used ones over budget.
    void put(const K& key, V value) {
        const double now = dropIdle();
        erase(key);
        size_t c = costOf_ ? costOf_(value) : 1;
        if (c > budget_) return;
        order_.push_front(Entry{key, std::move(value), c, now});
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
    // Lets go of the entries unused for longer than the idle time, as a use does, without using the cache.
    void trim() { dropIdle(); }
    size_t size() const { return order_.size(); }
    size_t used() const { return used_; }
    size_t budget() const { return budget_; }

  private:
    struct Entry {
        K key;
        V value;
        size_t cost;
        double used = 0;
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
    size_t used_ = 0;
    std::list<Entry> order_;
    std::unordered_map<K, typename std::list<Entry>::iterator, Hash> index_;
};

}  // namespace lf::ui::detail
