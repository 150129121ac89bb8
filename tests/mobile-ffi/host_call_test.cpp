// Calling a host callback: a host table implemented here answers each way a host can, and the
// library side reads the answer through the worker catch-all.
#include <string>

#include <gtest/gtest.h>

#include "mobile-ffi/boundary/callback_tables.hpp"
#include "mobile-ffi/boundary/host_call.hpp"

namespace wexo::mobile_ffi {
namespace host_call_test {

// What the host's invoke writes for the next call.
struct HostAnswer {
  std::int8_t code = 0;
  std::string result;
  std::string error;
};
HostAnswer next_answer;
std::string last_request;

void host_invoke(std::uint64_t, ByteBuffer request, ByteBuffer* result, CallStatus* status) {
  {
    const OwnedBuffer owned(request);
    last_request = std::string(owned.text());
  }
  status->code = next_answer.code;
  if (next_answer.code == 0)
    *result = buffer_from_text(next_answer.result);
  else
    status->error_buf = buffer_from_text(next_answer.error);
}
void host_free(std::uint64_t) {}
std::uint64_t host_clone(std::uint64_t handle) { return handle; }

const CallbackTableWexoAgentProvider kHostTable{host_free, host_clone, host_invoke};

std::string bytes_text(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

// One call as a provider adapter makes it: a request, the host's answer lifted as a string.
Result<std::string, CallFailure> call_host() {
  return run_host_call_worker<std::string>([]() -> Result<std::string, WexoRuntimeError> {
    const CallbackTableWexoAgentProvider& table = agent_provider_table();
    CallStatus status = fresh_host_status();
    ByteBuffer result = empty_buffer();
    table.invoke(7, buffer_from_text("request"), &result, &status);
    return finish_host_call<std::string>(status, result, [](NestedReader& in) { return in.string(); });
  });
}

TEST(MobileHostCall, EveryAnswerOfTheHost) {
  register_agent_provider_table(&kHostTable);
  struct Case {
    const char* what;
    HostAnswer answer;
    std::optional<std::string> value;
    CallFailure failure;
  };
  const Case cases[] = {
      {"result", {0, bytes_text({0, 0, 0, 2, 'o', 'k'}), ""}, "ok", {}},
      {"item error",
       {1, "", bytes_text({0, 0, 0, 1, 0, 0, 0, 1, 'x'})},
       std::nullopt,
       CallFailure::item(WexoRuntimeError::invalid_config("x"))},
      {"host fault", {2, "", "boom"}, std::nullopt, CallFailure::unexpected_failure("host callback failed: boom")},
      {"other code", {5, "", "odd"}, std::nullopt, CallFailure::unexpected_failure("host callback failed: odd")},
      {"result with junk",
       {0, bytes_text({0, 0, 0, 2, 'o', 'k', 0}), ""},
       std::nullopt,
       CallFailure::unexpected_failure("host callback failed: junk data left in buffer after lifting (count: 1)")},
      {"unreadable error",
       {1, "", bytes_text({0, 0, 0, 3, 0, 0, 0, 0})},
       std::nullopt,
       CallFailure::unexpected_failure(
           "host callback failed: host callback error could not be read: Invalid WexoRuntimeError enum value: 3")},
  };
  for (const Case& c : cases) {
    next_answer = c.answer;
    auto outcome = call_host();
    EXPECT_EQ(last_request, "request") << c.what;
    if (c.value) {
      ASSERT_TRUE(outcome.has_value()) << c.what << ": " << outcome.error().text;
      EXPECT_EQ(*outcome, *c.value) << c.what;
    } else {
      ASSERT_FALSE(outcome.has_value()) << c.what;
      EXPECT_EQ(outcome.error(), c.failure) << c.what;
    }
  }
}

TEST(MobileHostCall, WorkerCatchesEveryEscape) {
  auto unset = run_host_call_worker<void>([]() -> Result<void, WexoRuntimeError> {
    (void)streaming_agent_provider_table();
    return {};
  });
  ASSERT_FALSE(unset.has_value());
  EXPECT_EQ(unset.error().text, "callback table of WexoStreamingAgentProvider is not set");
  auto panic = run_host_call_worker<int>([]() -> Result<int, WexoRuntimeError> { throw 1; });
  ASSERT_FALSE(panic.has_value());
  EXPECT_EQ(panic.error(), CallFailure::unexpected_failure("Unknown panic!"));
}

}  // namespace host_call_test
}  // namespace wexo::mobile_ffi
