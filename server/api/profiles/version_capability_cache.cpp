/*
 * Keeps rendered version texts in a map for lookup and a list for order of use, both guarded by
 * one mutex. Each map entry holds its list position, so the two must change together.
 */
#include "server/api/profiles/version_capability_cache.hpp"

#include <algorithm>

namespace wexo::server::api {

// A capacity of 0 becomes 1.
VersionCapabilityCache::VersionCapabilityCache(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

std::shared_ptr<const VersionViewText> VersionCapabilityCache::find(const Uuid& version_id) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(version_id);
  if (found == entries_.end()) return nullptr;
  // splice relinks the node without copying, so the stored iterator stays valid.
  recency_.splice(recency_.begin(), recency_, found->second.place);
  return found->second.view;
}

void VersionCapabilityCache::insert(const Uuid& version_id, std::shared_ptr<const VersionViewText> view) {
  std::lock_guard lock(mutex_);
  if (entries_.contains(version_id)) return;
  recency_.push_front(version_id);
  entries_.emplace(version_id, Entry{std::move(view), recency_.begin()});
  while (entries_.size() > capacity_) {
    entries_.erase(recency_.back());
    recency_.pop_back();
  }
}

std::size_t VersionCapabilityCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace wexo::server::api
