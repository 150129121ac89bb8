#include "common/net/byte_budget.hpp"

namespace wexo::net {

bool ByteBudget::try_take(std::size_t bytes) {
  std::size_t used = in_use_.load(std::memory_order_relaxed);
  do {
    if (bytes > limit_ || used > limit_ - bytes) return false;
  } while (!in_use_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
  return true;
}

void ByteBudget::give_back(std::size_t bytes) { in_use_.fetch_sub(bytes, std::memory_order_relaxed); }

bool ByteLease::grow_to(std::size_t total) {
  if (!budget_ || total <= held_) return true;
  if (!budget_->try_take(total - held_)) return false;
  held_ = total;
  return true;
}

void ByteLease::release() {
  if (budget_ && held_ != 0) budget_->give_back(held_);
  held_ = 0;
}

}  // namespace wexo::net
