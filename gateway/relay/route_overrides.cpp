#include "gateway/relay/route_overrides.hpp"

#include "common/text/unicode.hpp"

#include <limits>
#include <mutex>

namespace wexo::gateway {

Result<std::uint64_t, std::string> RouteOverrides::replace_active(RouteMap routes) {
  if (routes.empty()) return unexpected(std::string("route combination must contain at least one agent"));
  for (const auto& [agent, provider] : routes) {
    if (trim_whitespace(agent).empty() || trim_whitespace(provider).empty()) {
      return unexpected(std::string("route combination contains an empty agent or provider key"));
    }
  }
  std::unique_lock lock(lock_);
  previous_ = std::move(active_);
  active_ = std::move(routes);
  return bump();
}

std::optional<std::uint64_t> RouteOverrides::restore_previous() {
  std::unique_lock lock(lock_);
  if (!previous_) return std::nullopt;
  active_ = std::move(*previous_);
  previous_.reset();
  return bump();
}

std::uint64_t RouteOverrides::clear() {
  std::unique_lock lock(lock_);
  active_.clear();
  previous_.reset();
  return bump();
}

std::optional<std::string> RouteOverrides::provider_for(const std::string& agent_key) const {
  std::shared_lock lock(lock_);
  const auto found = active_.find(agent_key);
  if (found == active_.end()) return std::nullopt;
  return found->second;
}

RouteSnapshot RouteOverrides::snapshot() const {
  std::shared_lock lock(lock_);
  return RouteSnapshot{generation_, active_, previous_.has_value()};
}

std::uint64_t RouteOverrides::bump() {
  if (generation_ != std::numeric_limits<std::uint64_t>::max()) ++generation_;
  return generation_;
}

}  // namespace wexo::gateway
