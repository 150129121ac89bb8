/*
 * Pins the texts and the identity of the runtime's errors. A table gives one expected full message
 * and one public message per error, and a loop compares them with what the accessors, fmt and a
 * stream produce. A second test reads payloads back by variant type and compares whole errors.
 */
#include "runtime/errors.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace wexo::runtime {
namespace errors_test {

TEST(RuntimeError, FullAndPublicMessages) {
  struct Case {
    RuntimeError error;
    const char* full;
    // What may be shown outside. It equals the full text for some variants and drops the detail
    // for others.
    const char* public_text;
  };
  using E = RuntimeError;
  // ProviderUnavailable, Busy, ProviderFailed, Store and Snapshot keep their detail out of the
  // public text. ProviderFailed("local", "HTTP 503") still names the provider but not the HTTP
  // status. An empty payload leaves the prefix with its trailing space, and the effect limit is
  // printed as an unsigned 64-bit number up to its maximum.
  const Case cases[] = {
      {E::InvalidDefinition("agent name is required"), "invalid runtime definition: agent name is required",
       "invalid runtime definition: agent name is required"},
      {E::InvalidDefinition(""), "invalid runtime definition: ", "invalid runtime definition: "},
      {E::EndpointNotRegistered("chat"), "endpoint chat is not registered", "endpoint chat is not registered"},
      {E::AgentNotRegistered("a1"), "agent a1 is not registered", "agent a1 is not registered"},
      {E::ProviderNotRegistered("p1"), "provider p1 is not registered", "provider p1 is not registered"},
      {E::CapabilityNotSupported("p1", "chat"), "provider p1 does not support capability chat",
       "provider p1 does not support capability chat"},
      {E::IdleTimeout(30000), "agent invocation was idle for 30000 ms", "agent invocation was idle for 30000 ms"},
      {E::IdleTimeout(0), "agent invocation was idle for 0 ms", "agent invocation was idle for 0 ms"},
      {E::Cancelled(), "agent invocation was cancelled", "agent invocation was cancelled"},
      {E::ProviderUnavailable("callback stopped"), "provider is not available: callback stopped",
       "provider is not available"},
      {E::Busy("invocation queue is full"), "runtime is busy: invocation queue is full", "runtime is busy"},
      {E::ProviderFailed("local", "HTTP 503"), "provider local failed: HTTP 503", "provider local request failed"},
      {E::ProviderFailed("local", ""), "provider local failed: ", "provider local request failed"},
      {E::Store("database is locked"), "runtime store failed: database is locked",
       "runtime state could not be persisted"},
      {E::Snapshot("secret detail"), "runtime snapshot failed: secret detail", "runtime snapshot is invalid"},
      {E::EffectLimitExceeded(18446744073709551615ull), "runtime effect limit 18446744073709551615 was exceeded",
       "runtime effect limit 18446744073709551615 was exceeded"},
      {E::InvocationNotFound("invocation-7"), "invocation invocation-7 was not found",
       "invocation invocation-7 was not found"},
      {E::Internal(), "runtime internal error", "runtime internal error"},
      // Payloads go in verbatim, braces and line breaks included.
      {E::InvalidDefinition("a: {} \n b"), "invalid runtime definition: a: {} \n b",
       "invalid runtime definition: a: {} \n b"},
      {E::ProviderFailed("{p}", "x\ny"), "provider {p} failed: x\ny", "provider {p} request failed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.full);
    EXPECT_EQ(c.error.public_message(), c.public_text) << c.full;
    // Formatting and streaming must both give the full message, not the public one, so code that
    // prints an error to users has to call public_message itself.
    EXPECT_EQ(fmt::format("{}", c.error), c.full);
    std::ostringstream streamed;
    streamed << c.error;
    EXPECT_EQ(streamed.str(), c.full);
  }
}

TEST(RuntimeError, VariantsCarryTheirPayloads) {
  RuntimeError error = RuntimeError::CapabilityNotSupported("p1", "chat");
  ASSERT_TRUE(error.is<RuntimeError::CapabilityNotSupported>());
  EXPECT_FALSE(error.is<RuntimeError::ProviderNotRegistered>());
  // get_if gives a pointer, null for another variant, so this dereference relies on the ASSERT
  // above having stopped the test otherwise.
  EXPECT_EQ(error.get_if<RuntimeError::CapabilityNotSupported>()->provider, "p1");
  EXPECT_EQ(error.get_if<RuntimeError::CapabilityNotSupported>()->capability, "chat");
  EXPECT_EQ(error.get_if<RuntimeError::Busy>(), nullptr);

  EXPECT_EQ(error, RuntimeError(RuntimeError::CapabilityNotSupported("p1", "chat")));
  // Payloads take part in equality and compare by case: "chat" is not "Chat".
  EXPECT_NE(error, RuntimeError(RuntimeError::CapabilityNotSupported("p1", "Chat")));
  // The same text under two variants is still two different errors.
  EXPECT_NE(RuntimeError(RuntimeError::Store("x")), RuntimeError(RuntimeError::Snapshot("x")));
  EXPECT_EQ(invalid_definition("x"), RuntimeError(RuntimeError::InvalidDefinition("x")));
}

}  // namespace errors_test
}  // namespace wexo::runtime
