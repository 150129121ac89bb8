#pragma once
// A counting semaphore for coroutines: a fixed number of permits, handed to waiters in the order
// they asked. A permit is an owning handle that gives itself back when destroyed.
//
//   auto permits = std::make_shared<Semaphore>(4);
//   if (auto permit = permits->try_acquire()) ...;           // never waits
//   std::optional<Semaphore::Permit> p = co_await permits->acquire();   // none once closed
//
// acquire() honours Asio cancellation (a permit handed to a waiter cancelled meanwhile is passed
// on). After close() no permit is handed out any more; permits already out stay valid. The
// semaphore must outlive its permits and waiters.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

#include "common/async/awaitable.hpp"
#include "common/async/wait_queue.hpp"

namespace wexo::async {

class Semaphore : public std::enable_shared_from_this<Semaphore> {
 public:
  class Permit {
   public:
    Permit() noexcept = default;
    Permit(Permit&& other) noexcept;
    Permit& operator=(Permit&& other) noexcept;
    ~Permit();
    // Gives the permit back now (idempotent).
    void release();
    explicit operator bool() const noexcept { return owner_ != nullptr; }

   private:
    friend class Semaphore;
    explicit Permit(Semaphore* owner) : owner_(owner), keep_alive_(owner->weak_from_this().lock()) {}
    Semaphore* owner_ = nullptr;
    std::shared_ptr<Semaphore> keep_alive_;
  };

  explicit Semaphore(std::size_t permits) : available_(permits) {}
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  std::optional<Permit> try_acquire();
  asio::awaitable<std::optional<Permit>> acquire();
  void close();
  bool is_closed() const;
  std::size_t available() const;

 private:
  struct PermitWaiter : detail::Waiter {
    bool granted = false;
  };
  void give_back();

  mutable std::mutex mutex_;
  std::size_t available_;
  bool closed_ = false;
  detail::WaitQueue waiters_{mutex_};
};

}  // namespace wexo::async
