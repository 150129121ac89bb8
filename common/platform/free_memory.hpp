#pragma once
// Memory the allocator keeps after it was freed, and handing it back to the system. A process that
// served a spike (large request bodies, pages of large traces) otherwise keeps its peak resident
// size for good: glibc's malloc keeps freed memory in its arenas, tcmalloc in its page heap.
//
// The allocator is found at run time: when tcmalloc is in the process (the `wexo` program links
// it), its MallocExtension C functions, looked up by name; else glibc's mallinfo2 and malloc_trim.
//
//   FreeMemoryReturner returner(std::chrono::seconds(10), 64 << 20);  // until it is destroyed

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string_view>
#include <thread>

namespace wexo {

// "tcmalloc" or "glibc": the allocator free_heap_bytes and release_free_heap speak to.
std::string_view heap_allocator_name();
// The bytes the allocator holds free and could hand back (tcmalloc: its page heap's free bytes;
// glibc: the free bytes of its arenas).
std::size_t free_heap_bytes();
// Hands the allocator's free memory back to the system (tcmalloc: MallocExtension_ReleaseFreeMemory;
// glibc: malloc_trim(0), which leaves the chunks counted as free). Takes the allocator's lock
// while it runs: not for a hot path.
void release_free_heap();

// A thread that looks every `period` at free_heap_bytes() and, when it is above `threshold`, hands
// that memory back. At a steady load the allocator's free memory stays below the threshold and
// nothing is released; after a spike the memory goes back within a period.
class FreeMemoryReturner {
 public:
  FreeMemoryReturner(std::chrono::milliseconds period, std::size_t threshold);
  FreeMemoryReturner(const FreeMemoryReturner&) = delete;
  FreeMemoryReturner& operator=(const FreeMemoryReturner&) = delete;
  ~FreeMemoryReturner();  // stops and joins the thread

 private:
  void run(std::chrono::milliseconds period, std::size_t threshold);

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace wexo
