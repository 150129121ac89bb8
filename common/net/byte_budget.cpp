/*
 * Bounds the bytes in use with one atomic total and, for named holders, a mutex-guarded map of
 * what each holds. A lease remembers its amount and its holder, so it returns exactly what it took
 * to the place it was counted.
 */
#include "common/net/byte_budget.hpp"

#include <algorithm>
#include <utility>

namespace wexo::net {

bool ByteBudget::try_take(std::size_t bytes) {
  std::size_t used = in_use_.load(std::memory_order_relaxed);
  do {
    // Subtracting from the limit avoids overflow in `used + bytes`. With limit 100 and 70 used, 30
    // passes (70 > 70 is false) and 40 is refused (70 > 60).
    if (bytes > limit_ || used > limit_ - bytes) return false;
  } while (!in_use_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
  return true;
}

void ByteBudget::give_back(std::size_t bytes) { in_use_.fetch_sub(bytes, std::memory_order_relaxed); }

ByteBudget::Taken ByteBudget::try_take_for(const std::string& holder, std::size_t bytes) {
  std::lock_guard lock(holders_mutex_);
  const auto found = holders_.find(holder);
  const std::size_t held = found == holders_.end() ? 0 : found->second;
  if (bytes > share_ || held > share_ - bytes) return Taken::over_share;
  // The total is taken before the map changes, so a refusal leaves the holder's count as it was.
  if (!try_take(bytes)) return Taken::over_limit;
  if (found == holders_.end()) {
    holders_.emplace(holder, bytes);
  } else {
    found->second += bytes;
  }
  return Taken::yes;
}

void ByteBudget::give_back_for(const std::string& holder, std::size_t bytes) {
  {
    std::lock_guard lock(holders_mutex_);
    const auto found = holders_.find(holder);
    if (found != holders_.end()) {
      found->second -= std::min(found->second, bytes);
      if (found->second == 0) holders_.erase(found);
    }
  }
  give_back(bytes);
}

std::size_t ByteBudget::held_by(const std::string& holder) const {
  std::lock_guard lock(holders_mutex_);
  const auto found = holders_.find(holder);
  return found == holders_.end() ? 0 : found->second;
}

void ByteLease::charge_to(std::string holder) {
  if (!budget_ || holder == holder_) return;
  const std::size_t held = held_;
  // Must run before `holder_` changes, since it gives the bytes back under the old name.
  release();
  holder_ = std::move(holder);
  // What was held moves to the new holder; when its share cannot take it, the lease holds less
  // and its next growth is refused.
  grow_to(held);
}

bool ByteLease::grow_to(std::size_t total) {
  if (!budget_ || total <= held_) return true;
  refused_by_share_ = false;
  // The lease's own share: one request never holds more than one holder may.
  if (total > budget_->share()) {
    refused_by_share_ = true;
    return false;
  }
  // Only the difference is taken: growing from 10 to 25 asks for 15.
  const std::size_t more = total - held_;
  if (holder_.empty()) {
    if (!budget_->try_take(more)) return false;
  } else {
    const ByteBudget::Taken taken = budget_->try_take_for(holder_, more);
    if (taken != ByteBudget::Taken::yes) {
      refused_by_share_ = taken == ByteBudget::Taken::over_share;
      return false;
    }
  }
  held_ = total;
  return true;
}

void ByteLease::release() {
  if (budget_ && held_ != 0) {
    if (holder_.empty()) {
      budget_->give_back(held_);
    } else {
      budget_->give_back_for(holder_, held_);
    }
  }
  // Zeroing makes a repeated release, such as the destructor's, return nothing twice.
  held_ = 0;
}

}  // namespace wexo::net
