// The provider task of an invocation runs on a strand of its own, beside its caller's.
#include "runtime/detail/provider_call.hpp"

#include <gtest/gtest.h>

#include "common/async/own_strand.hpp"
#include "tests/support/busy_strand.hpp"
#include "tests/support/test_io.hpp"

namespace wexo::runtime::detail {
namespace provider_call_test {

namespace asio = boost::asio;

// Answers at once, freeing the busy strand as it runs.
asio::awaitable<ProviderOutcome> answer_at_once(wexo::testing::BusyStrand* busy) {
  busy->release();
  co_return ProviderResponse{InvocationData::Json{Json("done")}, Json::object(), std::nullopt};
}

// An invocation made on a connection's strand: its provider task is not queued behind that strand
// (a strand nested in it would be), so it runs while the strand is busy with something else.
TEST(ProviderCall, ATaskStartedFromAStrandRunsWhileThatStrandIsBusy) {
  wexo::testing::TestIo io;
  const asio::any_io_executor strand = async::new_strand(io.executor());
  wexo::testing::BusyStrand busy(strand);
  ProviderCall call = ProviderCall::start(strand, nullptr, answer_at_once(&busy));
  EXPECT_TRUE(busy.released_in_time()) << "the provider task waited for its caller's strand";
  ASSERT_TRUE(io.run(call.wait_finished()));
  auto outcome = call.take();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->data.get_if<InvocationData::Json>()->value, Json("done"));
}

}  // namespace provider_call_test
}  // namespace wexo::runtime::detail
