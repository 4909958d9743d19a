#pragma once
#include <functional>
#include <memory>
#include <utility>

#include "Platform/Foundation/MainLoop.h"

namespace lf {

// Work an island part leaves for later (posted, delayed, or a monitor's callback) runs only while the part lives;
// the part keeps its lifeline as a member.
class Lifeline {
  public:
    explicit Lifeline(MainLoop& loop) : loop_(loop) {}
    Lifeline(const Lifeline&) = delete;
    Lifeline& operator=(const Lifeline&) = delete;

    // fn, made to do nothing (and answer a default value) once the part is gone.
    template <class Fn>
    auto guard(Fn fn) const {
        return [alive = std::weak_ptr<char>(alive_), fn = std::move(fn)](auto&&... args) {
            using R = decltype(fn(std::forward<decltype(args)>(args)...));
            if (!alive.lock()) return R();
            return fn(std::forward<decltype(args)>(args)...);
        };
    }
    void post(std::function<void()> fn) { loop_.post(guard(std::move(fn))); }
    CancelHandle after(double seconds, std::function<void()> fn) {
        return loop_.postAfter(seconds, guard(std::move(fn)));
    }

  private:
    MainLoop& loop_;
    std::shared_ptr<char> alive_ = std::make_shared<char>();
};

}  // namespace lf
