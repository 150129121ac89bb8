#pragma once
// The test host's side of the embedded runtime: a WexoEmbeddedRuntime handle driven through the
// loaded library the way an app's bindings would (a clone before every call that consumes a
// reference), the nested encodings a host writes, and app providers implemented in C++ behind the
// two callback tables.
//
//   HostRuntime runtime = HostRuntime::create("project-1").value();
//   const HostProvider& provider = HostProviders::add([](const HostRequest&) { return HostAnswer::json("{}"); });
//   EXPECT_EQ(runtime.call<void>("register_provider", text("p"), provider.handle).code, 0);

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tests/mobile-ffi/loaded_library.hpp"

namespace wexo::testing {

// A library buffer holding the bytes.
ByteBuffer text(std::string_view bytes);

// Nested encodings, as the host writes them.
std::string be32(std::uint32_t value);
std::string be64(std::uint64_t value);
std::string nested_string(std::string_view text);
std::string string_sequence(const std::vector<std::string>& texts);
std::string json_data(std::string_view json);     // WexoInvocationData Json
std::string binary_data(std::string_view bytes);  // WexoInvocationData Binary

// The outcome of one exported call: code, the result's bytes (or the error buffer's bytes when
// code != 0), and an integer result.
struct Reply {
  int code = 0;
  std::string bytes;
  std::uint64_t number = 0;
};

// A code 1 error buffer read back: 1 InvalidConfig, 2 Runtime.
struct HostError {
  int variant = 0;
  std::string message;
};
HostError read_error(const Reply& reply);

template <class R, class... A>
Reply call_export(std::string_view item, A... args) {
  LoadedLibrary& lib = LoadedLibrary::get();
  CallStatus status = fresh_status();
  Reply reply;
  auto* fn = lib.fn<R(A..., CallStatus*)>(ffi_name(item));
  if constexpr (std::is_void_v<R>) {
    fn(args..., &status);
  } else if constexpr (std::is_same_v<R, ByteBuffer>) {
    const ByteBuffer out = fn(args..., &status);
    if (status.code == 0) reply.bytes = lib.take(out);
  } else {
    // NOLINTNEXTLINE(bugprone-signed-char-misuse): a signed result is carried sign-extended, as the library returns it
    reply.number = static_cast<std::uint64_t>(fn(args..., &status));
  }
  // NOLINTNEXTLINE(bugprone-signed-char-misuse): the call's status code, a small signed number
  reply.code = status.code;
  if (status.code != 0) reply.bytes = lib.take_error(status);
  return reply;
}

// A WexoInvocationResult read back.
struct HostResult {
  std::string invocation_id, project_id, endpoint, session_id, agent_id, provider_id, capability;
  int data_variant = 0;
  std::string data;  // the JSON text or the bytes
  std::string metadata_json;
  std::uint64_t state_revision = 0;
  std::string state_json;
  std::string trace_json;
};

// One WexoEmbeddedRuntime handle, freed when the object goes.
class HostRuntime {
 public:
  static Reply create(std::string_view project_id, HostRuntime* out);
  static Reply open(std::string_view project_id, std::string_view database_path, HostRuntime* out);

  HostRuntime() = default;
  explicit HostRuntime(std::uint64_t handle) : handle_(handle) {}
  HostRuntime(HostRuntime&& other) noexcept : handle_(std::exchange(other.handle_, 0)) {}
  HostRuntime& operator=(HostRuntime&& other) noexcept {
    reset();
    handle_ = std::exchange(other.handle_, 0);
    return *this;
  }
  ~HostRuntime() { reset(); }
  void reset();

  std::uint64_t handle() const { return handle_; }
  // A new reference for one call.
  std::uint64_t clone() const;

  template <class R, class... A>
  Reply call(std::string_view method, A... args) const {
    return call_export<R>("fn_method_wexoembeddedruntime_" + std::string(method), clone(), args...);
  }

