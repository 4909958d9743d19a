#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace lf {

// Ends a subscription when destroyed (or on cancel()). Move-only.
class Subscription {
  public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& o) noexcept : cancel_(std::exchange(o.cancel_, nullptr)) {}
    Subscription& operator=(Subscription&& o) noexcept {
        if (this != &o) {
            cancel();
            cancel_ = std::exchange(o.cancel_, nullptr);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { cancel(); }
    void cancel() {
        if (auto c = std::exchange(cancel_, nullptr)) c();
    }
    bool active() const { return static_cast<bool>(cancel_); }

  private:
    std::function<void()> cancel_;
};

// A passthrough subject: send() calls every live subscriber in subscription order. A subscriber may cancel itself
// or others, or subscribe new ones, while a value is being sent; new ones see only later values.
template <class... Args>
class Subject {
    struct Slot {
        std::function<void(const Args&...)> fn;
        bool alive = true;
    };
    struct State {
        std::vector<std::shared_ptr<Slot>> slots;
    };

  public:
    Subject() : state_(std::make_shared<State>()) {}
    Subject(const Subject&) = delete;
    Subject& operator=(const Subject&) = delete;

    [[nodiscard]] Subscription sink(std::function<void(const Args&...)> fn) {
        auto slot = std::make_shared<Slot>(Slot{std::move(fn)});
        state_->slots.push_back(slot);
        std::weak_ptr<State> weakState = state_;
        std::weak_ptr<Slot> weakSlot = slot;
        return Subscription([weakState, weakSlot] {
            auto s = weakSlot.lock();
            if (!s) return;
            s->alive = false;
            if (auto st = weakState.lock()) std::erase(st->slots, s);
        });
    }

    void send(const Args&... args) {
        auto snapshot = state_->slots;  // subscribers added during send wait for the next value
        auto keep = state_;
        for (auto& slot : snapshot)
            if (slot->alive) slot->fn(args...);
    }

    size_t subscriberCount() const { return state_->slots.size(); }

  private:
    std::shared_ptr<State> state_;
};

// What views observe: announced before any published property of the object changes.
class ObservableObject {
  public:
    ObservableObject() = default;
    ObservableObject(const ObservableObject&) = delete;
    ObservableObject& operator=(const ObservableObject&) = delete;
    virtual ~ObservableObject() = default;
    Subject<>& objectWillChange() { return objectWillChange_; }

  private:
    Subject<> objectWillChange_;
};

struct SinkOptions {
    bool dropFirst = false;         // skip the current value delivered at subscription
    bool removeDuplicates = false;  // skip a value equal to the last one delivered
};

// A published property with the usual observation order: an assignment first announces the new value
// (the owner's objectWillChange, then the subscribers, while the old value is still stored), then stores it, then
// runs the change handler with the old value. mutate() is an assignment too.
template <class T>
class Published {
  public:
    explicit Published(T initial = T{}, ObservableObject* owner = nullptr)
        : value_(std::move(initial)), owner_(owner) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& get() const { return value_; }
    const T& operator*() const { return value_; }
    const T* operator->() const { return &value_; }
    operator const T&() const { return value_; }

    Published& operator=(T v) {
        set(std::move(v));
        return *this;
    }

    void set(T v) {
        if (owner_) owner_->objectWillChange().send();
        subject_.send(v);
        T old = std::exchange(value_, std::move(v));
        if (didSet_) didSet_(old);
    }

    // In-place change of a copy, published like an assignment.
    template <class F>
    void mutate(F&& fn) {
        T copy = value_;
        std::forward<F>(fn)(copy);
        set(std::move(copy));
    }

    // Stores without announcing and without the change handler (restoring state behind the observers' back).
    void setSilently(T v) { value_ = std::move(v); }

    void setDidSet(std::function<void(const T& oldValue)> fn) { didSet_ = std::move(fn); }

    // Delivers the current value at once (unless dropFirst), then each new value before it is stored.
    [[nodiscard]] Subscription sink(std::function<void(const T&)> fn, SinkOptions options = {}) {
        if (!options.removeDuplicates) {
            if (!options.dropFirst) fn(value_);
            return subject_.sink(std::move(fn));
        }
        auto last = std::make_shared<std::optional<T>>();
        if (!options.dropFirst) {
            *last = value_;
            fn(value_);
        } else {
            *last = value_;
        }
        return subject_.sink([fn = std::move(fn), last](const T& v) {
            if (*last && **last == v) return;
            *last = v;
            fn(v);
        });
    }

    // Only values assigned from now on.
    [[nodiscard]] Subscription onChange(std::function<void(const T&)> fn) { return subject_.sink(std::move(fn)); }

  private:
    T value_;
    ObservableObject* owner_;
    Subject<T> subject_;
    std::function<void(const T&)> didSet_;
};

}  // namespace lf
