#include "common/platform/usable_cpus.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include "common/async/blocking.hpp"
#include "common/async/io_runtime.hpp"

namespace wexo {
namespace {

// Narrows the calling thread to one of its CPUs while it lives (the count reads the calling
// thread's mask), and puts the mask back.
class OneCpuAffinity {
 public:
  OneCpuAffinity() {
    CPU_ZERO(&saved_);
    EXPECT_EQ(::sched_getaffinity(0, sizeof(saved_), &saved_), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    EXPECT_EQ(::sched_setaffinity(0, sizeof(one), &one), 0);
  }
  ~OneCpuAffinity() { ::sched_setaffinity(0, sizeof(saved_), &saved_); }
  OneCpuAffinity(const OneCpuAffinity&) = delete;
  OneCpuAffinity& operator=(const OneCpuAffinity&) = delete;

 private:
  cpu_set_t saved_;
};

TEST(UsableCpusTest, CountsTheAffinityMaskNotTheMachine) {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  ASSERT_EQ(::sched_getaffinity(0, sizeof(mask), &mask), 0);
  EXPECT_EQ(usable_cpus(), static_cast<std::size_t>(CPU_COUNT(&mask)));
  {
    const OneCpuAffinity pinned;
    EXPECT_EQ(usable_cpus(), 1u);
    // The thread counts follow: a process pinned to one CPU gets the smallest pools.
    EXPECT_EQ(async::IoRuntime::default_threads(), 2u);
    EXPECT_EQ(async::BlockingPool::default_threads(), 8u);
  }
  EXPECT_EQ(usable_cpus(), static_cast<std::size_t>(CPU_COUNT(&mask)));
}

}  // namespace
}  // namespace wexo
