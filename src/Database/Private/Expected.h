#pragma once
// Expected: a value or an error. std::expected where the standard library offers it
// to this compiler; otherwise (clang 14 over libstdc++ 12, as the fuzz build uses) a
// small stand-in with the same spelling of the parts this module uses.

#include <version>

#if defined(__cpp_lib_expected)
#include <expected>

namespace yq::database {
template <class T, class E>
using Expected = std::expected<T, E>;
template <class E>
using Unexpected = std::unexpected<E>;
} // namespace yq::database

#else
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>

namespace yq::database {

template <class E>
class Unexpected {
public:
    explicit Unexpected(E e) : e_(std::move(e)) {}
    const E& error() const& { return e_; }
    E& error() & { return e_; }

private:
    E e_;
};
template <class E>
Unexpected(E) -> Unexpected<E>;

struct BadExpectedAccess : std::logic_error {
    BadExpectedAccess() : std::logic_error("bad access to Expected without value") {}
};

template <class T, class E>
class Expected {
public:
    Expected() : v_(std::in_place_index<0>) {}
    Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    template <class G>
    Expected(Unexpected<G> u) : v_(std::in_place_index<1>, E(std::move(u.error()))) {}

    bool has_value() const { return v_.index() == 0; }
    explicit operator bool() const { return has_value(); }
    T& operator*() { return std::get<0>(v_); }
    const T& operator*() const { return std::get<0>(v_); }
    T* operator->() { return &std::get<0>(v_); }
    T& value() {
        if (!has_value()) throw BadExpectedAccess();
        return std::get<0>(v_);
    }
    const E& error() const { return std::get<1>(v_); }

private:
    std::variant<T, E> v_;
};

template <class E>
class Expected<void, E> {
public:
    Expected() = default;
    template <class G>
    Expected(Unexpected<G> u) : e_(E(std::move(u.error()))) {}

    bool has_value() const { return !e_; }
    explicit operator bool() const { return has_value(); }
    void value() const {
        if (e_) throw BadExpectedAccess();
    }
    const E& error() const { return *e_; }

private:
    std::optional<E> e_;
};

} // namespace yq::database
#endif
