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

    // New entries wait in a trial part of `trialBudget` (its newest entry kept whatever it costs) until a second use;
    // one that had none goes from there first, so a run of things asked for once (an animation's frames) fills no
    // more than that part and leaves the entries used again in place. The keys of the last `gone` entries that went
    // from trial without a second use are remembered: one asked for again comes back as used twice, so entries that
    // are used again, only too many at once for the trial part to hold until then, are not made anew at every use.
    // The entries used again keep to the rest of the budget.
    void setTrial(size_t trialBudget, size_t gone) {
        trialBudget_ = trialBudget;
        goneCap_ = gone;
    }

    // The entry, marked as just used; null when absent.
    V* find(const K& key) {
        const double now = dropIdle();
        auto it = index_.find(key);
        if (it == index_.end()) return nullptr;
        Entry& e = *it->second;
        if (e.trial) {
            e.trial = false;
            trialUsed_ -= e.cost;
            order_.splice(order_.begin(), trial_, it->second);
            keepUsedWithin();
        } else {
            order_.splice(order_.begin(), order_, it->second);
        }
        e.used = now;
        if (owner_) e.owners |= owner_();
        return &e.value;
    }
    bool contains(const K& key) const { return index_.count(key) != 0; }
    // The entry, left as it was (not marked as used, nothing let go); null when absent. For a reader on another
    // thread while the cache's own thread waits for it.
    const V* peek(const K& key) const {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &it->second->value;
    }

    // Stores (or replaces) an entry as the most recently used, evicting the least recently used ones over budget.
    void put(const K& key, V value) {
        const double now = dropIdle();
        uint64_t owners = owner_ ? owner_() : 0;
        bool trial = trialBudget_ != 0;
        if (auto it = index_.find(key); it != index_.end()) {
            owners |= it->second->owners;
            trial = trial && it->second->trial;
        } else if (auto g = goneIndex_.find(key); g != goneIndex_.end()) {
            trial = false;
            gone_.erase(g->second);
            goneIndex_.erase(g);
        }
        erase(key);
        size_t c = costOf_ ? costOf_(value) : 1;
        if (c > budget_) return;
        std::list<Entry>& into = trial ? trial_ : order_;
        into.push_front(Entry{key, std::move(value), c, now, owners, trial});
        index_.emplace(key, into.begin());
        used_ += c;
        if (trial) {
            trialUsed_ += c;
            while (trialUsed_ > trialBudget_ && trial_.size() > 1) {
                remember(trial_.back().key);
                evict(trial_);
            }
        } else {
            keepUsedWithin();
        }
        // Over the whole budget (two dear newest entries): entries on trial go first, the one just stored last.
        while (used_ > budget_) evict(trial_.size() > (trial ? 1u : 0u) ? trial_ : order_);
    }

    void erase(const K& key) {
        auto it = index_.find(key);
        if (it == index_.end()) return;
        used_ -= it->second->cost;
        if (it->second->trial) {
            trialUsed_ -= it->second->cost;
            trial_.erase(it->second);
        } else {
            order_.erase(it->second);
        }
        index_.erase(it);
    }
    void clear() {
        order_.clear();
        trial_.clear();
        index_.clear();
        gone_.clear();
        goneIndex_.clear();
        used_ = trialUsed_ = 0;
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
        for (std::list<Entry>* list : {&order_, &trial_})
            for (auto it = list->begin(); it != list->end();) {
                if (!(it->owners & owner) || (it->owners &= ~owner) != 0) {
                    ++it;
                    continue;
                }
                used_ -= it->cost;
                if (it->trial) trialUsed_ -= it->cost;
                index_.erase(it->key);
                it = list->erase(it);
            }
    }
    size_t size() const { return order_.size() + trial_.size(); }
    size_t used() const { return used_; }
    size_t budget() const { return budget_; }
    // What the entries not used again since they were stored cost.
    size_t trialUsed() const { return trialUsed_; }

  private:
    struct Entry {
        K key;
        V value;
        size_t cost;
        double used = 0;
        uint64_t owners = 0;
        bool trial = false;  // in trial_: not used since it was stored
    };
    // The clock's time; the least recently used entries go while their last use is too long ago. (A clock that went
    // back, as another caller's may, only keeps entries longer.)
    double dropIdle() {
        if (!clock_) return 0;
        const double now = clock_();
        for (std::list<Entry>* list : {&order_, &trial_})
            while (!list->empty() && now - list->back().used > idle_) evict(*list);
        return now;
    }
    // The least recently used entry of `list` goes.
    void evict(std::list<Entry>& list) {
        Entry& e = list.back();
        used_ -= e.cost;
        if (e.trial) trialUsed_ -= e.cost;
        index_.erase(e.key);
        list.pop_back();
    }
    // The entries used again keep to what the trial part leaves of the budget, the least recently used going: a
    // whole budget of them would leave no room for new ones to be tried, and those it holds would go only when idle.
    void keepUsedWithin() {
        if (!trialBudget_) return;
        const size_t room = budget_ > trialBudget_ ? budget_ - trialBudget_ : 0;
        while (used_ - trialUsed_ > room && order_.size() > 1) evict(order_);
    }
    void remember(const K& key) {
        if (goneCap_ == 0) return;
        if (auto g = goneIndex_.find(key); g != goneIndex_.end()) gone_.erase(g->second), goneIndex_.erase(g);
        gone_.push_front(key);
        goneIndex_.emplace(key, gone_.begin());
        if (gone_.size() > goneCap_) {
            goneIndex_.erase(gone_.back());
            gone_.pop_back();
        }
    }
    size_t budget_;
    Cost costOf_;
    double idle_ = 0;
    double (*clock_)() = nullptr;
    uint64_t (*owner_)() = nullptr;
    size_t used_ = 0;
    // Entries used again since they were stored (or all, without a trial part), and those not, newest first.
    std::list<Entry> order_, trial_;
    std::unordered_map<K, typename std::list<Entry>::iterator, Hash> index_;
    size_t trialBudget_ = 0, trialUsed_ = 0, goneCap_ = 0;
    std::list<K> gone_;
    std::unordered_map<K, typename std::list<K>::iterator, Hash> goneIndex_;
};

}  // namespace lf::ui::detail
