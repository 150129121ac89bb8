// The runtime bridge through the loaded library: request frames in, response frames out, and the
// event frames of bridge-started invocations drained by the host.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "tests/mobile-ffi/runtime_host.hpp"

namespace wexo::testing {
namespace runtime_bridge_test {

// The id is fixed at "1" so the response can be compared as one whole string.
constexpr std::string_view kHelloFrame =
    R"({"type":"req","id":"1","method":"runtime.hello","params":{"protocol":"wexo.runtime-bridge/1"}})";

// A sequence-of-strings result read back.
std::vector<std::string> strings_of(const Reply& reply) {
  // A failed call leaves error bytes in the reply, not a sequence. The expectation records them,
  // and the return below keeps them from being decoded as a count and lengths.
  EXPECT_EQ(reply.code, 0) << reply.bytes;
  std::vector<std::string> out;
  if (reply.code != 0) return out;
  // Big-endian: bytes 00 00 01 02 give 258. The cast to an unsigned byte keeps values from 0x80 up
  // from being sign-extended over the bits already gathered.
  auto read32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(reply.bytes[at + i]);
    return v;
  };
  // The layout is a count, then a length and that many bytes for each string. For the single
  // string "ab" the count is 1, the length at offset 4 is 2, and `at` ends at 4 + 4 + 2 = 10, the
  // size of the whole reply.
  const std::uint32_t count = read32(0);
  std::size_t at = 4;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t len = read32(at);
    out.push_back(reply.bytes.substr(at + 4, len));
    at += 4 + len;
  }
  // Bytes left over mean that the count or a length was misread, even if the strings themselves
  // look right.
  EXPECT_EQ(at, reply.bytes.size());
  return out;
}

// Returns the raw reply so that tests of refused frames can pass it to read_error; answer() is for
// calls that must succeed.
Reply send_frame(const HostRuntime& runtime, std::string_view frame) {
  return runtime.call<ByteBuffer>("handle_bridge_frame", text(frame));
}

// The one response frame to a request.
std::string answer(const HostRuntime& runtime, std::string_view frame) {
  const std::vector<std::string> frames = strings_of(send_frame(runtime, frame));
  EXPECT_EQ(frames.size(), 1u) << frame;
  // A value-returning function cannot use ASSERT, so a missing frame is recorded above and an
  // empty string goes back instead of an index past the end.
  return frames.empty() ? std::string() : frames[0];
}

// Draining consumes: frames returned here do not come back in a later drain, so a test that needs
// several of them must keep the vector.
std::vector<std::string> drain(const HostRuntime& runtime) {
  return strings_of(runtime.call<ByteBuffer>("drain_bridge_frames"));
}

// The parts are pasted in unescaped. That lets tests pass params of the wrong shape, such as null
// or [1], but id and method must not hold characters that JSON would need escaped.
std::string request(std::string_view id, std::string_view method, std::string_view params) {
  return R"({"type":"req","id":")" + std::string(id) + R"(","method":")" + std::string(method) + R"(","params":)" +
         std::string(params) + "}";
}

Json parsed(std::string_view text) { return json::read_json(text).value(); }

// The handle of a successful invoke response.
std::string handle_of(std::string_view response) {
  const Json frame = parsed(response);
  // Checked before the payload is read, so a refused request shows its whole response in the
  // failure.
  EXPECT_TRUE(frame.at("ok").get<bool>()) << response;
  return frame.at("payload").at("handle").get<std::string>();
}

// A runtime whose provider streams "Hel" and "lo" before answering "Hello"; every request it sees is
// recorded.
struct BridgeRuntime {
  HostRuntime runtime;
  // Shared pointers, because the provider's lambda keeps its own copies: the recording stays valid
  // when the fixture is moved out of bridge_runtime, and after the test's copy is gone, since
  // provider slots are not erased.
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<HostRequest>> seen = std::make_shared<std::vector<HostRequest>>();
};

