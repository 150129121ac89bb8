// App providers behind C++ callback tables, called by the runtime through the loaded library.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "tests/mobile-ffi/runtime_host.hpp"

namespace wexo::testing {
namespace host_provider_test {

HostRuntime runtime_with(std::string_view type, std::uint64_t provider) {
  HostProviders::install();
  HostRuntime runtime;
  EXPECT_EQ(HostRuntime::create("project-1", &runtime).code, 0);
  const Reply registered = type.empty() ? runtime.register_provider("p", provider)
                                        : runtime.register_streaming_provider("p", type, provider);
  EXPECT_EQ(registered.code, 0) << read_error(registered).message;
  EXPECT_EQ(runtime.register_agent("a", "p", {"chat"}, R"({"z":1,"a":2})").code, 0);
  EXPECT_EQ(runtime.register_endpoint("e", "a", "chat").code, 0);
  return runtime;
}

TEST(MobileHostProvider, ANativeAnswerCompletesTheInvocation) {
  HostRequest seen;
  std::mutex mutex;
  const std::uint64_t provider = HostProviders::add([&](const HostRequest& request, std::uint64_t invocation) {
    EXPECT_EQ(invocation, 0u);
    std::lock_guard lock(mutex);
    seen = request;
    return HostAnswer::json(R"( {"ok" : true} )", R"({"kind":"x"})", R"({"turns":1})");
  });
  HostRuntime runtime = runtime_with("", provider);
  const Reply started = runtime.start_invoke("e", json_data(R"({"b":1, "a":[1.0]})"), R"({"m":true})");
  ASSERT_EQ(started.code, 0) << read_error(started).message;
  EXPECT_EQ(started.bytes, "invocation-1");
  const HostRuntime::Poll done = runtime.wait_final(started.bytes);
  ASSERT_EQ(done.state, 3) << done.error.value_or("");
  ASSERT_TRUE(done.result.has_value());
  EXPECT_FALSE(done.error.has_value());
  const HostResult& result = *done.result;
  EXPECT_EQ(result.invocation_id, "invocation-1");
  EXPECT_EQ(result.project_id, "project-1");
  EXPECT_EQ(result.endpoint, "e");
  EXPECT_EQ(result.session_id, "s1");
  EXPECT_EQ(result.agent_id, "a");
  EXPECT_EQ(result.provider_id, "p");
  EXPECT_EQ(result.capability, "chat");
  EXPECT_EQ(result.data_variant, 1);
  EXPECT_EQ(result.data, R"({"ok":true})");
  EXPECT_EQ(result.metadata_json, R"({"kind":"x"})");
  EXPECT_EQ(result.state_revision, 1u);
  EXPECT_EQ(result.state_json, R"({"turns":1})");
  // One entry for the whole provider call, its members in this order.
  EXPECT_EQ(result.trace_json.rfind(R"([{"name":"provider.invoke","status":"completed","durationMs":)", 0), 0u)
      << result.trace_json;
  EXPECT_NE(result.trace_json.find(R"(,"attributes":)"), std::string::npos) << result.trace_json;

  std::lock_guard lock(mutex);
  EXPECT_EQ(seen.project_id, "project-1");
  EXPECT_EQ(seen.endpoint, "e");
  EXPECT_EQ(seen.session_id, "s1");
  EXPECT_EQ(seen.provider_id, "p");
  EXPECT_EQ(seen.agent_id, "a");
  EXPECT_EQ(seen.agent_name, "Agent a");
  EXPECT_EQ(seen.agent_metadata_json, R"({"a":2,"z":1})");
  EXPECT_EQ(seen.capability, "chat");
  EXPECT_EQ(seen.data, R"({"a":[1.0],"b":1})");
  EXPECT_EQ(seen.metadata_json, R"({"m":true})");
  EXPECT_EQ(seen.state_json, "{}");
  EXPECT_EQ(seen.state_revision, 0u);
}

TEST(MobileHostProvider, FailuresOfTheHostFailTheProviderCall) {
  struct Case {
    const char* what;
    HostAnswer answer;
  };
  const Case cases[] = {
      {"the app's error", HostAnswer::runtime_error("model exploded")},
      {"an unexpected host failure", HostAnswer{2, {}, "host crashed"}},
      {"an unreadable response", HostAnswer{0, "\x01", {}}},
      {"response data that is not JSON", HostAnswer::json("{")},
      {"an empty state", HostAnswer::json("1", "{}", std::string())},
  };
  for (const Case& c : cases) {
    for (const std::string_view type : {std::string_view(), std::string_view("gpu")}) {
      const std::uint64_t provider =
          HostProviders::add([answer = c.answer, type](const HostRequest&, std::uint64_t invocation) {
            if (!type.empty()) free_invocation(invocation);
            return answer;
          });
      HostRuntime runtime = runtime_with(type, provider);
      const Reply started = runtime.start_invoke("e", json_data("1"));
      ASSERT_EQ(started.code, 0);
      const HostRuntime::Poll done = runtime.wait_final(started.bytes);
      EXPECT_EQ(done.state, 4) << c.what;
      const bool unreadable_json = std::string_view(c.what).find("JSON") != std::string_view::npos ||
                                   std::string_view(c.what).find("state") != std::string_view::npos;
      if (unreadable_json) {
        EXPECT_EQ(done.error.value_or("").rfind("invalid runtime definition: provider state is invalid: ", 0) == 0 ||
                      done.error.value_or("").rfind("invalid runtime definition: invocation JSON is invalid: ", 0) == 0,
                  true)
            << c.what << ": " << done.error.value_or("");
      } else {
        EXPECT_EQ(done.error, "provider p request failed") << c.what;
      }
    }
  }
}

TEST(MobileHostProvider, WithoutACallbackTableTheCallFailsNotTheProcess) {
  HostProviders::install();
  const std::uint64_t provider =
      HostProviders::add([](const HostRequest&, std::uint64_t) { return HostAnswer::json("1"); });
  HostRuntime runtime = runtime_with("", provider);
  LoadedLibrary& lib = LoadedLibrary::get();
  lib.fn<void(const CallbackTableWexoAgentProvider*)>(ffi_name("fn_init_callback_wexoagentprovider"))(nullptr);
  const Reply started = runtime.start_invoke("e", json_data("1"));
  ASSERT_EQ(started.code, 0);
  const HostRuntime::Poll done = runtime.wait_final(started.bytes);
  HostProviders::install();
  EXPECT_EQ(done.state, 4);
  EXPECT_EQ(done.error, "provider p request failed");
}

TEST(MobileHostProvider, CancelAnswersAtOnceWhileTheHostCallRunsOn) {
  Gate entered;
  Gate release;
  std::atomic<bool> finished{false};
  std::atomic<bool> saw_cancel{false};
  const std::uint64_t provider = HostProviders::add([&](const HostRequest&, std::uint64_t invocation) {
    entered.open();
    release.wait();
    const Reply cancelled =
        call_export<std::int8_t>("fn_method_wexoproviderinvocation_is_cancelled", clone_invocation(invocation));
    saw_cancel = cancelled.code == 0 && cancelled.number == 1;
    free_invocation(invocation);
    finished = true;
    return HostAnswer::json("\"late\"");
  });
  {
    HostRuntime runtime = runtime_with("gpu", provider);
    const Reply started = runtime.start_invoke("e", json_data("1"));
    ASSERT_EQ(started.code, 0);
    ASSERT_TRUE(entered.wait());
    ASSERT_EQ(runtime.call<void>("cancel_invocation", text(started.bytes)).code, 0);
    // Cancelled at once, while the app's call is still blocked.
    EXPECT_EQ(runtime.poll(started.bytes).state, 5);
    EXPECT_FALSE(finished.load());
    // The runtime object goes while the call still runs: the provider object stays with the call.
    runtime.reset();
    EXPECT_EQ(HostProviders::frees(provider), 0);
  }
  release.open();
  ASSERT_TRUE(HostProviders::wait_freed(provider));
  EXPECT_TRUE(finished.load());
  EXPECT_TRUE(saw_cancel.load());
  EXPECT_EQ(HostProviders::frees(provider), 1);
}

TEST(MobileHostProvider, AReplacedProviderFinishesItsRunningCall) {
  Gate entered;
  Gate release;
  const std::uint64_t old_provider = HostProviders::add([&](const HostRequest&, std::uint64_t) {
    entered.open();
    release.wait();
    return HostAnswer::json("\"old\"");
  });
  const std::uint64_t new_provider =
      HostProviders::add([](const HostRequest&, std::uint64_t) { return HostAnswer::json("\"new\""); });
  HostRuntime runtime = runtime_with("", old_provider);
  const Reply running = runtime.start_invoke("e", json_data("1"));
  ASSERT_EQ(running.code, 0);
  ASSERT_TRUE(entered.wait());
  ASSERT_EQ(runtime.register_provider("p", new_provider).code, 0);
  EXPECT_EQ(HostProviders::frees(old_provider), 0);  // the running call still holds it
  release.open();
  const HostRuntime::Poll old_done = runtime.wait_final(running.bytes);
  ASSERT_EQ(old_done.state, 3);
  EXPECT_EQ(old_done.result->data, "\"old\"");
  ASSERT_TRUE(HostProviders::wait_freed(old_provider));
  const Reply next = runtime.start_invoke("e", json_data("1"));
  const HostRuntime::Poll new_done = runtime.wait_final(next.bytes);
  ASSERT_EQ(new_done.state, 3);
  EXPECT_EQ(new_done.result->data, "\"new\"");
  EXPECT_EQ(HostProviders::frees(old_provider), 1);
  EXPECT_EQ(HostProviders::frees(new_provider), 0);
  runtime.reset();
  ASSERT_TRUE(HostProviders::wait_freed(new_provider));
  EXPECT_EQ(HostProviders::frees(new_provider), 1);
}

TEST(MobileHostProvider, AStreamingInvocationDrainsStartedDeltasAndCompleted) {
  const std::uint64_t provider = HostProviders::add([](const HostRequest&, std::uint64_t invocation) {
    EXPECT_EQ(invocation_call_void("activity", invocation).code, 0);
    const Reply empty_binary = call_export<void>("fn_method_wexoproviderinvocation_output_delta",
                                                 clone_invocation(invocation), text(binary_data("")));
    EXPECT_EQ(empty_binary.code, 0) << empty_binary.bytes;
    for (const char* piece : {"\"Hel\"", "\"lo\""}) {
      const Reply delta = call_export<void>("fn_method_wexoproviderinvocation_output_delta",
                                            clone_invocation(invocation), text(json_data(piece)));
      EXPECT_EQ(delta.code, 0) << delta.bytes;
    }
    // Metadata must be one JSON value: empty text is refused and hands nothing on.
    const Reply refused = call_export<void>("fn_method_wexoproviderinvocation_stage_started",
                                            clone_invocation(invocation), text(be32(1)), text(""));
    EXPECT_EQ(read_error(refused).message.rfind("invalid runtime definition: provider stage metadata is invalid: ", 0),
              0u);
    const Reply started = call_export<void>("fn_method_wexoproviderinvocation_stage_started",
                                            clone_invocation(invocation), text(be32(6)), text(" {} "));
    EXPECT_EQ(started.code, 0) << started.bytes;
    const Reply completed =
        call_export<void>("fn_method_wexoproviderinvocation_stage_completed", clone_invocation(invocation),
                          text(be32(6)), std::uint64_t{5}, text(R"({"outputTokens":2})"));
    EXPECT_EQ(completed.code, 0) << completed.bytes;
    const Reply bad_stage = call_export<void>("fn_method_wexoproviderinvocation_stage_started",
                                              clone_invocation(invocation), text(be32(8)), text("{}"));
    EXPECT_EQ(bad_stage.code, 2);
    EXPECT_EQ(bad_stage.bytes, "Failed to convert arg 'stage':\nInvalid WexoProviderStage enum value: 8");
    free_invocation(invocation);
    return HostAnswer::json("\"Hello\"");
  });
  HostRuntime runtime = runtime_with("  gpu  ", provider);
  const Reply started = runtime.start_invoke("e", json_data("1"));
  ASSERT_EQ(started.code, 0);
  const HostRuntime::Poll done = runtime.wait_final(started.bytes);
  ASSERT_EQ(done.state, 3) << done.error.value_or("");
  EXPECT_NE(done.result->trace_json.find(
                R"({"name":"decode","status":"completed","durationMs":5,"attributes":{"outputTokens":2}})"),
            std::string::npos)
      << done.result->trace_json;

  const Reply drained = runtime.call<ByteBuffer>("drain_invocation_events", text(started.bytes));
  ASSERT_EQ(drained.code, 0);
  const std::string none(1, '\0');
  const std::string some(1, '\1');
  const std::string expected = be32(4) +                                                   // four events
                               be64(1) + be32(1) + none + none +                           // Started
                               be64(2) + be32(2) + some + binary_data("") + none +         // the empty delta
                               be64(3) + be32(2) + some + json_data("\"Hello\"") + none +  // merged deltas
                               be64(4) + be32(3) + some + json_data("\"Hello\"") + none;   // Completed
  EXPECT_EQ(drained.bytes, expected);
  // Drained events are gone.
  EXPECT_EQ(runtime.call<ByteBuffer>("drain_invocation_events", text(started.bytes)).bytes, be32(0));
}

TEST(MobileHostProvider, ProviderRegistrations) {
  HostRuntime runtime;
  HostProviders::install();
  ASSERT_EQ(HostRuntime::create("project-1", &runtime).code, 0);
  const std::uint64_t blank =
      HostProviders::add([](const HostRequest&, std::uint64_t) { return HostAnswer::json("1"); });
  const HostError refused = read_error(runtime.register_streaming_provider("p", " \t ", blank));
  EXPECT_EQ(refused.variant, 1);
  EXPECT_EQ(refused.message, "provider type is required");
  EXPECT_EQ(HostProviders::frees(blank), 1);  // released at once

  const std::uint64_t bad_id =
      HostProviders::add([](const HostRequest&, std::uint64_t) { return HostAnswer::json("1"); });
  EXPECT_EQ(read_error(runtime.register_provider("a/b", bad_id)).message,
            "invalid runtime definition: provider must be a portable identifier");
  EXPECT_EQ(HostProviders::frees(bad_id), 1);

  const std::uint64_t first =
      HostProviders::add([](const HostRequest&, std::uint64_t) { return HostAnswer::json("1"); });
  const std::uint64_t second =
      HostProviders::add([](const HostRequest&, std::uint64_t) { return HostAnswer::json("2"); });
  ASSERT_EQ(runtime.register_provider("p", first).code, 0);
  ASSERT_EQ(runtime.register_streaming_provider("p", "gpu", second).code, 0);
  EXPECT_EQ(HostProviders::frees(first), 1);  // replaced
  EXPECT_EQ(runtime.call<std::int8_t>("unregister_provider", text("p")).number, 1u);
  EXPECT_EQ(HostProviders::frees(second), 1);
  EXPECT_EQ(runtime.call<std::int8_t>("unregister_provider", text("p")).number, 0u);

  struct LocalModel {
    const char* method;
    std::vector<std::string> extra;
    const char* message;
  };
  const std::string llama = nested_string("") + be32(4096) + be32(0) + be32(256);
  const std::string whisper = nested_string("/models/w.bin") + std::string(1, '\0');
  const LocalModel locals[] = {
      {"register_llama_provider", {}, "local llama is provided by the separate Android llama module"},
      {"register_llama_provider_with_backends",
       {"/lib"},
       "local llama is provided by the separate Android llama module"},
      {"register_whisper_provider", {}, "local Whisper is provided by the separate Android Whisper module"},
  };
  for (const LocalModel& local : locals) {
    const std::string config = std::string(local.method).find("whisper") != std::string::npos ? whisper : llama;
    const Reply reply = local.extra.empty()
                            ? runtime.call<void>(local.method, text("l"), text(config))
                            : runtime.call<void>(local.method, text("l"), text(config), text(local.extra[0]));
    const HostError error = read_error(reply);
    EXPECT_EQ(error.variant, 1) << local.method;
    EXPECT_EQ(error.message, local.message);
  }
  const Reply junk = runtime.call<void>("register_llama_provider", text("l"), text(llama + "x"));
  EXPECT_EQ(junk.code, 2);
  EXPECT_EQ(junk.bytes, "Failed to convert arg 'config':\njunk data left in buffer after lifting (count: 1)");
}

TEST(MobileHostProvider, ABadArgumentLeavesTheOtherBuffersReleased) {
  // Run under the sanitizers, a buffer left behind shows as a leak.
  HostRuntime runtime;
  HostProviders::install();
  ASSERT_EQ(HostRuntime::create("project-1", &runtime).code, 0);
  const Reply bad_sequence = runtime.call<void>("register_agent", text("a"), text("A"), text("p"),
                                                text(be32(5) + nested_string("chat")), text("{}"));
  EXPECT_EQ(bad_sequence.code, 2);
  EXPECT_EQ(bad_sequence.bytes, "Failed to convert arg 'capabilities':\nnot enough bytes remaining in buffer (0 < 4)");
  const Reply unknown = call_export<void>("fn_method_wexoembeddedruntime_register_agent", std::uint64_t{987654321},
                                          text("a"), text("A"), text("p"), text(string_sequence({"chat"})), text("{}"));
  EXPECT_EQ(unknown.code, 2);
  const std::uint64_t provider =
      HostProviders::add([](const HostRequest&, std::uint64_t) { return HostAnswer::json("1"); });
  const Reply unknown_provider_call = call_export<void>("fn_method_wexoembeddedruntime_register_provider",
                                                        std::uint64_t{987654321}, text("p"), provider);
  EXPECT_EQ(unknown_provider_call.code, 2);
  EXPECT_EQ(HostProviders::frees(provider), 1);
  const Reply bad_record =
      runtime.call<void>("register_endpoint", ByteBuffer{0, 3, nullptr}, text("a"), text("chat"), std::uint64_t{1});
  EXPECT_EQ(bad_record.code, 2);
}

}  // namespace host_provider_test
}  // namespace wexo::testing
