/*
 * Drives the embedded runtime from the host's side and serves the library's calls back into host
 * providers. Outgoing calls encode their arguments as length-prefixed, big-endian bytes, go
 * through call_export on a cloned handle, and have their replies decoded field by field with
 * NestedReader. Incoming calls enter through two callback tables, find a behaviour by its handle
 * in a process-wide map, run it and write back a result or an error. One mutex guards that map,
 * and a condition variable announces frees. HostProviders::install has to hand over the tables
 * before the library can reach a provider made with HostProviders::add.
 */
#include "tests/mobile-ffi/runtime_host.hpp"

#include <chrono>
#include <map>
#include <stdexcept>
#include <thread>

#include "mobile-ffi/boundary/nested_reader.hpp"

namespace wexo::testing {

using mobile_ffi::NestedReader;

namespace {

template <class T>
T must(mobile_ffi::Read<T> value) {
  // A value that cannot be read throws, so decoding stops there and does not carry on with later
  // fields at the wrong offset.
  if (!value) throw std::runtime_error("unreadable test value: " + value.error());
  return std::move(*value);
}

// The view does not own its bytes. The string behind it must outlive the reader, which is why
// callers decode from a named reply or parameter.
ByteView view(std::string_view bytes) { return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}; }

std::string read_data(NestedReader& in, int* variant) {
  *variant = must(in.variant("WexoInvocationData", 2));
  // Variant 1 is JSON text and 2 is binary. Both end up in a string, so the variant is the only
  // thing that tells them apart afterwards.
  if (*variant == 1) return must(in.string());
  const Bytes bytes = must(in.bytes());
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

// Declared here because HostRuntime::poll uses it before its definition, and outside the unnamed
// namespace so that both declarations name the same function.
HostResult read_result_from(NestedReader& in);

ByteBuffer text(std::string_view bytes) { return LoadedLibrary::get().buffer(bytes); }

std::string be32(std::uint32_t value) {
  std::string out(4, '\0');
  // Filled from the last byte backwards, taking the low eight bits each time: 258 becomes 00 00 01
  // 02.
  for (int i = 3; i >= 0; --i, value >>= 8) out[static_cast<std::size_t>(i)] = static_cast<char>(value & 0xFF);
  return out;
}
std::string be64(std::uint64_t value) {
  std::string out(8, '\0');
  for (int i = 7; i >= 0; --i, value >>= 8) out[static_cast<std::size_t>(i)] = static_cast<char>(value & 0xFF);
  return out;
}
std::string nested_string(std::string_view text) {
  // The prefix counts bytes, not characters: "ab" becomes 00 00 00 02 followed by the two letters,
  // and an empty text is four zero bytes.
  return be32(static_cast<std::uint32_t>(text.size())) + std::string(text);
}
std::string string_sequence(const std::vector<std::string>& texts) {
  // An empty list is still encoded, as a count of 0 with nothing after it.
  std::string out = be32(static_cast<std::uint32_t>(texts.size()));
  for (const std::string& t : texts) out += nested_string(t);
  return out;
}
// The leading number is the variant that read_data expects, 1 here and 2 for binary; the rest has
// the same layout in both.
std::string json_data(std::string_view json) { return be32(1) + nested_string(json); }
std::string binary_data(std::string_view bytes) { return be32(2) + nested_string(bytes); }

HostError read_error(const Reply& reply) {
  // Only code 1 carries an encoded error. For other codes the bytes are passed on as they are with
  // variant 0, so a test expecting variant 1 or 2 fails and still has the text to show.
  if (reply.code != 1) return {0, reply.bytes};
  NestedReader in(view(reply.bytes));
  HostError error;
  error.variant = must(in.i32());
  error.message = must(in.string());
  return error;
}

// ---- HostRuntime -------------------------------------------------------------------------------

Reply HostRuntime::create(std::string_view project_id, HostRuntime* out) {
  Reply reply = call_export<std::uint64_t>("fn_constructor_wexoembeddedruntime_new", text(project_id));
  // `out` is assigned only on success, so after a failed call it keeps the runtime it held. On
  // success the move assignment frees that one first.
  if (reply.code == 0 && out != nullptr) *out = HostRuntime(reply.number);
  return reply;
}

Reply HostRuntime::open(std::string_view project_id, std::string_view database_path, HostRuntime* out) {
  Reply reply =
      call_export<std::uint64_t>("fn_constructor_wexoembeddedruntime_open", text(project_id), text(database_path));
  if (reply.code == 0 && out != nullptr) *out = HostRuntime(reply.number);
  return reply;
}

void HostRuntime::reset() {
  if (handle_ == 0) return;
  // The handle is zeroed as it is passed on, so a second reset, for example from the destructor
  // after an explicit one, finds 0 and frees nothing.
  const Reply freed = call_export<void>("fn_free_wexoembeddedruntime", std::exchange(handle_, 0));
  EXPECT_EQ(freed.code, 0) << freed.bytes;
}

std::uint64_t HostRuntime::clone() const {
  const Reply cloned = call_export<std::uint64_t>("fn_clone_wexoembeddedruntime", handle_);
  EXPECT_EQ(cloned.code, 0) << cloned.bytes;
  return cloned.number;
}

Reply HostRuntime::register_provider(std::string_view id, std::uint64_t host_handle) const {
  return call<void>("register_provider", text(id), host_handle);
}

Reply HostRuntime::register_streaming_provider(std::string_view id, std::string_view type,
                                               std::uint64_t host_handle) const {
  return call<void>("register_streaming_provider", text(id), text(type), host_handle);
}

Reply HostRuntime::register_agent(std::string_view id, std::string_view provider,
                                  const std::vector<std::string>& capabilities, std::string_view metadata_json) const {
  // The display name is derived from the id, "a" giving "Agent a", and the capabilities travel as
  // one encoded sequence in a single buffer.
  return call<void>("register_agent", text(id), text("Agent " + std::string(id)), text(provider),
                    text(string_sequence(capabilities)), text(metadata_json));
}

Reply HostRuntime::register_endpoint(std::string_view name, std::string_view agent, std::string_view capability,
                                     std::uint64_t timeout_ms) const {
  return call<void>("register_endpoint", text(name), text(agent), text(capability), timeout_ms);
}

Reply HostRuntime::start_invoke(std::string_view endpoint, std::string_view data_encoding,
                                std::string_view metadata_json, std::string_view session) const {
  // The export takes the session before the data, which is not the order of this function's own
  // parameters.
  return call<ByteBuffer>("start_invoke", text(endpoint), text(session), text(data_encoding), text(metadata_json));
}

HostRuntime::Poll HostRuntime::poll(std::string_view invocation) const {
  const Reply reply = call<ByteBuffer>("poll_invocation", text(invocation));
  Poll poll;
  if (reply.code != 0) {
    ADD_FAILURE() << "poll failed: " << read_error(reply).message;
    // Returned with state 0, which is not a real state; wait_final relies on it to recognise a
    // failed poll.
    return poll;
  }
  NestedReader in(view(reply.bytes));
  EXPECT_EQ(must(in.string()), invocation);
  poll.state = must(in.variant("WexoInvocationState", 5));
  // An optional record is a tag followed by its fields when present. The fields must be read right
  // here, before the optional error that comes after them.
  if (must(in.optional_tag())) poll.result = read_result_from(in);
  poll.error = must(in.optional_string());
  EXPECT_EQ(in.remaining(), 0u);
  return poll;
}

HostRuntime::Poll HostRuntime::wait_final(std::string_view invocation) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    Poll current = poll(invocation);
    // States from 3 up are final. State 0 ends the wait too; otherwise a failing poll would be
    // repeated and reported until the deadline.
    if (current.state >= 3 || current.state == 0) return current;
    // Checked after polling, so an invocation that ended just before the deadline is still
    // returned as finished.
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << invocation << " did not finish within 10 s";
      return current;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

HostResult read_result_from(NestedReader& in) {
  HostResult r;
  // The encoding has no field names, so the order of these reads is the format. Swapping two
  // strings would not fail; it would put each value in the other's member.
  r.invocation_id = must(in.string());
  r.project_id = must(in.string());
  r.endpoint = must(in.string());
  r.session_id = must(in.string());
  r.agent_id = must(in.string());
  r.provider_id = must(in.string());
  r.capability = must(in.string());
  r.data = read_data(in, &r.data_variant);
  r.metadata_json = must(in.string());
  r.state_revision = must(in.u64());
  r.state_json = must(in.string());
  r.trace_json = must(in.string());
  return r;
}

// ---- Host providers ----------------------------------------------------------------------------

HostAnswer HostAnswer::json(std::string_view data_json, std::string_view metadata_json,
                            std::optional<std::string> state_json) {
  std::string out = json_data(data_json) + nested_string(metadata_json);
  // The optional state is a byte 1 and the string, or a lone byte 0. json("1") therefore encodes
  // variant 1, length 1, "1", length 2, "{}" and a final 0.
  out += state_json ? std::string(1, '\1') + nested_string(*state_json) : std::string(1, '\0');
  return HostAnswer{0, out, {}};
}

HostAnswer HostAnswer::runtime_error(std::string_view message) {
  // The 2 inside the error is the runtime variant that read_error reports, while the 1 in front is
  // the call's status code.
  return HostAnswer{1, {}, be32(2) + nested_string(message)};
}

namespace {

// A slot stays in the map after its handle is freed, so tests can still ask for the count.
struct ProviderSlot {
  HostBehaviour behaviour;
  int frees = 0;
};

// Guards the slots and next_provider; add() both draws a handle and fills its slot under it.
std::mutex providers_mutex;
std::condition_variable providers_changed;
std::map<std::uint64_t, ProviderSlot>& providers() {
  // Created on first use, so it does not depend on the order in which static objects are
  // initialised.
  static std::map<std::uint64_t, ProviderSlot> slots;
  return slots;
}
std::uint64_t next_provider = 1000;

HostRequest read_request(std::string_view bytes) {
  NestedReader in(view(bytes));
  HostRequest r;
  r.project_id = must(in.string());
  r.endpoint = must(in.string());
  r.session_id = must(in.string());
  r.provider_id = must(in.string());
  r.agent_id = must(in.string());
  r.agent_name = must(in.string());
  const std::size_t count = must(in.length());
  for (std::size_t i = 0; i < count; ++i) r.agent_capabilities.push_back(must(in.string()));
  r.agent_metadata_json = must(in.string());
  r.capability = must(in.string());
  r.data = read_data(in, &r.data_variant);
  r.metadata_json = must(in.string());
  r.state_json = must(in.string());
  r.state_revision = must(in.u64());
  // Leftover bytes mean that the request's layout differs from the fields read above, even though
  // each read succeeded.
  if (in.remaining() != 0) throw std::runtime_error("request has bytes left over");
  return r;
}

void answer(std::uint64_t handle, ByteBuffer request, std::uint64_t invocation, ByteBuffer* result,
            CallStatus* status) {
  LoadedLibrary& lib = LoadedLibrary::get();
  const HostRequest decoded = read_request(lib.take(request));
  HostBehaviour behaviour;
  {
    std::lock_guard lock(providers_mutex);
    // Copied under the lock and run without it. A behaviour may wait on a gate or call
    // HostProviders itself, which would deadlock on this non-recursive mutex if it were still
    // held.
    behaviour = providers().at(handle).behaviour;
  }
  const HostAnswer reply = behaviour(decoded, invocation);
  status->code = static_cast<std::int8_t>(reply.code);
  if (reply.code == 0) {
    *result = lib.buffer(reply.result);
  } else {
    // With a nonzero code only the status is filled and the result buffer is left untouched.
    status->error_buf = lib.buffer(reply.error);
  }
}

void host_invoke(std::uint64_t handle, ByteBuffer request, ByteBuffer* result, CallStatus* status) {
  // A plain provider has no invocation handle. It passes 0, so its behaviour has nothing to free.
  answer(handle, request, 0, result, status);
}
void host_streaming_invoke(std::uint64_t handle, ByteBuffer request, std::uint64_t invocation, ByteBuffer* result,
                           CallStatus* status) {
  answer(handle, request, invocation, result, status);
}
void host_free(std::uint64_t handle) {
  std::lock_guard lock(providers_mutex);
  ++providers()[handle].frees;
  providers_changed.notify_all();
}
// Clones share the number and nothing counts them, so freeing a clone raises the same slot's count
// and frees() may exceed 1.
std::uint64_t host_clone(std::uint64_t handle) { return handle; }

// Static storage keeps the tables at a fixed address for the whole run, so the pointers given out
// by install stay valid.
const CallbackTableWexoAgentProvider kAgentTable{host_free, host_clone, host_invoke};
const CallbackTableWexoStreamingAgentProvider kStreamingTable{host_free, host_clone, host_streaming_invoke};

}  // namespace

void HostProviders::install() {
  LoadedLibrary& lib = LoadedLibrary::get();
  lib.fn<void(const CallbackTableWexoAgentProvider*)>(ffi_name("fn_init_callback_wexoagentprovider"))(&kAgentTable);
  lib.fn<void(const CallbackTableWexoStreamingAgentProvider*)>(ffi_name("fn_init_callback_wexostreamingagentprovider"))(
      &kStreamingTable);
}

std::uint64_t HostProviders::add(HostBehaviour behaviour) {
  std::lock_guard lock(providers_mutex);
  const std::uint64_t handle = next_provider++;
  providers()[handle].behaviour = std::move(behaviour);
  return handle;
}

int HostProviders::frees(std::uint64_t handle) {
  std::lock_guard lock(providers_mutex);
  auto it = providers().find(handle);
  // Looks the handle up without creating a slot; an unknown handle reads as 0 frees.
  return it == providers().end() ? 0 : it->second.frees;
}

bool HostProviders::wait_freed(std::uint64_t handle) {
  std::unique_lock lock(providers_mutex);
  // The condition is tested before sleeping, so a free that has already happened returns at once.
  // After 10 s without one the result is false.
  return providers_changed.wait_for(lock, std::chrono::seconds(10), [&] { return providers()[handle].frees > 0; });
}

void Gate::open() {
  std::lock_guard lock(mutex_);
  // A gate does not close again, so whoever waits after this passes straight through.
  open_ = true;
  changed_.notify_all();
}
bool Gate::wait() {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return open_; });
}
bool Gate::is_open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

Reply invocation_call_void(std::string_view method, std::uint64_t invocation) {
  // The method consumes the clone, so the caller still holds its own reference and must free it.
  return call_export<void>("fn_method_wexoproviderinvocation_" + std::string(method), clone_invocation(invocation));
}

std::uint64_t clone_invocation(std::uint64_t invocation) {
  const Reply cloned = call_export<std::uint64_t>("fn_clone_wexoproviderinvocation", invocation);
  EXPECT_EQ(cloned.code, 0) << cloned.bytes;
  return cloned.number;
}

void free_invocation(std::uint64_t invocation) {
  // Gives up the caller's own reference, not a clone, so the handle must not be used through that
  // reference afterwards.
  const Reply freed = call_export<void>("fn_free_wexoproviderinvocation", invocation);
  EXPECT_EQ(freed.code, 0) << freed.bytes;
}

}  // namespace wexo::testing
