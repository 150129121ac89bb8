#pragma once
// The rendered capability lists of profile versions (the "capabilities" array of a version view, as
// the JSON writer's text), by version id, so the detail document of a profile with many versions
// neither reads and renders them again on every request nor copies them: the text goes into the
// document as it is.
//
// No entry ever needs invalidating: a version's capabilities are written with the version in one
// transaction and never change afterwards; they go only with their version (when its profile is
// deleted), and a version id is a random UUID that never comes back. Only the capabilities are kept:
// the version rows themselves are read fresh every time.
//
// Bounded by a number of versions; past it the least recently used entries go. Safe to share between
// threads; the lock is held for a lookup or an insert only.

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "common/uuid.hpp"

namespace wexo::server::api {

class VersionCapabilityCache {
 public:
  static constexpr std::size_t kDefaultCapacity = 2048;

  explicit VersionCapabilityCache(std::size_t capacity = kDefaultCapacity);
  VersionCapabilityCache(const VersionCapabilityCache&) = delete;
  VersionCapabilityCache& operator=(const VersionCapabilityCache&) = delete;

  // The rendering stored for the version, none when there is none; a hit counts as a use.
  std::shared_ptr<const std::string> find(const Uuid& version_id);
  // Stores the rendering of a version whose row the caller read (so all its capabilities were
  // committed with it); an existing entry is kept.
  void insert(const Uuid& version_id, std::shared_ptr<const std::string> capabilities);

  std::size_t size() const;
  std::size_t capacity() const { return capacity_; }

 private:
  struct Entry {
    std::shared_ptr<const std::string> capabilities;
    std::list<Uuid>::iterator place;
  };

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::list<Uuid> recency_;  // most recently used first
  std::unordered_map<Uuid, Entry> entries_;
};

}  // namespace wexo::server::api
