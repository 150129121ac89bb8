/*
 * Exercises a value kept behind a lock and reached through callbacks given to read and write,
 * which return the callback's outcome or PoisonedLock. An exception that escapes while the lock is
 * held exclusively poisons the value, and later calls then fail without running their callback.
 * The second template argument picks the mutex, and with it whether readers share the lock.
 */
#include "common/poisonable.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace wexo {
namespace poisonable_test {

TEST(Poisonable, ReadsAndWrites) {
  Poisonable<std::map<std::string, int>> table;
  ASSERT_TRUE(table.write([](auto& map) { map["a"] = 1; }).has_value());
  auto a = table.read([](const auto& map) { return map.at("a"); });
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(*a, 1);
  // The arguments after std::in_place act as a count and a value, giving three sevens rather than
  // the two elements 3 and 7.
  Poisonable<std::vector<int>, std::mutex> list(std::in_place, 3, 7);
  EXPECT_EQ(list.read([](const auto& v) { return v.size(); }).value(), 3u);
}

TEST(Poisonable, ExceptionInWritePoisonsAndTravelsOn) {
  Poisonable<int> value(std::in_place, 5);
  EXPECT_THROW((void)value.write([](int& v) {
    // The assignment lands before the throw, so the value is left changed; poisoning keeps later
    // callers from reading that 6.
    v = 6;
    throw std::runtime_error("half-way");
  }),
               std::runtime_error);
  EXPECT_TRUE(value.is_poisoned());
  EXPECT_EQ(value.read([](int v) { return v; }).error(), PoisonedLock{});
  bool ran = false;
  EXPECT_FALSE(value.write([&](int&) { ran = true; }).has_value());
  EXPECT_FALSE(ran) << "nothing runs on a poisoned value";
}

TEST(Poisonable, SharedReadDoesNotPoisonButExclusiveReadDoes) {
  Poisonable<int> shared;
  EXPECT_THROW((void)shared.read([](int) -> int { throw std::runtime_error("reader"); }), std::runtime_error);
  EXPECT_FALSE(shared.is_poisoned());

  // A std::mutex has no shared mode, so a read holds it exclusively and a throw counts as it does
  // in write.
  Poisonable<int, std::mutex> exclusive;
  EXPECT_THROW((void)exclusive.read([](int) -> int { throw std::runtime_error("reader"); }), std::runtime_error);
  EXPECT_TRUE(exclusive.is_poisoned());
}

TEST(Poisonable, WritersAreSerialised) {
  Poisonable<int> counter;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // `++v` is not atomic, so the total reaches 4 * 10000 reliably only if write excludes the
      // other threads.
      for (int i = 0; i < 10000; ++i) (void)counter.write([](int& v) { ++v; });
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter.read([](int v) { return v; }).value(), 40000);
}

}  // namespace poisonable_test
}  // namespace wexo
