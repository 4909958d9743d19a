#pragma once
#include <functional>
#include <type_traits>
#include <utility>
#include <variant>

namespace lf {

// The error side of a Result, spelled out: `return Err{error};` works whatever the value type, also when the value
// and the error have the same type.
template <class E>
struct Err {
    E error;
};
template <class E>
Err(E) -> Err<E>;

// A value or the error that prevented it. `then` is the short-circuit: it runs the next step only on a value and
// passes an error through untouched, so a chain of fallible steps reads top to bottom without an `if` per step.
// Layers may give E a default for their own results (a later declaration adds it).
template <class T, class E>
class [[nodiscard]] Result {
  public:
    using Value = T;
    using Error = E;

    // Implicit both ways, so a function returns its value or its error as they are.
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(E error)
        requires(!std::is_same_v<T, E>)
        : v_(std::in_place_index<1>, std::move(error)) {}
    Result(Err<E> error) : v_(std::in_place_index<1>, std::move(error.error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    const E& error() const { return std::get<1>(v_); }

    T valueOr(T fallback) const& { return ok() ? value() : std::move(fallback); }

    // f(value) -> Result<U, E>; an error skips f.
    template <class F>
    auto then(F&& f) && -> std::invoke_result_t<F, T&&> {
        if (!ok()) return Err<E>{std::get<1>(std::move(v_))};
        return std::invoke(std::forward<F>(f), std::get<0>(std::move(v_)));
    }
    template <class F>
    auto then(F&& f) const& -> std::invoke_result_t<F, const T&> {
        if (!ok()) return Err<E>{error()};
        return std::invoke(std::forward<F>(f), value());
    }

    // f(value) -> U, wrapped as Result<U, E>; an error skips f.
    template <class F>
    auto map(F&& f) const& -> Result<std::invoke_result_t<F, const T&>, E> {
        if (!ok()) return Err<E>{error()};
        return std::invoke(std::forward<F>(f), value());
    }

  private:
    std::variant<T, E> v_;
};

}  // namespace lf
