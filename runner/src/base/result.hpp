#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace testrun {

// The error side of a Result, spelled out where a function fails:
// `return Unexpected(IoError::from_errno(errno));`.
template <class E>
class Unexpected {
public:
    explicit Unexpected(E error) : error_(std::move(error)) {}
    const E& error() const& { return error_; }
    E&& error() && { return std::move(error_); }

private:
    E error_;
};

template <class E>
Unexpected(E) -> Unexpected<E>;

// A value or the reason there is none, shaped like std::expected: every
// operation that can fail returns one, and the caller asks which it holds.
template <class T, class E>
class [[nodiscard]] Result {
public:
    using value_type = T;
    using error_type = E;

    // clang-format off
    template <class U = T>
        requires std::is_constructible_v<T, U&&> && (!std::is_same_v<std::remove_cvref_t<U>, Result>) &&
                 (!std::is_same_v<std::remove_cvref_t<U>, Unexpected<E>>)
    Result(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}  // NOLINT: implicit by design
    template <class G>
        requires std::is_constructible_v<E, const G&>
    Result(const Unexpected<G>& error) : state_(std::in_place_index<1>, error.error()) {}  // NOLINT
    template <class G>
        requires std::is_constructible_v<E, G&&>
    Result(Unexpected<G>&& error) : state_(std::in_place_index<1>, std::move(error).error()) {}  // NOLINT
    // clang-format on

    bool has_value() const { return state_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const E& error() const& { return std::get<1>(state_); }
    E&& error() && { return std::get<1>(std::move(state_)); }

    template <class U>
    T value_or(U&& fallback) const& {
        return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
    }

    friend bool operator==(const Result&, const Result&) = default;

private:
    std::variant<T, E> state_;
};

// Success without a value, or the reason for the failure.
template <class E>
class [[nodiscard]] Result<void, E> {
public:
    using value_type = void;
    using error_type = E;

    Result() = default;
    // clang-format off
    template <class G>
        requires std::is_constructible_v<E, const G&>
    Result(const Unexpected<G>& error) : error_(error.error()) {}  // NOLINT: implicit by design
    template <class G>
        requires std::is_constructible_v<E, G&&>
    Result(Unexpected<G>&& error) : error_(std::move(error).error()) {}  // NOLINT
    // clang-format on

    bool has_value() const { return !error_.has_value(); }
    explicit operator bool() const { return has_value(); }
    const E& error() const& { return *error_; }
    E&& error() && { return std::move(*error_); }

    friend bool operator==(const Result&, const Result&) = default;

private:
    std::optional<E> error_;
};

}  // namespace testrun
