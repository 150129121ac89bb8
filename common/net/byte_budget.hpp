#pragma once
// A number of bytes shared by many requests at once (request bodies being read, answers being
// received): each takes what it holds as it grows and gives it back when done, and a request that
// would take the total past the limit is refused instead of growing. With a share, no one lease
// and no one holder (a caller named by the lease, holding any number of leases) may hold more than
// the share, so a single caller cannot take the whole budget from the others.
//
//   auto budget = std::make_shared<ByteBudget>(256 * 1024 * 1024, 32 * 1024 * 1024);
//   ByteLease lease(budget.get());
//   lease.charge_to("bearer app-key");       // optional: also counted in this holder's share
//   if (!lease.grow_to(body.size())) { /* refuse the request: lease.refused_by_share() tells why */ }

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace wexo::net {

class ByteBudget {
 public:
  // `share` 0 (or not below `limit`): no share, only the total is bounded.
  explicit ByteBudget(std::size_t limit, std::size_t share = 0)
      : limit_(limit), share_(share == 0 || share > limit ? limit : share) {}
  ByteBudget(const ByteBudget&) = delete;
  ByteBudget& operator=(const ByteBudget&) = delete;

  // Takes `bytes` when the total stays within the limit; false (nothing taken) otherwise.
  bool try_take(std::size_t bytes);
  void give_back(std::size_t bytes);

  enum class Taken { yes, over_share, over_limit };
  // Takes `bytes` for `holder` when both its share and the total stay within their bounds; nothing
  // is taken otherwise.
  Taken try_take_for(const std::string& holder, std::size_t bytes);
  void give_back_for(const std::string& holder, std::size_t bytes);

  std::size_t in_use() const { return in_use_.load(std::memory_order_relaxed); }
  std::size_t limit() const { return limit_; }
  std::size_t share() const { return share_; }
  std::size_t held_by(const std::string& holder) const;

 private:
  const std::size_t limit_;
  const std::size_t share_;
  std::atomic<std::size_t> in_use_{0};
  mutable std::mutex holders_mutex_;
  std::unordered_map<std::string, std::size_t> holders_;  // only those holding something
};

// What one request holds of a budget (none: no limit); given back when the lease ends.
class ByteLease {
 public:
  explicit ByteLease(ByteBudget* budget = nullptr) : budget_(budget) {}
  ByteLease(const ByteLease&) = delete;
  ByteLease& operator=(const ByteLease&) = delete;
  ~ByteLease() { release(); }

  // Counts what the lease holds also in `holder`'s share (empty: in no holder's). What it holds
  // already moves with it.
  void charge_to(std::string holder);

  // Holds `total` bytes in all (never less than already held); false when the budget cannot give
  // the difference, which then stays untaken: refused_by_share() then tells whether the lease's or
  // its holder's share was reached rather than the budget's limit.
  bool grow_to(std::size_t total);
  void release();
  std::size_t held() const { return held_; }
  bool refused_by_share() const { return refused_by_share_; }

 private:
  ByteBudget* budget_;
  std::string holder_;
  std::size_t held_ = 0;
  bool refused_by_share_ = false;
};

}  // namespace wexo::net
