#pragma once
// Internal: holds what a piece of work produced (a value or an exception) so that a coroutine
// can hand the work to non-template code and read the result afterwards.

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "common/async/awaitable.hpp"

namespace wexo::async::detail {

template <class T>
class Outcome {
 public:
  // Runs f() and keeps its result or the exception it threw.
  template <class F>
  void run(F& f) noexcept {
    try {
      value_.emplace(f());
    } catch (...) {
      error_ = std::current_exception();
    }
  }
  void set_value(T value) { value_.emplace(std::move(value)); }
  void set_error(std::exception_ptr error) noexcept { error_ = std::move(error); }
  bool has_value() const noexcept { return value_.has_value(); }
  bool has_error() const noexcept { return error_ != nullptr; }
  const std::exception_ptr& error() const noexcept { return error_; }
  // The value, or the stored exception rethrown.
  T take() {
    if (error_) std::rethrow_exception(error_);
    return std::move(*value_);
  }

 private:
  std::optional<T> value_;
  std::exception_ptr error_;
};

template <>
class Outcome<void> {
 public:
  template <class F>
  void run(F& f) noexcept {
    try {
      f();
      done_ = true;
    } catch (...) {
      error_ = std::current_exception();
    }
  }
  void set_value() noexcept { done_ = true; }
  void set_error(std::exception_ptr error) noexcept { error_ = std::move(error); }
  bool has_value() const noexcept { return done_; }
  bool has_error() const noexcept { return error_ != nullptr; }
  const std::exception_ptr& error() const noexcept { return error_; }
  void take() {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  bool done_ = false;
  std::exception_ptr error_;
};

// Runs `task` and stores its result in `out`; never throws, so the wrapper always completes.
template <class T>
asio::awaitable<void> capture(asio::awaitable<T> task, Outcome<T>& out) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      out.set_value();
    } else {
      out.set_value(co_await std::move(task));
    }
  } catch (...) {
    out.set_error(std::current_exception());
  }
}

}  // namespace wexo::async::detail