  // Conveniences over call.
  Reply register_provider(std::string_view id, std::uint64_t host_handle) const;
  Reply register_streaming_provider(std::string_view id, std::string_view type, std::uint64_t host_handle) const;
  Reply register_agent(std::string_view id, std::string_view provider, const std::vector<std::string>& capabilities,
                       std::string_view metadata_json = "{}") const;
  Reply register_endpoint(std::string_view name, std::string_view agent, std::string_view capability,
                          std::uint64_t timeout_ms = 30000) const;
  Reply start_invoke(std::string_view endpoint, std::string_view data_encoding, std::string_view metadata_json = "{}",
                     std::string_view session = "s1") const;
  // The poll of the handle, once its state is terminal (fails the test after 10 s).
  struct Poll {
    int state = 0;  // 1 Pending .. 5 Cancelled
    std::optional<HostResult> result;
    std::optional<std::string> error;
  };
  Poll poll(std::string_view invocation) const;
  Poll wait_final(std::string_view invocation) const;

 private:
  std::uint64_t handle_ = 0;
};

// A WexoProviderRequest read back.
struct HostRequest {
  std::string project_id, endpoint, session_id, provider_id, agent_id, agent_name;
  std::vector<std::string> agent_capabilities;
  std::string agent_metadata_json, capability;
  int data_variant = 0;
  std::string data;
  std::string metadata_json, state_json;
  std::uint64_t state_revision = 0;
};

// What a host provider answers.
struct HostAnswer {
  int code = 0;
  std::string result;  // code 0: the encoded WexoProviderResponse
  std::string error;   // code 1: an encoded WexoRuntimeError; other codes: a message

  static HostAnswer json(std::string_view data_json, std::string_view metadata_json = "{}",
                         std::optional<std::string> state_json = std::nullopt);
  static HostAnswer runtime_error(std::string_view message);
};

// App providers behind the two callback tables, keyed by their host handles. `invocation` is the
// WexoProviderInvocation handle of a streaming call (0 for a plain provider); the behaviour owns
// that reference and must free it.
using HostBehaviour = std::function<HostAnswer(const HostRequest& request, std::uint64_t invocation)>;

class HostProviders {
 public:
  // Registers both callback tables with the library (again).
  static void install();
  // A new host provider object; its handle is what register_provider takes.
  static std::uint64_t add(HostBehaviour behaviour);
  // How often the library called the table's free entry for the handle.
  static int frees(std::uint64_t handle);
  // Waits (up to 10 s) until the handle was freed at least once.
  static bool wait_freed(std::uint64_t handle);
};

// A gate a host call can wait on.
class Gate {
 public:
  void open();
  // Waits until open (up to 10 s); false on time-out.
  bool wait();
  bool is_open() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// The gateway's configuration record (no pinned certificate) and the two forms of an optional text.
inline std::string config_record(std::string_view server, std::string_view path, std::string_view metadata) {
  return nested_string(server) + nested_string(path) + std::string(1, '\0') + nested_string(metadata);
}
inline std::string none() { return std::string(1, '\0'); }
inline std::string some(std::string_view text) { return std::string(1, '\1') + nested_string(text); }

// One WexoEmbeddedGateway handle, freed when the object goes.
class HostGateway {
 public:
  explicit HostGateway(std::uint64_t handle) : handle_(handle) {}
  ~HostGateway() {
    if (handle_ != 0) call_export<void>("fn_free_wexoembeddedgateway", handle_);
  }
  template <class R, class... A>
  Reply call(std::string_view method, A... args) const {
    const Reply cloned = call_export<std::uint64_t>("fn_clone_wexoembeddedgateway", handle_);
    return call_export<R>("fn_method_wexoembeddedgateway_" + std::string(method), cloned.number, args...);
  }
  // The state index (from 1) of the status record.
  int state() const {
    const Reply status = call<ByteBuffer>("status");
    EXPECT_EQ(status.code, 0);
    return status.code == 0 ? static_cast<int>(static_cast<unsigned char>(status.bytes[3])) : -1;
  }

 private:
  std::uint64_t handle_;
};

// Calls on a WexoProviderInvocation handle (each consumes the reference given, so these clone).
Reply invocation_call_void(std::string_view method, std::uint64_t invocation);
std::uint64_t clone_invocation(std::uint64_t invocation);
void free_invocation(std::uint64_t invocation);

}  // namespace wexo::testing
