// WexoEmbeddedRuntime's invocation, snapshot, trace outbox and local binding methods through the
// loaded library.
#include <gtest/gtest.h>

#include "tests/mobile-ffi/runtime_host.hpp"

namespace wexo::testing {
namespace runtime_methods_test {

// Builds the fixture the tests share: provider "p" behind agent "a" behind endpoint "e". The
// function returns a value, so it can use EXPECT but not ASSERT: a failed setup step is reported,
// yet the test goes on with whatever runtime it got.
HostRuntime echo_runtime(std::string_view project) {
  HostProviders::install();
  HostRuntime runtime;
  EXPECT_EQ(HostRuntime::create(project, &runtime).code, 0);
  // Echoes the request data back in the variant it came in. A JSON answer also stores
  // {"seen":true} as session state, which the snapshot test looks for.
  const std::uint64_t provider = HostProviders::add([](const HostRequest& request, std::uint64_t) {
    // Binary answers are encoded by hand: the data, then the metadata string "{}", then a zero
    // byte meaning no state follows.
    if (request.data_variant == 2) return HostAnswer{0, binary_data(request.data) + nested_string("{}") + '\0', {}};
    return HostAnswer::json(request.data, "{}", R"({"seen":true})");
  });
  EXPECT_EQ(runtime.register_provider("p", provider).code, 0);
  EXPECT_EQ(runtime.register_agent("a", "p", {"chat"}).code, 0);
  EXPECT_EQ(runtime.register_endpoint("e", "a", "chat").code, 0);
  return runtime;
}

// The bytes of a byte-array result.
std::string byte_array(const Reply& reply) { return reply.bytes.substr(4); }

TEST(MobileRuntimeMethods, StartInvokeReadsItsArguments) {
  HostRuntime runtime = echo_runtime("project-1");
  // Malformed arguments fail in the call itself, before an invocation exists. The rfind(..., 0)
  // comparison pins the message's prefix and leaves the parser's own detail free to change.
  const HostError bad_data = read_error(runtime.start_invoke("e", json_data("{")));
  EXPECT_EQ(bad_data.variant, 2);
  EXPECT_EQ(bad_data.message.rfind("invalid runtime definition: invocation JSON is invalid: ", 0), 0u)
      << bad_data.message;
  // A complete value followed by more text is refused too, so the whole string has to be one JSON
  // document.
  EXPECT_EQ(read_error(runtime.start_invoke("e", json_data("1 2")))
                .message.rfind("invalid runtime definition: invocation JSON is invalid: ", 0),
            0u);
  EXPECT_EQ(read_error(runtime.start_invoke("e", json_data("1"), "{"))
                .message.rfind("invalid runtime definition: invocation metadata is invalid: ", 0),
            0u);
  EXPECT_EQ(read_error(runtime.start_invoke("e", json_data("1"), "{}", "bad session")).message,
            "invalid runtime definition: session must be a portable identifier");
  // A bare variant tag of 3 fails while the argument is being decoded, so the reply has code 2 and
  // its bytes are the plain message, not an error record for read_error.
  const Reply bad_variant = runtime.start_invoke("e", be32(3));
  EXPECT_EQ(bad_variant.code, 2);
  EXPECT_EQ(bad_variant.bytes, "Failed to convert arg 'data':\nInvalid WexoInvocationData enum value: 3");
  // Nothing above used up a handle.
  for (const char* metadata : {"null", "[]"}) {
    // Metadata has to parse but need not be an object. Whitespace around the data is accepted as
    // well.
    const Reply started = runtime.start_invoke("e", json_data(" [1, 2] "), metadata);
    ASSERT_EQ(started.code, 0) << metadata;
    EXPECT_EQ(runtime.wait_final(started.bytes).state, 3);
  }
  // The explicit length keeps the leading zero byte, which would otherwise end the literal. 0xff
  // is never valid UTF-8, so the round trip shows the payload is not treated as text.
  const Reply binary = runtime.start_invoke("e", binary_data(std::string("\0\xff", 2)));
  ASSERT_EQ(binary.code, 0);
  const HostRuntime::Poll done = runtime.wait_final(binary.bytes);
  ASSERT_EQ(done.state, 3);
  EXPECT_EQ(done.result->data_variant, 2);
  EXPECT_EQ(done.result->data, std::string("\0\xff", 2));
}

TEST(MobileRuntimeMethods, TakeAndUnknownHandles) {
  HostRuntime runtime = echo_runtime("project-1");
  // An unknown endpoint does not fail the start: the caller gets a handle, and the error appears
  // once the invocation is polled to its end.
  const Reply unregistered = runtime.start_invoke("nowhere", json_data("1"));
  ASSERT_EQ(unregistered.code, 0);
  EXPECT_EQ(unregistered.bytes, "invocation-1");
  EXPECT_EQ(runtime.wait_final(unregistered.bytes).error, "endpoint nowhere is not registered");

  const Reply started = runtime.start_invoke("e", json_data("\"x\""));
  ASSERT_EQ(started.code, 0);
  ASSERT_EQ(runtime.wait_final(started.bytes).state, 3);
  // Taking a finished invocation removes it, so a second take reports the handle as not found.
  // Polling leaves it in place.
  const Reply taken = runtime.call<ByteBuffer>("take_invocation", text(started.bytes));
  ASSERT_EQ(taken.code, 0);
  const HostError again = read_error(runtime.call<ByteBuffer>("take_invocation", text(started.bytes)));
  EXPECT_EQ(again.variant, 2);
  EXPECT_EQ(again.message, "invocation " + started.bytes + " was not found");
  for (const char* method : {"poll_invocation", "drain_invocation_events"}) {
    EXPECT_EQ(read_error(runtime.call<ByteBuffer>(method, text("invocation-99"))).message,
              "invocation invocation-99 was not found");
  }
  EXPECT_EQ(read_error(runtime.call<void>("cancel_invocation", text("invocation-99"))).message,
            "invocation invocation-99 was not found");
  // Cancelling a finished invocation changes nothing.
  ASSERT_EQ(runtime.call<void>("cancel_invocation", text(unregistered.bytes)).code, 0);
  // Still failed (4), not cancelled, and still readable because this handle was never taken.
  EXPECT_EQ(runtime.poll(unregistered.bytes).state, 4);
}

TEST(MobileRuntimeMethods, Snapshots) {
  HostRuntime runtime = echo_runtime("project-1");
  const Reply fresh = runtime.call<ByteBuffer>("export_snapshot");
  ASSERT_EQ(fresh.code, 0);
  EXPECT_EQ(byte_array(fresh), R"({"version":1,"projectId":"project-1","sessions":{}})");
  // The reply goes back with its four leading bytes intact, since the argument uses the same
  // byte-array encoding. They are stripped just for comparing the JSON.
  EXPECT_EQ(runtime.call<void>("restore_snapshot", text(fresh.bytes)).code, 0);

  const Reply started = runtime.start_invoke("e", json_data("1"));
  ASSERT_EQ(runtime.wait_final(started.bytes).state, 3);
  const Reply exported = runtime.call<ByteBuffer>("export_snapshot");
  // The invocation named no session, so the helper's default "s1" is used. One completed run gives
  // revision 1 with the state the provider returned.
  EXPECT_NE(byte_array(exported).find(R"("s1":{"revision":1,"state":{"seen":true}})"), std::string::npos)
      << byte_array(exported);
  EXPECT_EQ(runtime.call<void>("restore_snapshot", text(exported.bytes)).code, 0);

  HostRuntime other = echo_runtime("project-2");
  // The snapshot records projectId "project-1", so a runtime of project-2 refuses it even though
  // it is well formed.
  const HostError foreign = read_error(other.call<void>("restore_snapshot", text(exported.bytes)));
  EXPECT_EQ(foreign.variant, 2);
  EXPECT_EQ(foreign.message, "runtime snapshot is invalid");
  // One byte beyond the encoded array makes the argument itself undecodable, hence code 2 as for a
  // bad variant tag.
  const Reply junk = other.call<void>("restore_snapshot", text(exported.bytes + "x"));
  EXPECT_EQ(junk.code, 2);
}

TEST(MobileRuntimeMethods, TraceOutbox) {
  HostRuntime runtime = echo_runtime("project-1");
  EXPECT_EQ(runtime.call<ByteBuffer>("pending_runtime_traces", std::uint32_t{0}).bytes, "[]");
  EXPECT_EQ(runtime.call<ByteBuffer>("pending_runtime_traces", std::uint32_t{10}).bytes, "[]");
  const Reply started = runtime.start_invoke("e", json_data("1"));
  ASSERT_EQ(runtime.wait_final(started.bytes).state, 3);
  const Reply pending = runtime.call<ByteBuffer>("pending_runtime_traces", std::uint32_t{10});
  ASSERT_EQ(pending.code, 0);
  EXPECT_EQ(pending.bytes.rfind(R"([{"id":"trace-)", 0), 0u) << pending.bytes;
  EXPECT_NE(pending.bytes.find(R"("invocationId":"invocation-1")"), std::string::npos);
  EXPECT_NE(pending.bytes.find(R"("status":"completed")"), std::string::npos);
  // Reading does not consume: the same records come back until they are acknowledged.
  EXPECT_EQ(runtime.call<ByteBuffer>("pending_runtime_traces", std::uint32_t{10}).bytes, pending.bytes);
  // The prefix [{"id":" is 8 characters long, so the id starts at index 8 and runs to the next
  // quote, "trace-" included.
  const std::string id = pending.bytes.substr(8, pending.bytes.find('"', 8) - 8);
  EXPECT_EQ(runtime.call<void>("acknowledge_runtime_traces", text(string_sequence({}))).code, 0);
  // An unknown id is ignored and does not stop the known one beside it from being removed.
  EXPECT_EQ(runtime.call<void>("acknowledge_runtime_traces", text(string_sequence({id, "unknown"}))).code, 0);
  EXPECT_EQ(runtime.call<ByteBuffer>("pending_runtime_traces", std::uint32_t{10}).bytes, "[]");
}

TEST(MobileRuntimeMethods, LocalProviderBindings) {
  HostRuntime runtime = echo_runtime("project-1");
  EXPECT_EQ(runtime.call<ByteBuffer>("local_provider_bindings").bytes, "[]");
  // No provider "llm" is registered here, so a binding does not depend on registration. Saving the
  // same id again replaces the configuration.
  EXPECT_EQ(runtime.call<void>("save_local_provider_binding", text("llm"), text(R"({"model":"a"})")).code, 0);
  EXPECT_EQ(runtime.call<void>("save_local_provider_binding", text("llm"), text(R"({"model":"b"})")).code, 0);
  // A configuration may be any of JSON's shapes, here an array. It is listed below without its
  // spaces, as [1,{"x":2}].
  EXPECT_EQ(runtime.call<void>("save_local_provider_binding", text("asr"), text(" [1, {\"x\":2}] ")).code, 0);
  EXPECT_EQ(read_error(runtime.call<void>("save_local_provider_binding", text("x"), text("{")))
                .message.rfind("invalid runtime definition: provider binding is invalid: ", 0),
            0u);
  EXPECT_EQ(read_error(runtime.call<void>("save_local_provider_binding", text("bad id"), text("{}"))).message,
            "invalid runtime definition: provider must be a portable identifier");
  // Each entry is searched for separately, so the order of the list is left open.
  const std::string bindings = runtime.call<ByteBuffer>("local_provider_bindings").bytes;
  EXPECT_NE(bindings.find(R"({"providerId":"llm","configuration":{"model":"b"}})"), std::string::npos) << bindings;
  EXPECT_NE(bindings.find(R"({"providerId":"asr","configuration":[1,{"x":2}]})"), std::string::npos) << bindings;
  EXPECT_EQ(bindings.find(R"("model":"a")"), std::string::npos);
}

}  // namespace runtime_methods_test
}  // namespace wexo::testing