BridgeRuntime bridge_runtime(std::string_view project = "p") {
  // The callback tables have to be with the library before a registered provider can be called
  // through them.
  HostProviders::install();
  BridgeRuntime out;
  EXPECT_EQ(HostRuntime::create(project, &out.runtime).code, 0);
  const std::uint64_t provider =
      HostProviders::add([mutex = out.mutex, seen = out.seen](const HostRequest& request, std::uint64_t invocation) {
        {
          // The invocation runs outside the test's own flow of control, so the vector is shared.
          // The scope ends before the calls back into the library, which keeps the lock from being
          // held across them.
          const std::lock_guard lock(*mutex);
          seen->push_back(request);
        }
        for (const char* piece : {"\"Hel\"", "\"lo\""}) {
          // The delta call consumes the reference it is given. Each piece therefore gets its own
          // clone, and the original stays usable for the next one.
          call_export<void>("fn_method_wexoproviderinvocation_output_delta", clone_invocation(invocation),
                            text(json_data(piece)));
        }
        // The original reference belongs to this behaviour and is released once, after the last
        // delta.
        free_invocation(invocation);
        return HostAnswer::json("\"Hello\"");
      });
  // The agent names the provider and the endpoint names the agent, so the three are registered in
  // that order.
  EXPECT_EQ(out.runtime.register_streaming_provider("prov", "stream", provider).code, 0);
  EXPECT_EQ(out.runtime.register_agent("a", "prov", {"chat"}).code, 0);
  EXPECT_EQ(out.runtime.register_endpoint("e", "a", "chat").code, 0);
  return out;
}

TEST(MobileRuntimeBridge, Hello) {
  BridgeRuntime host = bridge_runtime();
  const HostRuntime& runtime = host.runtime;
  EXPECT_EQ(answer(runtime, kHelloFrame),
            R"({"type":"res","id":"1","ok":true,"payload":{"projectId":"p","protocol":"wexo.runtime-bridge/1"}})");
  // A hello changes nothing and may come again.
  EXPECT_EQ(answer(runtime, kHelloFrame), answer(runtime, kHelloFrame));

  const std::string mismatch =
      R"({"code":"protocol_mismatch","message":"runtime bridge protocol is not supported","details":{"supported":"wexo.runtime-bridge/1"}})";
  // The protocol must match exactly: another version, another letter case and an empty string get
  // the same refusal, which names the supported one.
  for (const char* other : {"wexo.runtime-bridge/2", "WEXO.runtime-bridge/1", ""}) {
    EXPECT_EQ(answer(runtime, request("h2", "runtime.hello", R"({"protocol":")" + std::string(other) + "\"}")),
              R"({"type":"res","id":"h2","ok":false,"error":)" + mismatch + "}")
        << other;
  }
  const std::string required =
      R"({"code":"invalid_params","message":"runtime bridge request parameters are invalid","details":{"reason":"request params are required"}})";
  // Absent params and an explicit null count as the same mistake and give the same error for each
  // of these methods.
  for (const char* method : {"runtime.hello", "runtime.invoke", "runtime.cancel"}) {
    EXPECT_EQ(answer(runtime, R"({"type":"req","id":"n","method":")" + std::string(method) + "\"}"),
              R"({"type":"res","id":"n","ok":false,"error":)" + required + "}")
        << method;
    EXPECT_EQ(answer(runtime, request("n", method, "null")),
              R"({"type":"res","id":"n","ok":false,"error":)" + required + "}")
        << method;
  }
  const Json extra =
      parsed(answer(runtime, request("x", "runtime.hello", R"({"protocol":"wexo.runtime-bridge/1","extra":1})")));
  EXPECT_EQ(extra.at("id"), "x");
  EXPECT_EQ(extra.at("error").at("code"), "invalid_params");
  // rfind with position 0 can match only at the start, so this pins the beginning of the reason
  // and leaves the rest of its wording open.
  EXPECT_EQ(extra.at("error").at("details").at("reason").get<std::string>().rfind("unknown field `extra`", 0), 0u)
      << json::write_json(extra);
  EXPECT_EQ(parsed(answer(runtime, request("x", "runtime.hello", "[1]"))).at("error").at("code"), "invalid_params");

  // An unknown method is refused before its params are looked at.
  for (const char* params : {"null", "5", R"({"protocol":"x"})"}) {
    // The name differs from runtime.hello only in the case of one letter. With null params a known
    // method would report invalid_params, so method_not_found shows which check comes first.
    EXPECT_EQ(
        answer(runtime, request("m-7", "runtime.Hello", params)),
        R"({"type":"res","id":"m-7","ok":false,"error":{"code":"method_not_found","message":"runtime bridge method is not supported"}})");
  }
  EXPECT_EQ(
      answer(runtime, R"({"type":"req","id":"m","method":"runtime.other"})"),
      R"({"type":"res","id":"m","ok":false,"error":{"code":"method_not_found","message":"runtime bridge method is not supported"}})");
  // Responses are returned by the call that carried the request; none of the exchanges above may
  // leave anything in the event queue.
  EXPECT_EQ(drain(runtime), std::vector<std::string>());
}

