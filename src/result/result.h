// The outcome of an operation that can fail: its value, or why it failed,
// in words the operator reads (or, where a floor maps kinds of failure to
// messages, a struct of its own). One failure travels one way: the caller
// gets it in the returned value, and reports it once.
#pragma once

#include <QString>

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

// Why an operation failed, on its way into a Result: `return fail(text);`.
template <typename E>
struct Failure {
    E error;
};

template <typename E>
Failure<std::decay_t<E>> fail(E&& error)
{
    return {std::forward<E>(error)};
}

namespace result_detail {
template <typename T>
inline constexpr bool is_failure = false;
template <typename E>
inline constexpr bool is_failure<Failure<E>> = true;

// U makes a T, and is neither a result nor a failure.
template <typename U, typename T, typename Self>
concept ValueFor = std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, Self> &&
                   !is_failure<std::remove_cvref_t<U>>;
template <typename G, typename E>
concept ErrorFor = std::is_constructible_v<E, G&&>;
} // namespace result_detail

// A value of T, or an error of E. Reading the side it does not hold throws
// (std::bad_variant_access) rather than handing out something unset.
template <typename T, typename E = QString>
class [[nodiscard]] Result {
public:
    using value_type = T;
    using error_type = E;

    // ValueFor rules out Result itself: copies and moves stay the class's own.
    template <result_detail::ValueFor<T, Result> U = T>
    // NOLINTNEXTLINE(bugprone-forwarding-reference-overload)
    Result(U&& value) : m_state(std::in_place_index<0>, std::forward<U>(value))
    { }
    template <result_detail::ErrorFor<E> G>
    Result(Failure<G> failure) : m_state(std::in_place_index<1>, std::move(failure.error))
    { }

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    const T& value() const& { return std::get<0>(m_state); }
    T& value() & { return std::get<0>(m_state); }
    T&& value() && { return std::get<0>(std::move(m_state)); }
    const T& operator*() const& { return value(); }
    T& operator*() & { return value(); }
    const T* operator->() const { return &value(); }
    T* operator->() { return &value(); }

    template <typename U>
    T value_or(U&& fallback) const&
    {
        return ok() ? value() : static_cast<T>(std::forward<U>(fallback));
    }

    const E& error() const { return std::get<1>(m_state); }

private:
    std::variant<T, E> m_state;
};

// Success carries nothing: `return {};`.
template <typename E>
class [[nodiscard]] Result<void, E> {
public:
    using value_type = void;
    using error_type = E;

    Result() = default;
    template <result_detail::ErrorFor<E> G>
    Result(Failure<G> failure) : m_error(std::in_place, std::move(failure.error))
    { }

    bool ok() const { return !m_error.has_value(); }
    explicit operator bool() const { return ok(); }

    // Throws (std::bad_optional_access) on a success.
    const E& error() const { return m_error.value(); }

private:
    std::optional<E> m_error;
};
