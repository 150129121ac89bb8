#include "common/platform/free_memory.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/process_memory.hpp"

namespace wexo {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// 96 MiB in blocks below glibc's mmap threshold, written so they are resident, then all freed but
// the last: it keeps the freed blocks from being trimmed off the top of the heap by free() itself,
// so the allocator holds them free until they are handed back.
std::unique_ptr<char[]> leave_free_memory() {
  std::vector<std::unique_ptr<char[]>> blocks;
  for (std::size_t i = 0; i < 96 * 16; ++i) {
    blocks.emplace_back(new char[64 * 1024]);
    std::memset(blocks.back().get(), 1, 64 * 1024);
  }
  std::unique_ptr<char[]> last = std::move(blocks.back());
  blocks.pop_back();
  return last;
}

TEST(FreeMemory, TheReturnerHandsFreeMemoryBackToTheSystem) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocators keep freed memory themselves";
#endif
  const std::size_t before = testing::own_memory_bytes("VmRSS");
  const std::unique_ptr<char[]> last = leave_free_memory();
  const std::size_t kept = testing::own_memory_bytes("VmRSS");
  ASSERT_GT(kept, before + 64 * kMiB) << heap_allocator_name();
  EXPECT_GT(free_heap_bytes(), 64 * kMiB) << heap_allocator_name();

  // Below the threshold nothing is released; above it, within a period or two.
  {
    const FreeMemoryReturner idle(std::chrono::milliseconds(20), 1024 * kMiB);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_GT(testing::own_memory_bytes("VmRSS"), before + 64 * kMiB);
  }
  const FreeMemoryReturner returner(std::chrono::milliseconds(20), 16 * kMiB);
  std::size_t now = kept;
  for (int i = 0; i < 250 && now > before + 32 * kMiB; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    now = testing::own_memory_bytes("VmRSS");
  }
  EXPECT_LE(now, before + 32 * kMiB) << (kept - before) / kMiB << " MiB held, " << (now - before) / kMiB << " left";
}

}  // namespace
}  // namespace wexo
