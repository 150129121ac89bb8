/*
 * Carries either a value or an error through return values, so that failures need no exceptions. A
 * function returns a plain value for success or unexpected(...) for failure, and both convert
 * implicitly into its Result. Callers test the Result and unpack it, chain further steps with the
 * member functions that take a callable, or use the macros at the end to return early. A separate
 * specialization serves functions that have nothing to return on success.
 */
#pragma once
// Errors as values: a small stand-in for std::expected that also builds under clang with libstdc++ 12.

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace wexo {

// Marks a value as an error. Being a type of its own, it keeps success and failure apart even when
// T and E are the same type, as in Result<std::string, std::string>.
template <typename E>
class Unexpected {
 public:
  explicit Unexpected(E error) : error_(std::move(error)) {}
  E& error() & { return error_; }
  const E& error() const& { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  E error_;
};

template <typename E>
Unexpected(E) -> Unexpected<E>;

// Builds the failed side of a Result from anything its error type converts from.
template <typename E>
Unexpected<std::decay_t<E>> unexpected(E&& error) {
  // Decay turns a string literal into const char*, so unexpected("text") is an Unexpected<const
  // char*>. The std::string is built only when a Result with that error type takes it over.
  return Unexpected<std::decay_t<E>>(std::forward<E>(error));
}

template <typename T, typename E>
class Result;

namespace detail {
template <typename>
struct is_result : std::false_type {};
template <typename T, typename E>
struct is_result<Result<T, E>> : std::true_type {};
}  // namespace detail

// The alternatives are addressed by index, 0 for the value and 1 for the error, never by type, so
// T and E may be equal. nodiscard makes the compiler warn when a caller drops a result.
template <typename T, typename E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result() requires std::is_default_constructible_v<T> : state_(std::in_place_index<0>) {}
  // Left implicit so that "return value;" works. Result itself is excluded so that copies and
  // moves use their own constructors, and Unexpected<E> so that a failure is not taken for a value
  // when T could be built from it.
  template <typename U = T>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, Result> &&
           !std::is_same_v<std::decay_t<U>, Unexpected<E>>) Result(U&& value)
      : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <typename G>
  requires std::is_constructible_v<E, G> Result(Unexpected<G> failure)
      : state_(std::in_place_index<1>, std::move(failure).error()) {}

  bool has_value() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  // Taking the value of a failure throws std::bad_variant_access, and so does taking the error of
  // a success. The operators * and -> go through here and are checked too.
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { return std::get<1>(state_); }
  const E& error() const& { return std::get<1>(state_); }
  E&& error() && { return std::get<1>(std::move(state_)); }

  // Copies the value even when called on a temporary. The fallback is an ordinary argument, so it
  // is evaluated even on success.
  template <typename U>
  T value_or(U&& fallback) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

  // f(T) -> Result<U, E>
  template <typename F>
  auto and_then(F&& f) && {
    using R = std::invoke_result_t<F, T&&>;
    static_assert(detail::is_result<R>::value, "and_then needs a function returning a Result");
    if (has_value()) return std::forward<F>(f)(std::move(*this).value());
    // f is not called for a failure. The error moves into f's own result type, whose error type
    // must therefore be constructible from E.
    return R(Unexpected<E>(std::move(*this).error()));
  }
  template <typename F>
  auto and_then(F&& f) const& {
    using R = std::invoke_result_t<F, const T&>;
    static_assert(detail::is_result<R>::value, "and_then needs a function returning a Result");
    if (has_value()) return std::forward<F>(f)(value());
    return R(Unexpected<E>(error()));
  }
  // f(T) -> U
  template <typename F>
  auto transform(F&& f) && {
    using U = std::invoke_result_t<F, T&&>;
    if (!has_value()) return Result<U, E>(Unexpected<E>(std::move(*this).error()));
    // A void result cannot be passed to a constructor, so f is called on its own and an empty
    // success returned.
    if constexpr (std::is_void_v<U>) {
      std::forward<F>(f)(std::move(*this).value());
      return Result<U, E>();
    } else {
      return Result<U, E>(std::forward<F>(f)(std::move(*this).value()));
    }
  }
  template <typename F>
  auto transform(F&& f) const& {
    // Works on a copy, so T and E must be copyable, and f receives an rvalue of the copied value,
    // not a const reference to this one.
    return Result(*this).transform(std::forward<F>(f));
  }
  // f(E) -> Result<T, G>
  template <typename F>
  auto or_else(F&& f) && {
    using R = std::invoke_result_t<F, E&&>;
    static_assert(detail::is_result<R>::value, "or_else needs a function returning a Result");
    // A success passes through without calling f, so the value type of R must be constructible
    // from T.
    if (has_value()) return R(std::move(*this).value());
    return std::forward<F>(f)(std::move(*this).error());
  }
  // f(E) -> G
  template <typename F>
  auto transform_error(F&& f) && {
    using G = std::invoke_result_t<F, E&&>;
    if (has_value()) return Result<T, G>(std::move(*this).value());
    return Result<T, G>(Unexpected<G>(std::forward<F>(f)(std::move(*this).error())));
  }

 private:
  std::variant<T, E> state_;
};

