#pragma once
// HandleRegistry<T>: the object handles of one object type. A handle is an opaque u64 (never 0)
// that stands for counted references to one shared object; every reference has the same value.
// Counts change atomically; the registry's lock is held only to find or remove an entry. A call
// that consumes a reference keeps the object alive through the shared pointer it gets, so an object
// is destroyed only when its last reference is released and no running call still holds it.
//
//   const std::uint64_t handle = registry.insert(std::make_shared<Runtime>(...));   // 1 reference
//   registry.clone(handle);                         // 2 references
//   std::shared_ptr<Runtime> runtime = registry.take(handle);   // the call's reference: 1 left
//   registry.release(handle);                       // 0: gone from the registry

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "mobile-ffi/boundary/boundary_fault.hpp"

namespace wexo::mobile_ffi {

template <class T>
class HandleRegistry {
 public:
  // `type_name` names the object type in fault texts ("unknown WexoEmbeddedRuntime handle 7").
  explicit HandleRegistry(std::string_view type_name) : type_name_(type_name) {}

  // A new handle with one reference to `object`.
  std::uint64_t insert(std::shared_ptr<T> object) {
    auto slot = std::make_unique<Slot>(std::move(object));
    std::unique_lock lock(mutex_);
    std::uint64_t handle = 0;
    do {
      handle = next_++;
    } while (handle == 0 || slots_.contains(handle));
    slots_.emplace(handle, std::move(slot));
    return handle;
  }

  // Adds a reference; returns the same handle.
  std::uint64_t clone(std::uint64_t handle) {
    std::shared_lock lock(mutex_);
    find(handle).references.fetch_add(1, std::memory_order_relaxed);
    return handle;
  }

  // The object, without changing the count.
  std::shared_ptr<T> get(std::uint64_t handle) const {
    std::shared_lock lock(mutex_);
    return find(handle).object;
  }

  // Consumes one reference and returns the object; the caller's pointer keeps it alive.
  std::shared_ptr<T> take(std::uint64_t handle) {
    std::shared_ptr<T> object = get(handle);
    release(handle);
    return object;
  }

  // Releases one reference; the last one removes the entry (and, unless a call still holds the
  // object, destroys it, outside the registry's lock).
  void release(std::uint64_t handle) {
    std::shared_ptr<T> last;
    {
      std::shared_lock lock(mutex_);
      if (find(handle).references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    }
    {
      std::unique_lock lock(mutex_);
      auto it = slots_.find(handle);
      if (it == slots_.end()) return;
      last = std::move(it->second->object);
      slots_.erase(it);
    }
  }

  std::uint64_t references(std::uint64_t handle) const {
    std::shared_lock lock(mutex_);
    return find(handle).references.load(std::memory_order_relaxed);
  }
  bool contains(std::uint64_t handle) const {
    std::shared_lock lock(mutex_);
    return slots_.contains(handle);
  }

 private:
  struct Slot {
    explicit Slot(std::shared_ptr<T> object) : object(std::move(object)) {}
    std::shared_ptr<T> object;
    std::atomic<std::uint64_t> references{1};
  };

  Slot& find(std::uint64_t handle) const {
    auto it = slots_.find(handle);
    if (it == slots_.end()) throw BoundaryFault(fmt::format("unknown {} handle {}", type_name_, handle));
    return *it->second;
  }

  std::string_view type_name_;
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::uint64_t, std::unique_ptr<Slot>> slots_;
  std::uint64_t next_ = 1;
};

}  // namespace wexo::mobile_ffi
