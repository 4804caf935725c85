/*
 * Carries the outcome of a fallible call. A function returns its value directly or wraps an error
 * with unexpected(), and both convert to Expected; the caller tests hasValue() before reaching for
 * either side. Asking for the wrong side trips an assert where asserts are on.
 */
#pragma once
// A value or an error, for fallible operations (C++20 has no std::expected).

#include <cassert>
#include <utility>
#include <variant>

namespace norvale::platform {

template <class E>
struct Unexpected {
    E error;
};
// Decays the type, so an lvalue error is copied in and an rvalue moved.
template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& e) { return {std::forward<E>(e)}; }

template <class T, class E>
class [[nodiscard]] Expected {
public:
    Expected(T value) : m_v(std::in_place_index<0>, std::move(value)) {}
    template <class G>
    Expected(Unexpected<G> u) : m_v(std::in_place_index<1>, E(std::move(u.error))) {}

    bool hasValue() const { return m_v.index() == 0; }
    explicit operator bool() const { return hasValue(); }
    T& value() & { assert(hasValue()); return std::get<0>(m_v); }
    const T& value() const& { assert(hasValue()); return std::get<0>(m_v); }
    T&& value() && { assert(hasValue()); return std::get<0>(std::move(m_v)); }
    const E& error() const { assert(!hasValue()); return std::get<1>(m_v); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T valueOr(T fallback) const { return hasValue() ? value() : std::move(fallback); }

private:
    // Built and read by index, so T and E may be the same type.
    std::variant<T, E> m_v;
};

template <class E>
class [[nodiscard]] Expected<void, E> {
public:
    Expected() = default;
    template <class G>
    Expected(Unexpected<G> u) : m_error(E(std::move(u.error))), m_failed(true) {}
    bool hasValue() const { return !m_failed; }
    explicit operator bool() const { return hasValue(); }
    const E& error() const { assert(m_failed); return m_error; }

private:
    // Default-made on success too, so E needs a default constructor; m_failed alone tells the
    // outcome.
    E m_error{};
    bool m_failed = false;
};

}  // namespace norvale::platform