TEST(MobileRuntimeBridge, OnlyRequestFramesAreTaken) {
  BridgeRuntime host = bridge_runtime();
  for (const char* frame : {R"({"type":"res","id":"1","ok":true})", R"({"type":"event","event":"x","payload":{}})"}) {
    // These frames are well formed but of the wrong type. The call itself fails with a runtime
    // error (variant 2) and no response frame is produced.
    const HostError refused = read_error(send_frame(host.runtime, frame));
    EXPECT_EQ(refused.variant, 2) << frame;
    EXPECT_EQ(refused.message, "runtime bridge accepts request frames from the host");
  }
  // Without a readable request and a usable id there is nothing to address a response to, so these
  // too fail the call, unlike bad params, which come back as a response with ok false.
  EXPECT_EQ(read_error(send_frame(host.runtime, "")).message, "protocol frame is empty");
  EXPECT_EQ(read_error(send_frame(host.runtime, "{")).message, "invalid protocol frame");
  EXPECT_EQ(read_error(send_frame(host.runtime, R"({"type":"req","id":"","method":"runtime.hello"})")).message,
            "request id must not be empty");
}

TEST(MobileRuntimeBridge, InvokeAndCancel) {
  BridgeRuntime host = bridge_runtime();
  const HostRuntime& runtime = host.runtime;
  const std::string handle = handle_of(answer(runtime, request("i1", "runtime.invoke", R"({"endpoint":"e"})")));
  EXPECT_EQ(handle, "invocation-1");
  // State 3 is a completed invocation and 4, further down, a failed one. Waiting only polls, so
  // the event frames stay queued for a later drain.
  ASSERT_EQ(runtime.wait_final(handle).state, 3);
  {
    const std::lock_guard lock(*host.mutex);
    ASSERT_EQ(host.seen->size(), 1u);
    // The request named nothing but the endpoint, so these are the defaults the provider sees:
    // session "default", and JSON null for both data and metadata.
    EXPECT_EQ(host.seen->at(0).session_id, "default");
    EXPECT_EQ(host.seen->at(0).data, "null");
    EXPECT_EQ(host.seen->at(0).metadata_json, "null");
  }
  // A finished invocation cancels as a success, with the same handle.
  EXPECT_EQ(answer(runtime, request("c1", "runtime.cancel", R"({"handle":")" + handle + "\"}")),
            R"({"type":"res","id":"c1","ok":true,"payload":{"handle":"invocation-1"}})");
  EXPECT_EQ(
      answer(runtime, request("c2", "runtime.cancel", R"({"handle":"x"})")),
      R"({"type":"res","id":"c2","ok":false,"error":{"code":"runtime_error","message":"invocation x was not found"}})");
  // The handle is unknown here as well, yet the extra field decides the error: params are checked
  // before the handle is looked up.
  EXPECT_EQ(parsed(answer(runtime, request("c3", "runtime.cancel", R"({"handle":"x","y":1})"))).at("error").at("code"),
            "invalid_params");

  const std::string long_endpoint(129, 'e');
  // A malformed endpoint name is refused at once and gets no handle, in contrast to the
  // well-formed but unregistered name below.
  EXPECT_EQ(
      answer(runtime, request("i2", "runtime.invoke", R"({"endpoint":")" + long_endpoint + "\"}")),
      R"({"type":"res","id":"i2","ok":false,"error":{"code":"runtime_error","message":"invalid runtime definition: endpoint must be a portable identifier"}})");
  const Json missing = parsed(answer(runtime, request("i3", "runtime.invoke", R"({"sessionId":"s"})")));
  EXPECT_EQ(missing.at("error").at("details").at("reason"), "missing field `endpoint`");

  // An endpoint nobody registered gets a handle; the run fails and the drain tells it.
  const std::string nowhere =
      handle_of(answer(runtime, request("i4", "runtime.invoke", R"({"endpoint":"nowhere","sessionId":"s2"})")));
  ASSERT_EQ(runtime.wait_final(nowhere).state, 4);
  const std::vector<std::string> frames = drain(runtime);
  // The drain also returns the frames of the first invocation, which finished but was not drained,
  // so the failed one's are picked out by handle. The closing quote in the pattern keeps
  // invocation-1 from matching invocation-10.
  std::vector<std::string> nowhere_frames;
  for (const std::string& frame : frames) {
    if (frame.find("\"handle\":\"" + nowhere + "\"") != std::string::npos) nowhere_frames.push_back(frame);
  }
  ASSERT_EQ(nowhere_frames.size(), 2u);
  EXPECT_EQ(
      nowhere_frames[0],
      R"({"type":"event","event":"runtime.invocation.started","payload":{"event":{"kind":"started","sequence":1},"handle":")" +
          nowhere + R"("}})");
  // A failed end carries its error text inside the event and has no output member.
  EXPECT_EQ(
      nowhere_frames[1],
      R"({"type":"event","event":"runtime.invocation.failed","payload":{"event":{"error":"endpoint nowhere is not registered","kind":"failed","sequence":2},"handle":")" +
          nowhere + R"("}})");
}

