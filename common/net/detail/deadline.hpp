#pragma once
// Internal to common/net: a deadline that interrupts an operation when it passes.

#include <chrono>
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

namespace wexo::net::detail {

// Runs the current interrupt action on `executor` once `after` has passed, unless disarmed.
// Create, arm and disarm it on the same strand the guarded operation runs on.
class Deadline {
 public:
  Deadline(boost::asio::any_io_executor executor, std::chrono::milliseconds after);
  ~Deadline();
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  // What to do on expiry (close a socket, cancel a resolver); replaces the previous action.
  void on_expiry(std::function<void()> interrupt);
  bool expired() const;
  void disarm();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace wexo::net::detail
