#pragma once
// The runtime's access to its Poisonable state: a poisoned lock becomes RuntimeError::Internal, and
// a function that itself returns Result<R, RuntimeError> is flattened into one Result.
//
//   WEXO_TRY(auto agent, locked_read(registry, [&](const Registry& r) -> Result<Agent, RuntimeError> {...}));

#include "common/poisonable.hpp"
#include "common/result.hpp"
#include "runtime/errors.hpp"

#include <type_traits>
#include <utility>

namespace wexo::runtime::detail {

template <class R>
struct Flattened {
  using type = Result<R, RuntimeError>;
};
template <class R>
struct Flattened<Result<R, RuntimeError>> {
  using type = Result<R, RuntimeError>;
};

template <class R>
auto flatten(Result<R, PoisonedLock>&& locked) -> typename Flattened<R>::type {
  if (!locked.has_value()) return unexpected(RuntimeError::Internal());
  if constexpr (std::is_void_v<R>) {
    return {};
  } else {
    return std::move(locked).value();
  }
}

template <class T, class M, class F>
auto locked_read(const Poisonable<T, M>& lock, F&& f) {
  return flatten(lock.read(std::forward<F>(f)));
}

template <class T, class M, class F>
auto locked_write(Poisonable<T, M>& lock, F&& f) {
  return flatten(lock.write(std::forward<F>(f)));
}

}  // namespace wexo::runtime::detail
