#pragma once
// RouteOverrides: the route plan the user activated, shared by the relay session (which consults
// it to pick an invocation's provider), the terminal UI (display and undo), the capture corpus
// (which can clear it) and the benchmark (which activates a combination).
//
// A route map sends agent keys to provider keys. Every change increments the generation (which
// saturates); an activation keeps the plan it replaced, so that one undo can restore it.

#include "common/result.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>

namespace wexo::gateway {

using RouteMap = std::map<std::string, std::string>;

struct RouteSnapshot {
  std::uint64_t generation = 0;
  RouteMap active;
  bool has_previous = false;
};

class RouteOverrides {
 public:
  // The new generation. An empty map: "route combination must contain at least one agent"; an
  // agent or provider key blank after trimming: "route combination contains an empty agent or
  // provider key". A refused map changes nothing.
  Result<std::uint64_t, std::string> replace_active(RouteMap routes);
  // The new generation when a previous plan was restored; none (and nothing changed) without one.
  std::optional<std::uint64_t> restore_previous();
  // No routes, no previous plan; the new generation.
  std::uint64_t clear();
  std::optional<std::string> provider_for(const std::string& agent_key) const;
  RouteSnapshot snapshot() const;

 private:
  std::uint64_t bump();

  mutable std::shared_mutex lock_;
  std::optional<RouteMap> previous_;
  std::uint64_t generation_ = 0;
  RouteMap active_;
};

}  // namespace wexo::gateway
