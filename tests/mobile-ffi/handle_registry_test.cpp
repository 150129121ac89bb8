// Object handles and the callback-table slots, tested directly (no exported object uses them yet).
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mobile-ffi/boundary/boundary_fault.hpp"
#include "mobile-ffi/boundary/callback_tables.hpp"
#include "mobile-ffi/boundary/handle_registry.hpp"

namespace wexo::mobile_ffi {
namespace handle_registry_test {

struct Tracked {
  explicit Tracked(std::atomic<int>& destroyed) : destroyed(destroyed) {}
  ~Tracked() { ++destroyed; }
  std::atomic<int>& destroyed;
};

TEST(MobileHandleRegistry, CountsReferencesAndOutlivesRunningCalls) {
  HandleRegistry<Tracked> registry("Tracked");
  std::atomic<int> destroyed{0};
  const std::uint64_t handle = registry.insert(std::make_shared<Tracked>(destroyed));
  ASSERT_NE(handle, 0u);
  EXPECT_NE(registry.insert(std::make_shared<Tracked>(destroyed)), handle);

  // A method call consumes a cloned reference; the host's own stays.
  EXPECT_EQ(registry.clone(handle), handle);
  EXPECT_EQ(registry.references(handle), 2u);
  {
    std::shared_ptr<Tracked> in_call = registry.take(handle);
    EXPECT_EQ(registry.references(handle), 1u);
    // The host frees its last reference while the call still runs: the object waits for the call.
    registry.release(handle);
    EXPECT_FALSE(registry.contains(handle));
    EXPECT_EQ(destroyed.load(), 0);
  }
  EXPECT_EQ(destroyed.load(), 1);

  try {
    registry.clone(handle);
    FAIL() << "a released handle was cloned";
  } catch (const BoundaryFault& fault) {
    EXPECT_EQ(std::string(fault.what()), "unknown Tracked handle " + std::to_string(handle));
  }
}

TEST(MobileHandleRegistry, ConcurrentClonesAndReleasesBalance) {
  HandleRegistry<Tracked> registry("Tracked");
  std::atomic<int> destroyed{0};
  const std::uint64_t handle = registry.insert(std::make_shared<Tracked>(destroyed));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        registry.clone(handle);
        registry.take(handle);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(registry.references(handle), 1u);
  EXPECT_EQ(destroyed.load(), 0);
  registry.release(handle);
  EXPECT_EQ(destroyed.load(), 1);
}

void free_a(std::uint64_t) {}
void free_b(std::uint64_t) {}

TEST(MobileCallbackTables, UnsetSlotIsAFaultAndLaterRegistrationsReplace) {
  try {
    (void)streaming_agent_provider_table();
    FAIL() << "an unset slot was read";
  } catch (const BoundaryFault& fault) {
    EXPECT_EQ(std::string(fault.what()), "callback table of WexoStreamingAgentProvider is not set");
  }
  static const CallbackTableWexoAgentProvider first{free_a, nullptr, nullptr};
  static const CallbackTableWexoAgentProvider second{free_b, nullptr, nullptr};
  register_agent_provider_table(&first);
  EXPECT_EQ(&agent_provider_table(), &first);
  register_agent_provider_table(&second);
  EXPECT_EQ(agent_provider_table().free, &free_b);
}

}  // namespace handle_registry_test
}  // namespace wexo::mobile_ffi