TEST(MobileRuntimeBridge, OneCompletedInvocationBetweenTwoDrains) {
  BridgeRuntime host = bridge_runtime();
  const HostRuntime& runtime = host.runtime;
  // A runtime on which nothing was invoked has nothing to deliver, so the frames counted below
  // come from this one invocation.
  EXPECT_EQ(drain(runtime), std::vector<std::string>());
  const std::string handle =
      handle_of(answer(runtime, request("i", "runtime.invoke",
                                        R"({"endpoint":"e","sessionId":"s","data":{"value":1,"format":"json"}})")));
  // The end must be reached before the drain. Both deltas are then still queued and come out as
  // one, giving three frames; a drain between them would give four.
  ASSERT_EQ(runtime.wait_final(handle).state, 3);
  const std::vector<std::string> frames = drain(runtime);
  ASSERT_EQ(frames.size(), 3u);
  const char* names[] = {"runtime.invocation.started", "runtime.invocation.outputDelta",
                         "runtime.invocation.completed"};
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const Json frame = parsed(frames[i]);
    EXPECT_EQ(frame.at("type"), "event");
    EXPECT_EQ(frame.at("event"), names[i]);
    // The frame itself carries no numbering. The order is told by the sequence inside the
    // payload's event, which runs 1, 2, 3 here.
    EXPECT_FALSE(frame.contains("seq")) << frames[i];
    EXPECT_FALSE(frame.contains("stateVersion")) << frames[i];
    EXPECT_EQ(frame.at("payload").at("handle"), handle);
    EXPECT_EQ(frame.at("payload").at("event").at("sequence").get<std::uint64_t>(), i + 1);
    // Only the completed frame, at index 2, carries the invocation's output.
    EXPECT_EQ(frame.at("payload").contains("output"), i == 2) << frames[i];
  }
  // "Hel" and "lo" were sent separately and arrive joined under a single sequence number.
  EXPECT_EQ(parsed(frames[1]).at("payload").at("event").at("data"), parsed(R"({"format":"json","value":"Hello"})"));
  const Json output = parsed(frames[2]).at("payload").at("output");
  EXPECT_EQ(output.at("invocationId"), handle);
  EXPECT_EQ(output.at("sessionId"), "s");
  EXPECT_EQ(output.at("data"), parsed(R"({"format":"json","value":"Hello"})"));
  // Comparing parsed JSON would not show member order. The positions agree when the output's text
  // opens with agent, capability and data in just this order.
  EXPECT_EQ(frames[2].find(R"("output":{"agent":"a","capability":"chat","data":)"), frames[2].find(R"("output")"))
      << frames[2];
  // Released: nothing more, and the engine forgot it.
  EXPECT_EQ(drain(runtime), std::vector<std::string>());
  EXPECT_EQ(read_error(runtime.call<ByteBuffer>("poll_invocation", text(handle))).message,
            "invocation " + handle + " was not found");
}