// Stores only the error: an empty optional means success, which is also the default-constructed
// state.
template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  template <typename G>
  requires std::is_constructible_v<E, G> Result(Unexpected<G> failure)
      : error_(std::in_place, std::move(failure).error()) {}

  bool has_value() const noexcept { return !error_.has_value(); }
  explicit operator bool() const noexcept { return has_value(); }
  void value() const {}

  // Call this only after has_value() returned false. The optional is dereferenced without a check,
  // whereas the general template throws.
  E& error() & { return *error_; }
  const E& error() const& { return *error_; }
  E&& error() && { return std::move(*error_); }

  template <typename F>
  auto and_then(F&& f) && {
    using R = std::invoke_result_t<F>;
    if (has_value()) return std::forward<F>(f)();
    return R(Unexpected<E>(std::move(*this).error()));
  }
  template <typename F>
  auto transform(F&& f) && {
    using U = std::invoke_result_t<F>;
    if (!has_value()) return Result<U, E>(Unexpected<E>(std::move(*this).error()));
    if constexpr (std::is_void_v<U>) {
      std::forward<F>(f)();
      return Result<U, E>();
    } else {
      return Result<U, E>(std::forward<F>(f)());
    }
  }
  template <typename F>
  auto or_else(F&& f) && {
    // Success is a default-constructed result of f's return type, so that type has to be
    // default-constructible.
    if (has_value()) return std::invoke_result_t<F, E&&>();
    return std::forward<F>(f)(std::move(*this).error());
  }
  template <typename F>
  auto transform_error(F&& f) && {
    using G = std::invoke_result_t<F, E&&>;
    if (has_value()) return Result<void, G>();
    return Result<void, G>(Unexpected<G>(std::forward<F>(f)(std::move(*this).error())));
  }

 private:
  std::optional<E> error_;
};

}  // namespace wexo

// Early return of a failure. WEXO_TRY(auto x, expr) in plain functions, WEXO_CO_TRY in coroutines.
#define WEXO_DETAIL_CAT2(a, b) a##b
// The extra level expands __LINE__ before ## joins the names. Pasting directly would give each
// temporary the same name, and two uses in one scope would clash.
#define WEXO_DETAIL_CAT(a, b) WEXO_DETAIL_CAT2(a, b)
// Expands to several statements without a block, so that the declared variable stays visible
// afterwards. It therefore cannot be the unbraced body of an if. expr is evaluated once, into the
// temporary.
#define WEXO_DETAIL_TRY(ret, decl, expr, tmp)                           \
  auto tmp = (expr);                                                    \
  if (!tmp.has_value()) ret ::wexo::unexpected(std::move(tmp).error()); \
  decl = std::move(tmp).value()
// The preprocessor splits arguments at commas outside parentheses, so a declaration such as auto
// [a, b] cannot be passed.
#define WEXO_TRY(decl, expr) WEXO_DETAIL_TRY(return, decl, expr, WEXO_DETAIL_CAT(wexo_try_, __LINE__))
// A coroutine may not use a plain return, hence the co_return form.
#define WEXO_CO_TRY(decl, expr) WEXO_DETAIL_TRY(co_return, decl, expr, WEXO_DETAIL_CAT(wexo_try_, __LINE__))
// For Result<void, E>: only propagates the failure.
#define WEXO_DETAIL_CHECK(ret, expr, tmp)                                 \
  do {                                                                    \
    auto tmp = (expr);                                                    \
    if (!tmp.has_value()) ret ::wexo::unexpected(std::move(tmp).error()); \
  } while (0)
// The do/while makes this a single statement with its own scope, so it may stand as the unbraced
// body of an if.
#define WEXO_CHECK(expr) WEXO_DETAIL_CHECK(return, expr, WEXO_DETAIL_CAT(wexo_check_, __LINE__))
#define WEXO_CO_CHECK(expr) WEXO_DETAIL_CHECK(co_return, expr, WEXO_DETAIL_CAT(wexo_check_, __LINE__))
