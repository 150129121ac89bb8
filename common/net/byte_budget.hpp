#pragma once
// A number of bytes shared by many requests at once (request bodies being read, answers being
// received): each takes what it holds as it grows and gives it back when done, and a request that
// would take the total past the limit is refused instead of growing.
//
//   auto budget = std::make_shared<ByteBudget>(256 * 1024 * 1024);
//   ByteLease lease(budget.get());
//   if (!lease.grow_to(body.size())) { /* refuse the request */ }

#include <atomic>
#include <cstddef>

namespace wexo::net {

class ByteBudget {
 public:
  explicit ByteBudget(std::size_t limit) : limit_(limit) {}
  ByteBudget(const ByteBudget&) = delete;
  ByteBudget& operator=(const ByteBudget&) = delete;

  // Takes `bytes` when the total stays within the limit; false (nothing taken) otherwise.
  bool try_take(std::size_t bytes);
  void give_back(std::size_t bytes);
  std::size_t in_use() const { return in_use_.load(std::memory_order_relaxed); }
  std::size_t limit() const { return limit_; }

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> in_use_{0};
};

// What one request holds of a budget (none: no limit); given back when the lease ends.
class ByteLease {
 public:
  explicit ByteLease(ByteBudget* budget = nullptr) : budget_(budget) {}
  ByteLease(const ByteLease&) = delete;
  ByteLease& operator=(const ByteLease&) = delete;
  ~ByteLease() { release(); }

  // Holds `total` bytes in all (never less than already held); false when the budget cannot give
  // the difference, which then stays untaken.
  bool grow_to(std::size_t total);
  void release();
  std::size_t held() const { return held_; }

 private:
  ByteBudget* budget_;
  std::size_t held_ = 0;
};

}  // namespace wexo::net
