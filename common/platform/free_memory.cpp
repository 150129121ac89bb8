#include "common/platform/free_memory.hpp"

#include <dlfcn.h>
#include <malloc.h>

#include <algorithm>

namespace wexo {

namespace {

// tcmalloc's C interface (gperftools/malloc_extension_c.h), when it is in the process.
struct Tcmalloc {
  using GetNumericProperty = int (*)(const char*, std::size_t*);
  using ReleaseFreeMemory = void (*)();
  GetNumericProperty get_numeric_property = nullptr;
  ReleaseFreeMemory release_free_memory = nullptr;
  bool present() const { return get_numeric_property != nullptr && release_free_memory != nullptr; }
};

const Tcmalloc& tcmalloc() {
  static const Tcmalloc found = [] {
    Tcmalloc t;
    t.get_numeric_property =
        reinterpret_cast<Tcmalloc::GetNumericProperty>(::dlsym(RTLD_DEFAULT, "MallocExtension_GetNumericProperty"));
    t.release_free_memory =
        reinterpret_cast<Tcmalloc::ReleaseFreeMemory>(::dlsym(RTLD_DEFAULT, "MallocExtension_ReleaseFreeMemory"));
    return t;
  }();
  return found;
}

}  // namespace

std::string_view heap_allocator_name() { return tcmalloc().present() ? "tcmalloc" : "glibc"; }

std::size_t free_heap_bytes() {
  const Tcmalloc& t = tcmalloc();
  if (t.present()) {
    std::size_t free = 0;
    return t.get_numeric_property("tcmalloc.pageheap_free_bytes", &free) ? free : 0;
  }
  return ::mallinfo2().fordblks;
}

void release_free_heap() {
  const Tcmalloc& t = tcmalloc();
  if (t.present()) {
    t.release_free_memory();
  } else {
    ::malloc_trim(0);
  }
}

FreeMemoryReturner::FreeMemoryReturner(std::chrono::milliseconds period, std::size_t threshold)
    : thread_([this, period, threshold] { run(period, threshold); }) {}

FreeMemoryReturner::~FreeMemoryReturner() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void FreeMemoryReturner::run(std::chrono::milliseconds period, std::size_t threshold) {
  // glibc still counts what malloc_trim handed back as free (the pages go, the chunks stay in its
  // bins): the threshold is counted from what was free right after the last release.
  std::size_t left_free = 0;
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, period, [this] { return stopping_; })) {
    lock.unlock();
    const std::size_t free = free_heap_bytes();
    left_free = std::min(left_free, free);
    if (free - left_free > threshold) {
      release_free_heap();
      left_free = free_heap_bytes();
    }
    lock.lock();
  }
}

}  // namespace wexo
