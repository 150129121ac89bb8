#pragma once
// The rendered parts of profile version views that never change, by version id: the capability list
// (the "capabilities" array, as the JSON writer's text) and the version object's text after its
// "archivedAt" member. The detail document of a profile with many versions then neither reads and
// renders the capabilities again on every request nor renders the version members again: the texts
// go into the document as they are.
//
// No entry ever needs invalidating: a version's capabilities are written with the version in one
// transaction, and a version's content is written once; neither changes afterwards, except the
// version's "archivedAt", which is not kept. They go only with their version (when its profile is
// deleted), and a version id is a random UUID that never comes back. The version rows themselves are
// still read every time, for the versions that exist now and their archive times.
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

// The kept texts of one version's view.
struct VersionViewText {
  std::string capabilities;  // the "capabilities" array
  std::string version_tail;  // append_profile_version_tail of the version row
};

class VersionCapabilityCache {
 public:
  static constexpr std::size_t kDefaultCapacity = 2048;

  explicit VersionCapabilityCache(std::size_t capacity = kDefaultCapacity);
  VersionCapabilityCache(const VersionCapabilityCache&) = delete;
  VersionCapabilityCache& operator=(const VersionCapabilityCache&) = delete;

  // The rendering stored for the version, none when there is none; a hit counts as a use.
  std::shared_ptr<const VersionViewText> find(const Uuid& version_id);
  // Stores the texts of a version whose row the caller read (so all its capabilities were committed
  // with it); an existing entry is kept.
  void insert(const Uuid& version_id, std::shared_ptr<const VersionViewText> view);

  std::size_t size() const;
  std::size_t capacity() const { return capacity_; }

 private:
  struct Entry {
    std::shared_ptr<const VersionViewText> view;
    std::list<Uuid>::iterator place;
  };

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::list<Uuid> recency_;  // most recently used first
  std::unordered_map<Uuid, Entry> entries_;
};

}  // namespace wexo::server::api