TEST(MobileRuntimeBridge, HandlesDrainInByteOrderAndOnlyBridgeInvocationsShow) {
  BridgeRuntime host = bridge_runtime();
  const HostRuntime& runtime = host.runtime;
  // Started directly and first, so it takes invocation-1 and the bridge's own handles begin at 2.
  const Reply direct = runtime.start_invoke("e", json_data("1"));  // invocation-1, not the bridge's
  ASSERT_EQ(direct.code, 0);
  std::vector<std::string> handles;
  // Ten invocations give handles 2 to 11. Crossing from one digit to two is what makes byte order
  // differ from numeric order.
  for (int i = 0; i < 10; ++i) {
    handles.push_back(handle_of(answer(runtime, request(std::to_string(i), "runtime.invoke", R"({"endpoint":"e"})"))));
  }
  EXPECT_EQ(handles.front(), "invocation-2");
  EXPECT_EQ(handles.back(), "invocation-11");
  // All must have ended before the single drain below, or some handles could be missing from it or
  // only partly delivered.
  for (const std::string& handle : handles) ASSERT_EQ(runtime.wait_final(handle).state, 3);
  ASSERT_EQ(runtime.wait_final(direct.bytes).state, 3);
  std::vector<std::string> order;
  for (const std::string& frame : drain(runtime)) {
    const std::string handle = parsed(frame).at("payload").at("handle").get<std::string>();
    // Runs of the same handle collapse to one entry. If a handle's frames were interleaved with
    // another's it would appear twice, and the comparison with the sorted list would fail.
    if (order.empty() || order.back() != handle) order.push_back(handle);
  }
  std::vector<std::string> expected = handles;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(order, expected);  // invocation-10 and invocation-11 before invocation-2 .. invocation-9
  // The direct invocation is still the host's to take.
  EXPECT_EQ(runtime.call<ByteBuffer>("take_invocation", text(direct.bytes)).code, 0);
}

TEST(MobileRuntimeBridge, TwoConcurrentDrainsDeliverEveryFrameOnce) {
  BridgeRuntime host = bridge_runtime();
  const HostRuntime& runtime = host.runtime;
  constexpr int kInvocations = 24;
  std::vector<std::string> handles;
  std::mutex mutex;
  std::vector<std::string> frames;
  std::atomic<int> finished{0};
  std::atomic<bool> failed{false};
  // Both threads share the count of completed frames and stop when it reaches 24 together,
  // whichever of them received each one. The 20 s limit ends the loop if a frame is lost.
  auto drainer = [&] {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (finished.load() < kInvocations && std::chrono::steady_clock::now() < give_up) {
      const Reply reply = runtime.call<ByteBuffer>("drain_bridge_frames");
      if (reply.code != 0) {
        // An ASSERT here would only leave the lambda, so the failure is passed on through a flag
        // that the test checks after joining.
        failed = true;
        return;
      }
      for (const std::string& frame : strings_of(reply)) {
        // The count rises before the frame is stored, so the other thread may leave its loop while
        // this one is still storing. The list is complete only after both joins.
        if (frame.find("runtime.invocation.completed") != std::string::npos) ++finished;
        const std::lock_guard lock(mutex);
        frames.push_back(frame);
      }
      std::this_thread::yield();
    }
  };
  // The drainers start before the first invoke so that drains overlap with running invocations and
  // with each other.
  std::thread first(drainer);
  std::thread second(drainer);
  for (int i = 0; i < kInvocations; ++i) {
    handles.push_back(handle_of(answer(runtime, request("r", "runtime.invoke", R"({"endpoint":"e"})"))));
  }
  // Both joins come before any ASSERT: a failed one returns from the test, and destroying a thread
  // that is still joinable terminates the process.
  first.join();
  second.join();
  ASSERT_FALSE(failed.load());
  ASSERT_EQ(finished.load(), kInvocations);
  std::map<std::string, std::set<std::uint64_t>> sequences;
  for (const std::string& frame : frames) {
    const Json payload = parsed(frame).at("payload");
    // insert reports whether the number was new for this handle, so a frame handed to both drains
    // shows up as a repeat.
    const auto [_, fresh] = sequences[payload.at("handle").get<std::string>()].insert(
        payload.at("event").at("sequence").get<std::uint64_t>());
    EXPECT_TRUE(fresh) << "delivered twice: " << frame;
  }
  ASSERT_EQ(sequences.size(), static_cast<std::size_t>(kInvocations));
  // started, one delta or two (a drain between them keeps them apart), completed: no gaps.
  for (const auto& [handle, numbers] : sequences) {
    // The numbers are distinct, so a first of 1 and a last equal to the count prove there is no
    // gap. {1, 2, 3} passes, while {1, 2, 4} fails because its last is 4 and its size 3.
    EXPECT_TRUE(numbers.size() == 3 || numbers.size() == 4) << handle;
    EXPECT_EQ(*numbers.begin(), 1u) << handle;
    EXPECT_EQ(*numbers.rbegin(), numbers.size()) << handle;
  }
  EXPECT_EQ(drain(runtime), std::vector<std::string>());
}

}  // namespace runtime_bridge_test
}  // namespace wexo::testing
