#pragma once
// RuntimeBridge: the host app drives the embedded runtime through text frames of the protocol
// "wexo.runtime-bridge/1" instead of calling the invocation methods one by one.
//
//   request  {"type":"req","id":"1","method":"runtime.hello","params":{"protocol":"wexo.runtime-bridge/1"}}
//   response {"type":"res","id":"1","ok":true,"payload":{"projectId":"p","protocol":"wexo.runtime-bridge/1"}}
//
// Methods: "runtime.hello" (protocol check, no state), "runtime.invoke" (InvocationInput params;
// starts an invocation in the engine and tracks its handle), "runtime.cancel" ({"handle"}). A refused
// request is a response with ok false and one of the codes "protocol_mismatch", "method_not_found",
// "invalid_params", "runtime_error", "internal_error". The runtime never pushes frames: the host
// drains them (pump_events), and each drain turns the engine's pending events of every tracked
// invocation into "runtime.invocation.<kind>" event frames, grouped by handle in ascending byte
// order, each group oldest first; a finished invocation is then taken from the engine and forgotten.
//
// Locks: the handle set is one poisonable lock, held only to copy, insert or remove handles, never
// while the engine is called. Drains are serialised by their own mutex (taken first), so two
// concurrent drains never work on the same invocation and lose its events.

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/poisonable.hpp"
#include "common/result.hpp"
#include "gateway/protocol/frame.hpp"
#include "runtime/application.hpp"
#include "runtime/invocation_worker.hpp"

namespace wexo::mobile_ffi {

// The engine operations the bridge calls: RuntimeApplication's tracked invocations on the object's
// worker. Tests may stand between the bridge and the engine by overriding them.
class BridgeEngine {
 public:
  BridgeEngine(runtime::RuntimeApplication runtime, std::shared_ptr<runtime::InvocationWorker> worker)
      : runtime_(std::move(runtime)), worker_(std::move(worker)) {}
  virtual ~BridgeEngine() = default;

  const std::string& project_id() const { return runtime_.project_id(); }

  virtual Result<std::string, runtime::RuntimeError> start(runtime::InvocationInput input);
  virtual Result<void, runtime::RuntimeError> cancel(std::string_view handle);
  virtual Result<std::vector<runtime::InvocationEvent>, runtime::RuntimeError> drain(std::string_view handle);
  virtual Result<runtime::InvocationPoll, runtime::RuntimeError> poll(std::string_view handle);
  virtual Result<runtime::InvocationPoll, runtime::RuntimeError> take(std::string_view handle);

 private:
  runtime::RuntimeApplication runtime_;
  std::shared_ptr<runtime::InvocationWorker> worker_;
};

// The error of the two bridge methods; `text` is what the app sees (as WexoRuntimeError Runtime).
struct RuntimeBridgeError {
  enum class Kind { protocol, runtime, state_unavailable };
  Kind kind = Kind::protocol;
  std::string text;

  static RuntimeBridgeError protocol(std::string message) { return {Kind::protocol, std::move(message)}; }
  // The runtime error's full display text, not its public message.
  static RuntimeBridgeError runtime(const runtime::RuntimeError& error) { return {Kind::runtime, error.message()}; }
  static RuntimeBridgeError state_unavailable() {
    return {Kind::state_unavailable, "runtime bridge state is unavailable"};
  }
};

inline constexpr std::string_view kBridgeRequestFramesOnly = "runtime bridge accepts request frames from the host";

class RuntimeBridge {
 public:
  explicit RuntimeBridge(std::shared_ptr<BridgeEngine> engine) : engine_(std::move(engine)) {}
  RuntimeBridge(const RuntimeBridge&) = delete;
  RuntimeBridge& operator=(const RuntimeBridge&) = delete;

  // One decoded frame in, its response out; a response or event frame is a Protocol error.
  Result<protocol::ResponseFrame, RuntimeBridgeError> dispatch(const protocol::ProtocolFrame& frame);
  // The event frames of every tracked invocation's pending events (see the file comment).
  Result<std::vector<protocol::EventFrame>, RuntimeBridgeError> pump_events();

  // The encoded forms: one frame text in, the encoded response (a list of one) out; the encoded
  // event frames of one drain.
  Result<std::vector<std::string>, RuntimeBridgeError> handle_frame(std::string_view encoded_frame);
  Result<std::vector<std::string>, RuntimeBridgeError> drain_frames();

 private:
  protocol::ResponseFrame invoke(const std::string& id, runtime::InvocationInput input);

  std::shared_ptr<BridgeEngine> engine_;
  Poisonable<std::set<std::string>, std::mutex> handles_;
  std::mutex pump_mutex_;
};

}  // namespace wexo::mobile_ffi
