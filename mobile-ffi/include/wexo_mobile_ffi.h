/* C ABI of the Wexo mobile library: the one description of its interface.
 *
 * Everything the app (the host) exchanges with the library crosses this boundary as plain C
 * integers, object handles and byte buffers. This header states every exported function, record
 * layout and value encoding; the host's bindings are written against it.
 *
 * ---------------------------------------------------------------------------------------------
 * Calls
 * ---------------------------------------------------------------------------------------------
 * Every function that takes a `CallStatus*` takes it as its last argument. Before each call the host
 * sets status->code to 0 and status->error_buf to an empty buffer. After the call:
 *   code 0 (WEXO_CALL_SUCCESS)            the result is valid; error_buf untouched.
 *   code 1 (WEXO_CALL_ERROR)              error_buf holds the encoded WexoRuntimeError of the item;
 *                                         the result is the zero value.
 *   code 2 (WEXO_CALL_UNEXPECTED_FAILURE) error_buf holds a failure text, its bare UTF-8 bytes; the
 *                                         result is the zero value. An argument that cannot be
 *                                         read gives "Failed to convert arg '<name>':\n<reason>"
 *                                         and the item does not run; an internal fault gives its
 *                                         text, or "Unknown panic!" when it has none.
 * A buffer written into error_buf belongs to the host, which frees it with wexo_ffi_buffer_free.
 *
 * Ownership: every ByteBuffer argument belongs to the library from the call on (the host does not
 * touch or free it again); every ByteBuffer result belongs to the host and is freed exactly once
 * with wexo_ffi_buffer_free. The zero value of a buffer result is {0, 0, NULL}.
 *
 * Any function may be called from any thread, also concurrently.
 *
 * ---------------------------------------------------------------------------------------------
 * How values are passed
 * ---------------------------------------------------------------------------------------------
 *   bool                    int8_t, 0 or 1
 *   u16, u32, u64           the same unsigned C integer
 *   string                  ByteBuffer with the bare UTF-8 bytes (no length prefix)
 *   byte array, optional,   ByteBuffer with the value's nested encoding, filling it exactly
 *   sequence, record, enum
 *   object                  uint64_t handle (never 0 while the object lives)
 *
 * Nested encoding (all integers big-endian, no alignment, no padding):
 *   bool            1 byte, 0 or 1
 *   u16/u32/u64     2/4/8 bytes
 *   string          int32 byte length, then the UTF-8 bytes
 *   byte array      int32 length, then the bytes
 *   optional        1 tag byte: 0 absent, 1 present followed by the value
 *   sequence        int32 element count, then each element
 *   record          its fields in declared order
 *   enum / error    int32 variant index counting from 1, then the variant's fields in order
 * A string, byte array or sequence longer than 2147483647 is never written (code 2 instead).
 *
 * Checks on every value the host produces (arguments, callback results and errors), with the
 * reason texts they give:
 *   - a ByteBuffer with NULL data must have capacity and len 0; len must not exceed capacity
 *     (an internal fault, code 2);
 *   - "not enough bytes remaining in buffer (<left> < <needed>)" before every read;
 *   - "negative length or count: <value>" for an int32 length or count below 0;
 *   - "invalid UTF-8 in string" for a nested string;
 *   - "unexpected tag byte for Option"; "unexpected byte for Boolean";
 *   - "Invalid <Enum> enum value: <index>" for an index outside 1..n;
 *   - "junk data left in buffer after lifting (count: <n>)" when bytes are left over.
 *
 * ---------------------------------------------------------------------------------------------
 * Shared types
 * ---------------------------------------------------------------------------------------------
 * WexoRuntimeError (the error of every fallible item), one string field per variant:
 *   1 InvalidConfig { message }   a value the host supplied was refused before any work
 *   2 Runtime { message }         the work itself failed
 *   e.g. Runtime { "x" } = 00 00 00 02 | 00 00 00 01 | 78
 * WexoInvocationData:
 *   1 Json { json: string }       the text of one JSON value; the library writes it compact (no
 *                                 white space, object members in ascending byte order of their
 *                                 names); from the host, white space around the one value is
 *                                 allowed and anything else is refused as invalid invocation JSON
 *   2 Binary { bytes: byte array }
 *   e.g. Binary { 0A 0B } = 00 00 00 02 | 00 00 00 02 | 0A 0B
 *
 * Records of the free functions (fields in order):
 *   WexoRuntimeConfig             { server_url: string, openclaw_url: string }
 *   WexoGeneratedGatewayIdentity  { machine_id: string, public_key: string, private_key: string }
 *   WexoOpenClawEndpoint          { host: string, port: u16 }
 *                                 e.g. {"127.0.0.1", 18789} = 00 00 00 09 | "127.0.0.1" | 49 65
 *   WexoProbeStatus               enum: 1 Online, 2 Offline, 3 Unsupported
 *   WexoOpenClawProbeReport       { endpoint: WexoOpenClawEndpoint, status: WexoProbeStatus,
 *                                   message: optional string }
 *
 * Records and enums of the embedded runtime (fields in order):
 *   WexoInvocationState         enum: 1 Pending, 2 Running, 3 Completed, 4 Failed, 5 Cancelled
 *   WexoInvocationEventKind     enum: 1 Started, 2 OutputDelta, 3 Completed, 4 Failed, 5 Cancelled
 *   WexoInvocationResult        { invocation_id, project_id, endpoint, session_id, agent_id,
 *                                 provider_id, capability: string, data: WexoInvocationData,
 *                                 metadata_json: string, state_revision: u64, state_json: string,
 *                                 trace_json: string }
 *                               trace_json: [{"name","status","durationMs","attributes"}, ...]
 *                               with the members in this order, one object per trace entry
 *   WexoInvocationPoll          { handle: string, state: WexoInvocationState,
 *                                 result: optional WexoInvocationResult (Completed only),
 *                                 error: optional string (Failed only) }
 *   WexoInvocationEvent         { sequence: u64 (from 1), kind: WexoInvocationEventKind,
 *                                 data: optional WexoInvocationData, error: optional string }
 *   WexoProviderRequest         { project_id, endpoint, session_id, provider_id, agent_id,
 *                                 agent_name: string, agent_capabilities: sequence string,
 *                                 agent_metadata_json, capability: string, data:
 *                                 WexoInvocationData, metadata_json, state_json: string,
 *                                 state_revision: u64 }
 *   WexoProviderResponse        { data: WexoInvocationData, metadata_json: string,
 *                                 state_json: optional string }
 *   WexoProviderStage           enum: 1 Queue, 2 Load, 3 Tokenize, 4 Prefill, 5 FirstToken,
 *                                 6 Decode, 7 Validate
 *   WexoLlamaProviderConfig     { model_path: string, context_size, gpu_layers,
 *                                 default_max_tokens: u32 }
 *   WexoWhisperProviderConfig   { model_path: string, language: optional string }
 * Every *_json text the library hands out is compact JSON (object members in ascending byte order).
 */
#ifndef WEXO_MOBILE_FFI_H
#define WEXO_MOBILE_FFI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WEXO_FFI_EXPORT __attribute__((visibility("default")))

/* Bytes allocated by the library's allocator. data is NULL only when capacity and len are 0; a
 * buffer with data set and capacity 0 is a valid empty buffer. Never read beyond len. */
typedef struct ByteBuffer {
  uint64_t capacity;
  uint64_t len;
  uint8_t* data;
} ByteBuffer;

/* Bytes the host owns and the library only copies (wexo_ffi_buffer_from_bytes). */
typedef struct HostBytes {
  int32_t len;
  const uint8_t* data;
} HostBytes;

enum { WEXO_CALL_SUCCESS = 0, WEXO_CALL_ERROR = 1, WEXO_CALL_UNEXPECTED_FAILURE = 2 };

/* The outcome of one call: code at offset 0, error_buf at offset 8; 32 bytes. */
typedef struct CallStatus {
  int8_t code;
  ByteBuffer error_buf;
} CallStatus;

/* ---- The interface contract ------------------------------------------------------------- */

/* The library's version text; static storage, never freed. */
WEXO_FFI_EXPORT const char* wexo_ffi_version(void);

/* The version of this interface contract: 30. */
WEXO_FFI_EXPORT uint32_t wexo_ffi_wexo_mobile_ffi_contract_version(void);

/* Checksums of the items' signatures. The host's bindings compare them with the values they were
 * generated with; each one changes whenever its item's arguments or result change. */
#define WEXO_FFI_CHECKSUM_DEFAULT_WEXO_RUNTIME_CONFIG 0x5D41u
#define WEXO_FFI_CHECKSUM_GENERATE_WEXO_GATEWAY_IDENTITY 0x1C07u
#define WEXO_FFI_CHECKSUM_WEXO_AGENT_GATEWAY_WEBSOCKET_URL 0xA3E2u
#define WEXO_FFI_CHECKSUM_PARSE_WEXO_OPENCLAW_ENDPOINT 0x6B19u
#define WEXO_FFI_CHECKSUM_PROBE_WEXO_OPENCLAW_GATEWAY 0xE870u
WEXO_FFI_EXPORT uint16_t wexo_ffi_wexo_mobile_ffi_checksum_func_default_wexo_runtime_config(void);
WEXO_FFI_EXPORT uint16_t wexo_ffi_wexo_mobile_ffi_checksum_func_generate_wexo_gateway_identity(void);
WEXO_FFI_EXPORT uint16_t wexo_ffi_wexo_mobile_ffi_checksum_func_wexo_agent_gateway_websocket_url(void);
WEXO_FFI_EXPORT uint16_t wexo_ffi_wexo_mobile_ffi_checksum_func_parse_wexo_openclaw_endpoint(void);
WEXO_FFI_EXPORT uint16_t wexo_ffi_wexo_mobile_ffi_checksum_func_probe_wexo_openclaw_gateway(void);

/* Descriptions of the interface for the tool that generates the host's bindings; the library never
 * reads them. Each is a NUL-terminated text stating one part of the interface in this header's
 * notation, exactly as listed here. */
#define WEXO_FFI_META_NAMESPACE "namespace wexo_mobile_ffi"
#define WEXO_FFI_META_RUNTIME_ERROR \
  "error WexoRuntimeError { 1 InvalidConfig { message: string }, 2 Runtime { message: string } }"
#define WEXO_FFI_META_INVOCATION_DATA "enum WexoInvocationData { 1 Json { json: string }, 2 Binary { bytes: bytes } }"
#define WEXO_FFI_META_RUNTIME_CONFIG "record WexoRuntimeConfig { server_url: string, openclaw_url: string }"
#define WEXO_FFI_META_GENERATED_GATEWAY_IDENTITY \
  "record WexoGeneratedGatewayIdentity { machine_id: string, public_key: string, private_key: string }"
#define WEXO_FFI_META_OPENCLAW_ENDPOINT "record WexoOpenClawEndpoint { host: string, port: u16 }"
#define WEXO_FFI_META_PROBE_STATUS "enum WexoProbeStatus { 1 Online, 2 Offline, 3 Unsupported }"
#define WEXO_FFI_META_OPENCLAW_PROBE_REPORT \
  "record WexoOpenClawProbeReport { endpoint: WexoOpenClawEndpoint, status: WexoProbeStatus, message: optional string }"
#define WEXO_FFI_META_DEFAULT_WEXO_RUNTIME_CONFIG "func default_wexo_runtime_config() -> WexoRuntimeConfig"
#define WEXO_FFI_META_GENERATE_WEXO_GATEWAY_IDENTITY \
  "func generate_wexo_gateway_identity() -> WexoGeneratedGatewayIdentity throws WexoRuntimeError"
#define WEXO_FFI_META_WEXO_AGENT_GATEWAY_WEBSOCKET_URL \
  "func wexo_agent_gateway_websocket_url(server_url: string) -> string throws WexoRuntimeError"
#define WEXO_FFI_META_PARSE_WEXO_OPENCLAW_ENDPOINT \
  "func parse_wexo_openclaw_endpoint(openclaw_url: string) -> WexoOpenClawEndpoint throws WexoRuntimeError"
#define WEXO_FFI_META_PROBE_WEXO_OPENCLAW_GATEWAY \
  "func probe_wexo_openclaw_gateway(openclaw_url: string) -> WexoOpenClawProbeReport throws WexoRuntimeError"
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_namespace[];
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_error_wexoruntimeerror[];
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_enum_wexoinvocationdata[];
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_record_wexoruntimeconfig[];
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_record_wexogeneratedgatewayidentity[];
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_record_wexoopenclawendpoint[];
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_enum_wexoprobestatus[];
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_record_wexoopenclawprobereport[];
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_func_default_wexo_runtime_config[];
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_func_generate_wexo_gateway_identity[];
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_func_wexo_agent_gateway_websocket_url[];
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_func_parse_wexo_openclaw_endpoint[];
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_func_probe_wexo_openclaw_gateway[];

/* The items of the embedded runtime, its provider callbacks and the provider invocation object. */
#define WEXO_FFI_CHECKSUM_CONSTRUCTOR_WEXOEMBEDDEDRUNTIME_NEW 0x680Eu
#define WEXO_FFI_META_CONSTRUCTOR_WEXOEMBEDDEDRUNTIME_NEW \
  "constructor WexoEmbeddedRuntime.new(project_id: string) throws WexoRuntimeError"
#define WEXO_FFI_CHECKSUM_CONSTRUCTOR_WEXOEMBEDDEDRUNTIME_OPEN 0x12E7u
#define WEXO_FFI_META_CONSTRUCTOR_WEXOEMBEDDEDRUNTIME_OPEN \
  "constructor WexoEmbeddedRuntime.open(project_id: string, database_path: string) throws WexoRuntimeError"
#define WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDRUNTIME_INSTALL_RUNTIME_RELEASE 0x2653u
#define WEXO_FFI_META_METHOD_WEXOEMBEDDEDRUNTIME_INSTALL_RUNTIME_RELEASE \
  "method WexoEmbeddedRuntime.install_runtime_release(version: u64, manifest_json: string) -> string throws WexoRuntimeError"
#define WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDRUNTIME_ACTIVATE_RUNTIME_RELEASE 0x575Au
#define WEXO_FFI_META_METHOD_WEXOEMBEDDEDRUNTIME_ACTIVATE_RUNTIME_RELEASE \
  "method WexoEmbeddedRuntime.activate_runtime_release(version: u64) -> string throws WexoRuntimeError"
#define WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDRUNTIME_BOOTSTRAP_RUNTIME_RELEASE 0x2CFEu
#define WEXO_FFI_META_METHOD_WEXOEMBEDDEDRUNTIME_BOOTSTRAP_RUNTIME_RELEASE \
  "method WexoEmbeddedRuntime.bootstrap_runtime_release(manifest_json: string) -> u64 throws WexoRuntimeError"
#define WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDRUNTIME_RESTORE_ACTIVE_RUNTIME_RELEASE 0xDC1Cu
#define WEXO_FFI_META_METHOD_WEXOEMBEDDEDRUNTIME_RESTORE_ACTIVE_RUNTIME_RELEASE \
  "method WexoEmbeddedRuntime.restore_active_runtime_release() -> optional u64 throws WexoRuntimeError"
#define WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDRUNTIME_CURRENT_RUNTIME_MANIFEST 0xF392u
#define WEXO_FFI_META_METHOD_WEXOEMBEDDEDRUNTIME_CURRENT_RUNTIME_MANIFEST \
  "method WexoEmbeddedRuntime.current_runtime_manifest() -> optional string throws WexoRuntimeError"
#define WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDRUNTIME_REGISTER_AGENT 0x3342u
#define WEXO_FFI_META_METHOD_WEXOEMBEDDEDRUNTIME_REGISTER_AGENT \
  "method WexoEmbeddedRuntime.register_agent(agent_id: string, name: string, provider_id: string, capabilities: sequence string, metadata_json: string) throws WexoRuntimeError"
#define WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDRUNTIME_REGISTER_ENDPOINT 0x74B8u
#define WEXO_FFI_META_METHOD_WEXOEMBEDDEDRUNTIME_REGISTER_ENDPOINT \
  "method WexoEmbeddedRuntime.register_endpoint(name: string, agent_id: string, capability: string, timeout_ms: u64) throws WexoRuntimeError"
#define WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDRUNTIME_UNREGISTER_AGENT 0x6FA4u
#define WEXO_FFI_META_METHOD_WEXOEMBEDDEDRUNTIME_UNREGISTER_AGENT \
  "method WexoEmbeddedRuntime.unregister_agent(agent_id: string) -> bool throws WexoRuntimeError"
#define WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDRUNTIME_UNREGISTER_ENDPOINT 0xAEB4u
#define WEXO_FFI_META_METHOD_WEXOEMBEDDEDRUNTIME_UNREGISTER_ENDPOINT \
  "method WexoEmbeddedRuntime.unregister_endpoint(name: string) -> bool throws WexoRuntimeError"
#define WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDRUNTIME_REGISTER_PROVIDER 0x4781u
#define WEXO_FFI_META_METHOD_WEXOEMBEDDEDRUNTIME_REGISTER_PROVIDER \
  "method WexoEmbeddedRuntime.register_provider(provider_id: string, provider: WexoAgentProvider) throws WexoRuntimeError"
#define WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDRUNTIME_REGISTER_STREAMING_PROVIDER 0xE8EFu
#define WEXO_FFI_META_METHOD_WEXOEMBEDDEDRUNTIME_REGISTER_STREAMING_PROVIDER \
  "method WexoEmbeddedRuntime.register_streaming_provider(provider_id: string, provider_type: string, provider: WexoStreamingAgentProvider) throws WexoRuntimeError"
#define WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDRUNTIME_REGISTER_LLAMA_PROVIDER 0xBEE7u
#define WEXO_FFI_META_METHOD_WEXOEMBEDDEDRUNTIME_REGISTER_LLAMA_PROVIDER \
  "method WexoEmbeddedRuntime.register_llama_provider(provider_id: string, config: WexoLlamaProviderConfig) throws WexoRuntimeError"
#define WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDRUNTIME_REGISTER_LLAMA_PROVIDER_WITH_BACKENDS 0xE56Au
#define WEXO_FFI_META_METHOD_WEXOEMBEDDEDRUNTIME_REGISTER_LLAMA_PROVIDER_WITH_BACKENDS \
  "method WexoEmbeddedRuntime.register_llama_provider_with_backends(provider_id: string, config: WexoLlamaProviderConfig, backend_library_directory: string) throws WexoRuntimeError"
#define WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDRUNTIME_REGISTER_WHISPER_PROVIDER 0x9BF2u
#define WEXO_FFI_META_METHOD_WEXOEMBEDDEDRUNTIME_REGISTER_WHISPER_PROVIDER \
  "method WexoEmbeddedRuntime.register_whisper_provider(provider_id: string, config: WexoWhisperProviderConfig) throws WexoRuntimeError"
#define WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDRUNTIME_UNREGISTER_PROVIDER 0x3886u
#define WEXO_FFI_META_METHOD_WEXOEMBEDDEDRUNTIME_UNREGISTER_PROVIDER \
  "method WexoEmbeddedRuntime.unregister_provider(provider_id: string) -> bool throws WexoRuntimeError"
#define WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDRUNTIME_START_INVOKE 0x5463u
#define WEXO_FFI_META_METHOD_WEXOEMBEDDEDRUNTIME_START_INVOKE \
  "method WexoEmbeddedRuntime.start_invoke(endpoint: string, session_id: string, data: WexoInvocationData, metadata_json: string) -> string throws WexoRuntimeError"
#define WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDRUNTIME_POLL_INVOCATION 0xA558u
#define WEXO_FFI_META_METHOD_WEXOEMBEDDEDRUNTIME_POLL_INVOCATION \
  "method WexoEmbeddedRuntime.poll_invocation(handle: string) -> WexoInvocationPoll throws WexoRuntimeError"
#define WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDRUNTIME_TAKE_INVOCATION 0x525Du
#define WEXO_FFI_META_METHOD_WEXOEMBEDDEDRUNTIME_TAKE_INVOCATION \
  "method WexoEmbeddedRuntime.take_invocation(handle: string) -> WexoInvocationPoll throws WexoRuntimeError"
#define WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDRUNTIME_CANCEL_INVOCATION 0xDBBBu
#define WEXO_FFI_META_METHOD_WEXOEMBEDDEDRUNTIME_CANCEL_INVOCATION \
  "method WexoEmbeddedRuntime.cancel_invocation(handle: string) throws WexoRuntimeError"
#define WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDRUNTIME_DRAIN_INVOCATION_EVENTS 0xE3E4u
#define WEXO_FFI_META_METHOD_WEXOEMBEDDEDRUNTIME_DRAIN_INVOCATION_EVENTS \
  "method WexoEmbeddedRuntime.drain_invocation_events(handle: string) -> sequence WexoInvocationEvent throws WexoRuntimeError"
#define WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDRUNTIME_EXPORT_SNAPSHOT 0x9526u
#define WEXO_FFI_META_METHOD_WEXOEMBEDDEDRUNTIME_EXPORT_SNAPSHOT \
  "method WexoEmbeddedRuntime.export_snapshot() -> bytes throws WexoRuntimeError"
#define WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDRUNTIME_RESTORE_SNAPSHOT 0x2A83u
#define WEXO_FFI_META_METHOD_WEXOEMBEDDEDRUNTIME_RESTORE_SNAPSHOT \
  "method WexoEmbeddedRuntime.restore_snapshot(snapshot: bytes) throws WexoRuntimeError"
#define WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDRUNTIME_PENDING_RUNTIME_TRACES 0x7078u
#define WEXO_FFI_META_METHOD_WEXOEMBEDDEDRUNTIME_PENDING_RUNTIME_TRACES \
  "method WexoEmbeddedRuntime.pending_runtime_traces(limit: u32) -> string throws WexoRuntimeError"
#define WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDRUNTIME_ACKNOWLEDGE_RUNTIME_TRACES 0x4B74u
#define WEXO_FFI_META_METHOD_WEXOEMBEDDEDRUNTIME_ACKNOWLEDGE_RUNTIME_TRACES \
  "method WexoEmbeddedRuntime.acknowledge_runtime_traces(trace_ids: sequence string) throws WexoRuntimeError"
#define WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDRUNTIME_SAVE_LOCAL_PROVIDER_BINDING 0xE57Du
#define WEXO_FFI_META_METHOD_WEXOEMBEDDEDRUNTIME_SAVE_LOCAL_PROVIDER_BINDING \
  "method WexoEmbeddedRuntime.save_local_provider_binding(provider_id: string, configuration_json: string) throws WexoRuntimeError"
#define WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDRUNTIME_LOCAL_PROVIDER_BINDINGS 0x1E55u
#define WEXO_FFI_META_METHOD_WEXOEMBEDDEDRUNTIME_LOCAL_PROVIDER_BINDINGS \
  "method WexoEmbeddedRuntime.local_provider_bindings() -> string throws WexoRuntimeError"
#define WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDRUNTIME_HANDLE_BRIDGE_FRAME 0xCA57u
#define WEXO_FFI_META_METHOD_WEXOEMBEDDEDRUNTIME_HANDLE_BRIDGE_FRAME \
  "method WexoEmbeddedRuntime.handle_bridge_frame(encoded_frame: string) -> sequence string throws WexoRuntimeError"
#define WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDRUNTIME_DRAIN_BRIDGE_FRAMES 0xADFAu
#define WEXO_FFI_META_METHOD_WEXOEMBEDDEDRUNTIME_DRAIN_BRIDGE_FRAMES \
  "method WexoEmbeddedRuntime.drain_bridge_frames() -> sequence string throws WexoRuntimeError"
#define WEXO_FFI_CHECKSUM_METHOD_WEXOPROVIDERINVOCATION_IS_CANCELLED 0x898Du
#define WEXO_FFI_META_METHOD_WEXOPROVIDERINVOCATION_IS_CANCELLED "method WexoProviderInvocation.is_cancelled() -> bool"
#define WEXO_FFI_CHECKSUM_METHOD_WEXOPROVIDERINVOCATION_ACTIVITY 0x7807u
#define WEXO_FFI_META_METHOD_WEXOPROVIDERINVOCATION_ACTIVITY "method WexoProviderInvocation.activity()"
#define WEXO_FFI_CHECKSUM_METHOD_WEXOPROVIDERINVOCATION_OUTPUT_DELTA 0x86FAu
#define WEXO_FFI_META_METHOD_WEXOPROVIDERINVOCATION_OUTPUT_DELTA \
  "method WexoProviderInvocation.output_delta(data: WexoInvocationData) throws WexoRuntimeError"
#define WEXO_FFI_CHECKSUM_METHOD_WEXOPROVIDERINVOCATION_STAGE_STARTED 0x27E8u
#define WEXO_FFI_META_METHOD_WEXOPROVIDERINVOCATION_STAGE_STARTED \
  "method WexoProviderInvocation.stage_started(stage: WexoProviderStage, metadata_json: string) throws WexoRuntimeError"
#define WEXO_FFI_CHECKSUM_METHOD_WEXOPROVIDERINVOCATION_STAGE_COMPLETED 0x3D0Bu
#define WEXO_FFI_META_METHOD_WEXOPROVIDERINVOCATION_STAGE_COMPLETED \
  "method WexoProviderInvocation.stage_completed(stage: WexoProviderStage, elapsed_ms: u64, metadata_json: string) throws WexoRuntimeError"
#define WEXO_FFI_CHECKSUM_METHOD_WEXOPROVIDERINVOCATION_STAGE_FAILED 0x3121u
#define WEXO_FFI_META_METHOD_WEXOPROVIDERINVOCATION_STAGE_FAILED \
  "method WexoProviderInvocation.stage_failed(stage: WexoProviderStage, elapsed_ms: u64, error: string, metadata_json: string) throws WexoRuntimeError"
#define WEXO_FFI_CHECKSUM_METHOD_WEXOAGENTPROVIDER_INVOKE 0x2D39u
#define WEXO_FFI_META_METHOD_WEXOAGENTPROVIDER_INVOKE \
  "callback method WexoAgentProvider.invoke(request: WexoProviderRequest) -> WexoProviderResponse throws WexoRuntimeError"
#define WEXO_FFI_CHECKSUM_METHOD_WEXOSTREAMINGAGENTPROVIDER_INVOKE 0x8530u
#define WEXO_FFI_META_METHOD_WEXOSTREAMINGAGENTPROVIDER_INVOKE \
  "callback method WexoStreamingAgentProvider.invoke(request: WexoProviderRequest, invocation: WexoProviderInvocation) -> WexoProviderResponse throws WexoRuntimeError"
#define WEXO_FFI_META_OBJECT_EMBEDDED_RUNTIME "object WexoEmbeddedRuntime"
#define WEXO_FFI_META_OBJECT_PROVIDER_INVOCATION "object WexoProviderInvocation"
#define WEXO_FFI_META_CALLBACK_AGENT_PROVIDER "callback WexoAgentProvider"
#define WEXO_FFI_META_CALLBACK_STREAMING_AGENT_PROVIDER "callback WexoStreamingAgentProvider"
#define WEXO_FFI_META_PROVIDER_REQUEST \
  "record WexoProviderRequest { project_id: string, endpoint: string, session_id: string, provider_id: string, agent_id: string, agent_name: string, agent_capabilities: sequence string, agent_metadata_json: string, capability: string, data: WexoInvocationData, metadata_json: string, state_json: string, state_revision: u64 }"
#define WEXO_FFI_META_PROVIDER_RESPONSE \
  "record WexoProviderResponse { data: WexoInvocationData, metadata_json: string, state_json: optional string }"
#define WEXO_FFI_META_PROVIDER_STAGE \
  "enum WexoProviderStage { 1 Queue, 2 Load, 3 Tokenize, 4 Prefill, 5 FirstToken, 6 Decode, 7 Validate }"
#define WEXO_FFI_META_LLAMA_PROVIDER_CONFIG \
  "record WexoLlamaProviderConfig { model_path: string, context_size: u32, gpu_layers: u32, default_max_tokens: u32 }"
#define WEXO_FFI_META_WHISPER_PROVIDER_CONFIG \
  "record WexoWhisperProviderConfig { model_path: string, language: optional string }"
#define WEXO_FFI_META_INVOCATION_STATE \
  "enum WexoInvocationState { 1 Pending, 2 Running, 3 Completed, 4 Failed, 5 Cancelled }"
#define WEXO_FFI_META_INVOCATION_EVENT_KIND \
  "enum WexoInvocationEventKind { 1 Started, 2 OutputDelta, 3 Completed, 4 Failed, 5 Cancelled }"
#define WEXO_FFI_META_INVOCATION_RESULT \
  "record WexoInvocationResult { invocation_id: string, project_id: string, endpoint: string, session_id: string, agent_id: string, provider_id: string, capability: string, data: WexoInvocationData, metadata_json: string, state_revision: u64, state_json: string, trace_json: string }"
#define WEXO_FFI_META_INVOCATION_POLL \
  "record WexoInvocationPoll { handle: string, state: WexoInvocationState, result: optional WexoInvocationResult, error: optional string }"
#define WEXO_FFI_META_INVOCATION_EVENT \
  "record WexoInvocationEvent { sequence: u64, kind: WexoInvocationEventKind, data: optional WexoInvocationData, error: optional string }"
WEXO_FFI_EXPORT uint16_t wexo_ffi_wexo_mobile_ffi_checksum_constructor_wexoembeddedruntime_new(void);
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_constructor_wexoembeddedruntime_new[];
WEXO_FFI_EXPORT uint16_t wexo_ffi_wexo_mobile_ffi_checksum_constructor_wexoembeddedruntime_open(void);
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_constructor_wexoembeddedruntime_open[];
WEXO_FFI_EXPORT uint16_t wexo_ffi_wexo_mobile_ffi_checksum_method_wexoembeddedruntime_install_runtime_release(void);
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_method_wexoembeddedruntime_install_runtime_release[];
WEXO_FFI_EXPORT uint16_t wexo_ffi_wexo_mobile_ffi_checksum_method_wexoembeddedruntime_activate_runtime_release(void);
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_method_wexoembeddedruntime_activate_runtime_release[];
WEXO_FFI_EXPORT uint16_t wexo_ffi_wexo_mobile_ffi_checksum_method_wexoembeddedruntime_bootstrap_runtime_release(void);
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_method_wexoembeddedruntime_bootstrap_runtime_release[];
WEXO_FFI_EXPORT uint16_t
wexo_ffi_wexo_mobile_ffi_checksum_method_wexoembeddedruntime_restore_active_runtime_release(void);
WEXO_FFI_EXPORT extern const char
    wexo_ffi_wexo_mobile_ffi_meta_method_wexoembeddedruntime_restore_active_runtime_release[];
WEXO_FFI_EXPORT uint16_t wexo_ffi_wexo_mobile_ffi_checksum_method_wexoembeddedruntime_current_runtime_manifest(void);
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_method_wexoembeddedruntime_current_runtime_manifest[];
WEXO_FFI_EXPORT uint16_t wexo_ffi_wexo_mobile_ffi_checksum_method_wexoembeddedruntime_register_agent(void);
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_method_wexoembeddedruntime_register_agent[];
WEXO_FFI_EXPORT uint16_t wexo_ffi_wexo_mobile_ffi_checksum_method_wexoembeddedruntime_register_endpoint(void);
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_method_wexoembeddedruntime_register_endpoint[];
WEXO_FFI_EXPORT uint16_t wexo_ffi_wexo_mobile_ffi_checksum_method_wexoembeddedruntime_unregister_agent(void);
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_method_wexoembeddedruntime_unregister_agent[];
WEXO_FFI_EXPORT uint16_t wexo_ffi_wexo_mobile_ffi_checksum_method_wexoembeddedruntime_unregister_endpoint(void);
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_method_wexoembeddedruntime_unregister_endpoint[];
WEXO_FFI_EXPORT uint16_t wexo_ffi_wexo_mobile_ffi_checksum_method_wexoembeddedruntime_register_provider(void);
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_method_wexoembeddedruntime_register_provider[];
WEXO_FFI_EXPORT uint16_t wexo_ffi_wexo_mobile_ffi_checksum_method_wexoembeddedruntime_register_streaming_provider(void);
WEXO_FFI_EXPORT extern const char
    wexo_ffi_wexo_mobile_ffi_meta_method_wexoembeddedruntime_register_streaming_provider[];
WEXO_FFI_EXPORT uint16_t wexo_ffi_wexo_mobile_ffi_checksum_method_wexoembeddedruntime_register_llama_provider(void);
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_method_wexoembeddedruntime_register_llama_provider[];
WEXO_FFI_EXPORT uint16_t
wexo_ffi_wexo_mobile_ffi_checksum_method_wexoembeddedruntime_register_llama_provider_with_backends(void);
WEXO_FFI_EXPORT extern const char
    wexo_ffi_wexo_mobile_ffi_meta_method_wexoembeddedruntime_register_llama_provider_with_backends[];
WEXO_FFI_EXPORT uint16_t wexo_ffi_wexo_mobile_ffi_checksum_method_wexoembeddedruntime_register_whisper_provider(void);
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_method_wexoembeddedruntime_register_whisper_provider[];
WEXO_FFI_EXPORT uint16_t wexo_ffi_wexo_mobile_ffi_checksum_method_wexoembeddedruntime_unregister_provider(void);
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_method_wexoembeddedruntime_unregister_provider[];
WEXO_FFI_EXPORT uint16_t wexo_ffi_wexo_mobile_ffi_checksum_method_wexoembeddedruntime_start_invoke(void);
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_method_wexoembeddedruntime_start_invoke[];
WEXO_FFI_EXPORT uint16_t wexo_ffi_wexo_mobile_ffi_checksum_method_wexoembeddedruntime_poll_invocation(void);
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_method_wexoembeddedruntime_poll_invocation[];
WEXO_FFI_EXPORT uint16_t wexo_ffi_wexo_mobile_ffi_checksum_method_wexoembeddedruntime_take_invocation(void);
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_method_wexoembeddedruntime_take_invocation[];
WEXO_FFI_EXPORT uint16_t wexo_ffi_wexo_mobile_ffi_checksum_method_wexoembeddedruntime_cancel_invocation(void);
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_method_wexoembeddedruntime_cancel_invocation[];
WEXO_FFI_EXPORT uint16_t wexo_ffi_wexo_mobile_ffi_checksum_method_wexoembeddedruntime_drain_invocation_events(void);
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_method_wexoembeddedruntime_drain_invocation_events[];
WEXO_FFI_EXPORT uint16_t wexo_ffi_wexo_mobile_ffi_checksum_method_wexoembeddedruntime_export_snapshot(void);
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_method_wexoembeddedruntime_export_snapshot[];
WEXO_FFI_EXPORT uint16_t wexo_ffi_wexo_mobile_ffi_checksum_method_wexoembeddedruntime_restore_snapshot(void);
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_method_wexoembeddedruntime_restore_snapshot[];
WEXO_FFI_EXPORT uint16_t wexo_ffi_wexo_mobile_ffi_checksum_method_wexoembeddedruntime_pending_runtime_traces(void);
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_method_wexoembeddedruntime_pending_runtime_traces[];
WEXO_FFI_EXPORT uint16_t wexo_ffi_wexo_mobile_ffi_checksum_method_wexoembeddedruntime_acknowledge_runtime_traces(void);
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_method_wexoembeddedruntime_acknowledge_runtime_traces[];
WEXO_FFI_EXPORT uint16_t wexo_ffi_wexo_mobile_ffi_checksum_method_wexoembeddedruntime_save_local_provider_binding(void);
WEXO_FFI_EXPORT extern const char
    wexo_ffi_wexo_mobile_ffi_meta_method_wexoembeddedruntime_save_local_provider_binding[];
WEXO_FFI_EXPORT uint16_t wexo_ffi_wexo_mobile_ffi_checksum_method_wexoembeddedruntime_local_provider_bindings(void);
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_method_wexoembeddedruntime_local_provider_bindings[];
WEXO_FFI_EXPORT uint16_t wexo_ffi_wexo_mobile_ffi_checksum_method_wexoembeddedruntime_handle_bridge_frame(void);
WEXO_FFI_EXPORT uint16_t wexo_ffi_wexo_mobile_ffi_checksum_method_wexoembeddedruntime_drain_bridge_frames(void);
WEXO_FFI_EXPORT uint16_t wexo_ffi_wexo_mobile_ffi_checksum_method_wexoproviderinvocation_is_cancelled(void);
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_method_wexoembeddedruntime_handle_bridge_frame[];
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_method_wexoembeddedruntime_drain_bridge_frames[];
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_method_wexoproviderinvocation_is_cancelled[];
WEXO_FFI_EXPORT uint16_t wexo_ffi_wexo_mobile_ffi_checksum_method_wexoproviderinvocation_activity(void);
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_method_wexoproviderinvocation_activity[];
WEXO_FFI_EXPORT uint16_t wexo_ffi_wexo_mobile_ffi_checksum_method_wexoproviderinvocation_output_delta(void);
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_method_wexoproviderinvocation_output_delta[];
WEXO_FFI_EXPORT uint16_t wexo_ffi_wexo_mobile_ffi_checksum_method_wexoproviderinvocation_stage_started(void);
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_method_wexoproviderinvocation_stage_started[];
WEXO_FFI_EXPORT uint16_t wexo_ffi_wexo_mobile_ffi_checksum_method_wexoproviderinvocation_stage_completed(void);
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_method_wexoproviderinvocation_stage_completed[];
WEXO_FFI_EXPORT uint16_t wexo_ffi_wexo_mobile_ffi_checksum_method_wexoproviderinvocation_stage_failed(void);
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_method_wexoproviderinvocation_stage_failed[];
WEXO_FFI_EXPORT uint16_t wexo_ffi_wexo_mobile_ffi_checksum_method_wexoagentprovider_invoke(void);
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_method_wexoagentprovider_invoke[];
WEXO_FFI_EXPORT uint16_t wexo_ffi_wexo_mobile_ffi_checksum_method_wexostreamingagentprovider_invoke(void);
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_method_wexostreamingagentprovider_invoke[];
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_object_wexoembeddedruntime[];
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_object_wexoproviderinvocation[];
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_callback_wexoagentprovider[];
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_callback_wexostreamingagentprovider[];
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_record_wexoproviderrequest[];
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_record_wexoproviderresponse[];
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_enum_wexoproviderstage[];
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_record_wexollamaproviderconfig[];
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_record_wexowhisperproviderconfig[];
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_enum_wexoinvocationstate[];
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_enum_wexoinvocationeventkind[];
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_record_wexoinvocationresult[];
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_record_wexoinvocationpoll[];
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_record_wexoinvocationevent[];

/* ---- Buffers ----------------------------------------------------------------------------- */

/* `size` zero bytes, len = capacity = size. A size that cannot be allocated: code 2. */
WEXO_FFI_EXPORT ByteBuffer wexo_ffi_wexo_mobile_ffi_buffer_alloc(uint64_t size, CallStatus* status);

/* A copy of the host's bytes. NULL data with len 0 gives an empty buffer; NULL data with another
 * len, or a negative len ("bytes length negative or overflowed"), is code 2. */
WEXO_FFI_EXPORT ByteBuffer wexo_ffi_wexo_mobile_ffi_buffer_from_bytes(HostBytes bytes, CallStatus* status);

/* Releases a buffer the library handed out. */
WEXO_FFI_EXPORT void wexo_ffi_wexo_mobile_ffi_buffer_free(ByteBuffer buffer, CallStatus* status);

/* Consumes `buffer` and returns one with the same bytes and capacity >= len + additional. */
WEXO_FFI_EXPORT ByteBuffer wexo_ffi_wexo_mobile_ffi_buffer_reserve(ByteBuffer buffer, uint64_t additional,
                                                                   CallStatus* status);

/* ---- Callback interfaces ------------------------------------------------------------------- */

/* A host object (an app provider) is known to the library as the host's uint64_t handle. The table
 * of an interface is registered once and must stay valid for the life of the process; a later
 * registration replaces it for every later call. free is called exactly once per host object the
 * library lets go; clone must be present and is never called by the library. invoke is called from
 * the library's worker threads, possibly several at once: it takes over `request`, writes its
 * result into *result (code 0), or sets status->code to 1 with an encoded WexoRuntimeError in
 * status->error_buf, or to 2 with a UTF-8 message. */
typedef void (*WexoCallbackFree)(uint64_t handle);
typedef uint64_t (*WexoCallbackClone)(uint64_t handle);

typedef struct CallbackTableWexoAgentProvider {
  WexoCallbackFree free;
  WexoCallbackClone clone;
  void (*invoke)(uint64_t handle, ByteBuffer request, ByteBuffer* result, CallStatus* status);
} CallbackTableWexoAgentProvider;

/* `invocation` is a WexoProviderInvocation handle with one reference that the host owns. */
typedef struct CallbackTableWexoStreamingAgentProvider {
  WexoCallbackFree free;
  WexoCallbackClone clone;
  void (*invoke)(uint64_t handle, ByteBuffer request, uint64_t invocation, ByteBuffer* result, CallStatus* status);
} CallbackTableWexoStreamingAgentProvider;

WEXO_FFI_EXPORT void wexo_ffi_wexo_mobile_ffi_fn_init_callback_wexoagentprovider(
    const CallbackTableWexoAgentProvider* table);
WEXO_FFI_EXPORT void wexo_ffi_wexo_mobile_ffi_fn_init_callback_wexostreamingagentprovider(
    const CallbackTableWexoStreamingAgentProvider* table);

/* ---- Free functions ------------------------------------------------------------------------ */

/* WexoRuntimeConfig {"http://127.0.0.1:6790", "http://127.0.0.1:18789"}. Never fails. */
WEXO_FFI_EXPORT ByteBuffer wexo_ffi_wexo_mobile_ffi_fn_func_default_wexo_runtime_config(CallStatus* status);

/* A new WexoGeneratedGatewayIdentity: machine_id "machine-" + 64 lower-case hex digits of the
 * SHA-256 of the Ed25519 public key; public_key, the 32 raw bytes; private_key, the PKCS#8
 * document; both base64url without padding. The library keeps nothing.
 * Error: Runtime "could not generate Gateway machine identity". */
WEXO_FFI_EXPORT ByteBuffer wexo_ffi_wexo_mobile_ffi_fn_func_generate_wexo_gateway_identity(CallStatus* status);

/* server_url: string. Result: string, the Agent Gateway WebSocket URL (https -> wss, http -> ws for
 * loopback hosts only, trailing slashes dropped, "/v1/agent-gateway/connect" appended).
 * Error: InvalidConfig with the address rule's message. */
WEXO_FFI_EXPORT ByteBuffer wexo_ffi_wexo_mobile_ffi_fn_func_wexo_agent_gateway_websocket_url(ByteBuffer server_url,
                                                                                             CallStatus* status);

/* openclaw_url: string. Result: WexoOpenClawEndpoint (an IPv6 host without brackets; port 18789
 * when none is named). Error: InvalidConfig with the local OpenClaw address rule's message. */
WEXO_FFI_EXPORT ByteBuffer wexo_ffi_wexo_mobile_ffi_fn_func_parse_wexo_openclaw_endpoint(ByteBuffer openclaw_url,
                                                                                         CallStatus* status);

/* openclaw_url: string. Result: WexoOpenClawProbeReport. Blocks the calling thread for at most
 * about 2 seconds while GET /health runs on a private event loop: 2xx Online without message,
 * another status Offline "Gateway responded without healthy status", a failed request Offline
 * with the client's text, a refused address Unsupported with host "invalid", port 0 and the
 * rule's message. Error: Runtime only when the private event loop cannot be built. */
WEXO_FFI_EXPORT ByteBuffer wexo_ffi_wexo_mobile_ffi_fn_func_probe_wexo_openclaw_gateway(ByteBuffer openclaw_url,
                                                                                        CallStatus* status);

/* ---- The embedded runtime object: WexoEmbeddedRuntime ----------------------------------------
 * A handle stands for one counted reference. Every call that takes a handle (`ptr` of a method)
 * consumes the reference it is given: the host clones before each call and keeps its own. A
 * failed constructor returns 0. Errors are WexoRuntimeError; a runtime failure is Runtime with the
 * runtime's public message (store failures read "runtime state could not be persisted"). Every
 * method runs on the calling thread; invocations run on the runtime's own worker thread, and the
 * app's providers are called on the library's blocking threads, possibly several at once. */
WEXO_FFI_EXPORT uint64_t wexo_ffi_wexo_mobile_ffi_fn_clone_wexoembeddedruntime(uint64_t ptr, CallStatus* status);
WEXO_FFI_EXPORT void wexo_ffi_wexo_mobile_ffi_fn_free_wexoembeddedruntime(uint64_t ptr, CallStatus* status);
/* A runtime over memory for the project (a portable identifier: 1 to 128 bytes of ASCII letters,
 * digits, '-', '.', ':', '_'). Nothing it stores outlives the object. */
WEXO_FFI_EXPORT uint64_t wexo_ffi_wexo_mobile_ffi_fn_constructor_wexoembeddedruntime_new(ByteBuffer project_id,
                                                                                         CallStatus* status);
/* Opens an embedded runtime whose project state survives app restarts: the database file at
 * database_path (missing folders made 0700, the file 0600). The project id is checked after the
 * file exists; nothing is read from it until restore_active_runtime_release. */
WEXO_FFI_EXPORT uint64_t wexo_ffi_wexo_mobile_ffi_fn_constructor_wexoembeddedruntime_open(ByteBuffer project_id,
                                                                                          ByteBuffer database_path,
                                                                                          CallStatus* status);
/* Stores a release without activating it. Result: string, its content hash ("sha256:" + 64 hex). */
WEXO_FFI_EXPORT ByteBuffer wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedruntime_install_runtime_release(
    uint64_t ptr, uint64_t version, ByteBuffer manifest_json, CallStatus* status);
/* Applies a stored release (its providers must be registered). Result: string, its content hash. */
WEXO_FFI_EXPORT ByteBuffer wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedruntime_activate_runtime_release(
    uint64_t ptr, uint64_t version, CallStatus* status);
/* Activates the recorded active version again, or installs and activates the manifest as version 1.
 * Result: the active version. */
WEXO_FFI_EXPORT uint64_t wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedruntime_bootstrap_runtime_release(
    uint64_t ptr, ByteBuffer manifest_json, CallStatus* status);
/* Activates the recorded active version again. Result: optional u64, absent without one. */
WEXO_FFI_EXPORT ByteBuffer
wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedruntime_restore_active_runtime_release(uint64_t ptr, CallStatus* status);
/* Result: optional string, the manifest this object activated last as compact JSON. */
WEXO_FFI_EXPORT ByteBuffer
wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedruntime_current_runtime_manifest(uint64_t ptr, CallStatus* status);
/* capabilities: sequence of strings (trimmed, lower-cased, sorted, repeats dropped); metadata_json: any
 * one JSON value. The provider must be registered. */
WEXO_FFI_EXPORT void wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedruntime_register_agent(
    uint64_t ptr, ByteBuffer agent_id, ByteBuffer name, ByteBuffer provider_id, ByteBuffer capabilities,
    ByteBuffer metadata_json, CallStatus* status);
/* timeout_ms: 1 to 900000. The agent must be registered and list the capability. */
WEXO_FFI_EXPORT void wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedruntime_register_endpoint(
    uint64_t ptr, ByteBuffer name, ByteBuffer agent_id, ByteBuffer capability, uint64_t timeout_ms, CallStatus* status);
/* Result: whether an agent was registered. Its endpoints stay. */
WEXO_FFI_EXPORT int8_t wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedruntime_unregister_agent(uint64_t ptr,
                                                                                               ByteBuffer agent_id,
                                                                                               CallStatus* status);
/* Result: whether an endpoint was registered. */
WEXO_FFI_EXPORT int8_t wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedruntime_unregister_endpoint(uint64_t ptr,
                                                                                                  ByteBuffer name,
                                                                                                  CallStatus* status);
/* provider: the host's WexoAgentProvider handle; the library keeps it and frees it exactly once
 * (also when the call fails). Replaces a provider of the same id. */
WEXO_FFI_EXPORT void wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedruntime_register_provider(uint64_t ptr,
                                                                                              ByteBuffer provider_id,
                                                                                              uint64_t provider,
                                                                                              CallStatus* status);
/* provider_type is trimmed; blank: InvalidConfig "provider type is required". */
WEXO_FFI_EXPORT void wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedruntime_register_streaming_provider(
    uint64_t ptr, ByteBuffer provider_id, ByteBuffer provider_type, uint64_t provider, CallStatus* status);
/* Always InvalidConfig "local llama is provided by the separate Android llama module". */
WEXO_FFI_EXPORT void wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedruntime_register_llama_provider(
    uint64_t ptr, ByteBuffer provider_id, ByteBuffer config, CallStatus* status);
/* Always InvalidConfig "local llama is provided by the separate Android llama module". */
WEXO_FFI_EXPORT void wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedruntime_register_llama_provider_with_backends(
    uint64_t ptr, ByteBuffer provider_id, ByteBuffer config, ByteBuffer backend_library_directory, CallStatus* status);
/* Always InvalidConfig "local Whisper is provided by the separate Android Whisper module". */
WEXO_FFI_EXPORT void wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedruntime_register_whisper_provider(
    uint64_t ptr, ByteBuffer provider_id, ByteBuffer config, CallStatus* status);
/* Result: whether a provider was registered. Running calls finish with it. */
WEXO_FFI_EXPORT int8_t wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedruntime_unregister_provider(
    uint64_t ptr, ByteBuffer provider_id, CallStatus* status);
/* Queues an invocation. Result: string, its handle ("invocation-<n>"). */
WEXO_FFI_EXPORT ByteBuffer wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedruntime_start_invoke(
    uint64_t ptr, ByteBuffer endpoint, ByteBuffer session_id, ByteBuffer data, ByteBuffer metadata_json,
    CallStatus* status);
/* Result: WexoInvocationPoll. */
WEXO_FFI_EXPORT ByteBuffer wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedruntime_poll_invocation(uint64_t ptr,
                                                                                                  ByteBuffer handle,
                                                                                                  CallStatus* status);
/* Result: WexoInvocationPoll; a finished invocation is removed. */
WEXO_FFI_EXPORT ByteBuffer wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedruntime_take_invocation(uint64_t ptr,
                                                                                                  ByteBuffer handle,
                                                                                                  CallStatus* status);
/* Cancels at once; a finished invocation keeps its state. */
WEXO_FFI_EXPORT void wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedruntime_cancel_invocation(uint64_t ptr,
                                                                                              ByteBuffer handle,
                                                                                              CallStatus* status);
/* Result: sequence of WexoInvocationEvent, the events since the last drain, oldest first. */
WEXO_FFI_EXPORT ByteBuffer wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedruntime_drain_invocation_events(
    uint64_t ptr, ByteBuffer handle, CallStatus* status);
/* Result: byte array, the UTF-8 JSON of the portable project snapshot. */
WEXO_FFI_EXPORT ByteBuffer wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedruntime_export_snapshot(uint64_t ptr,
                                                                                                  CallStatus* status);
/* snapshot: byte array, as export_snapshot gave it. */
WEXO_FFI_EXPORT void wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedruntime_restore_snapshot(uint64_t ptr,
                                                                                             ByteBuffer snapshot,
                                                                                             CallStatus* status);
/* Result: string, a JSON array of at most min(limit, 1000) trace records, oldest first; they stay
 * queued until acknowledged. */
WEXO_FFI_EXPORT ByteBuffer wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedruntime_pending_runtime_traces(
    uint64_t ptr, uint32_t limit, CallStatus* status);
/* trace_ids: sequence of strings; unknown ids are ignored. */
WEXO_FFI_EXPORT void wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedruntime_acknowledge_runtime_traces(
    uint64_t ptr, ByteBuffer trace_ids, CallStatus* status);
/* configuration_json: any one JSON value; replaces the provider's earlier binding. */
WEXO_FFI_EXPORT void wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedruntime_save_local_provider_binding(
    uint64_t ptr, ByteBuffer provider_id, ByteBuffer configuration_json, CallStatus* status);
/* Result: string, a JSON array of {"providerId","configuration"}. */
WEXO_FFI_EXPORT ByteBuffer
wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedruntime_local_provider_bindings(uint64_t ptr, CallStatus* status);

/* The runtime bridge, protocol "wexo.runtime-bridge/1": frames are the JSON texts of the Agent
 * Gateway frame envelope ({"type":"req","id","method","params"}, {"type":"res","id","ok","payload"
 * or "error":{"code","message","details"}}, {"type":"event","event","payload"}).
 * encoded_frame: string, one request frame. Result: sequence of string, exactly one response
 * frame carrying the request's id. Methods: "runtime.hello" {"protocol"} -> {"projectId",
 * "protocol"}; "runtime.invoke" {"endpoint", "sessionId" ("default"), "data" ({"format":"json"|
 * "binary","value"}), "metadata"} -> {"handle"}; "runtime.cancel" {"handle"} -> {"handle"}. A refused
 * request answers ok false with code "protocol_mismatch" (details {"supported"}), "method_not_found",
 * "invalid_params" (details {"reason"}), "runtime_error" or "internal_error". Errors (Runtime): a
 * text that is no frame (the frame reader's reason), a response or event frame ("runtime bridge
 * accepts request frames from the host"). */
WEXO_FFI_EXPORT ByteBuffer wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedruntime_handle_bridge_frame(
    uint64_t ptr, ByteBuffer encoded_frame, CallStatus* status);
/* Result: sequence of string, the event frames "runtime.invocation.started", ".outputDelta",
 * ".completed", ".failed", ".cancelled" of the invocations bridge requests started, built from their
 * pending events: grouped by handle in ascending byte order, each group oldest first; payload
 * {"event":{"data","error","kind","sequence"},"handle","output" (completed only)}. A finished
 * invocation is forgotten after its last frames. Drains run one at a time. Error (Runtime):
 * "runtime bridge state is unavailable", or an engine failure's full text. */
WEXO_FFI_EXPORT ByteBuffer
wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedruntime_drain_bridge_frames(uint64_t ptr, CallStatus* status);

/* ---- The progress channel of a streaming provider call: WexoProviderInvocation --------------
 * Handed to WexoStreamingAgentProvider.invoke with one reference the host owns and releases with
 * free when done; it keeps working after invoke returned. */
WEXO_FFI_EXPORT uint64_t wexo_ffi_wexo_mobile_ffi_fn_clone_wexoproviderinvocation(uint64_t ptr, CallStatus* status);
WEXO_FFI_EXPORT void wexo_ffi_wexo_mobile_ffi_fn_free_wexoproviderinvocation(uint64_t ptr, CallStatus* status);
/* Whether the invocation was cancelled; once true, always true. */
WEXO_FFI_EXPORT int8_t wexo_ffi_wexo_mobile_ffi_fn_method_wexoproviderinvocation_is_cancelled(uint64_t ptr,
                                                                                              CallStatus* status);
/* The provider is alive and working. */
WEXO_FFI_EXPORT void wexo_ffi_wexo_mobile_ffi_fn_method_wexoproviderinvocation_activity(uint64_t ptr,
                                                                                        CallStatus* status);
/* A piece of output before the response. */
WEXO_FFI_EXPORT void wexo_ffi_wexo_mobile_ffi_fn_method_wexoproviderinvocation_output_delta(uint64_t ptr,
                                                                                            ByteBuffer data,
                                                                                            CallStatus* status);
/* metadata_json: any one JSON value. */
WEXO_FFI_EXPORT void wexo_ffi_wexo_mobile_ffi_fn_method_wexoproviderinvocation_stage_started(uint64_t ptr,
                                                                                             ByteBuffer stage,
                                                                                             ByteBuffer metadata_json,
                                                                                             CallStatus* status);
WEXO_FFI_EXPORT void wexo_ffi_wexo_mobile_ffi_fn_method_wexoproviderinvocation_stage_completed(
    uint64_t ptr, ByteBuffer stage, uint64_t elapsed_ms, ByteBuffer metadata_json, CallStatus* status);
WEXO_FFI_EXPORT void wexo_ffi_wexo_mobile_ffi_fn_method_wexoproviderinvocation_stage_failed(
    uint64_t ptr, ByteBuffer stage, uint64_t elapsed_ms, ByteBuffer error, ByteBuffer metadata_json,
    CallStatus* status);

/* ---- The in-app Agent Gateway: WexoEmbeddedGateway ------------------------------------------
 * An optional Agent Gateway inside the app, over one WexoEmbeddedRuntime: it connects to a Server
 * and answers the Server's invocations from that runtime. Its network work runs on a thread of its
 * own ("wexo-embedded-gateway"); no call waits for the network. The credentials are the app's: the
 * machine private key on every start, the Device Token and an enrollment token when it has them; a
 * Device Token the Server issues is handed back in the status's authorization, for the next start.
 *
 * Records and enums (fields in order):
 *   WexoEmbeddedGatewayConfig   { server_url: string, runtime_database_path: string,
 *                                 server_certificate_der: optional bytes,
 *                                 gateway_metadata_json: string }
 *   WexoEmbeddedGatewayState    enum: 1 Stopped, 2 Connecting, 3 Connected, 4 Reconnecting,
 *                                 5 AuthorizationRequired, 6 Degraded, 7 Failed
 *   WexoGatewayAuthorization    { gateway_id: string, device_token: string, generation: u64,
 *                                 expires_at: string (empty when the Server sent none) }
 *   WexoGatewayPairing          { request_id: string (hyphenated lower-case UUID), auth_url: string }
 *   WexoGuestProject            { project_slug, endpoint_path, claim_token, expires_at: string }
 *   WexoEmbeddedGatewayStatus   { state: WexoEmbeddedGatewayState, last_error: optional string,
 *                                 guest_project: optional WexoGuestProject,
 *                                 authorization: optional WexoGatewayAuthorization,
 *                                 pairing: optional WexoGatewayPairing } */
#define WEXO_FFI_CHECKSUM_CONSTRUCTOR_WEXOEMBEDDEDGATEWAY_NEW 0x3B71u
#define WEXO_FFI_META_CONSTRUCTOR_WEXOEMBEDDEDGATEWAY_NEW \
  "constructor WexoEmbeddedGateway.new(runtime: WexoEmbeddedRuntime, config: WexoEmbeddedGatewayConfig) throws WexoRuntimeError"
#define WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDGATEWAY_START 0xC4A2u
#define WEXO_FFI_META_METHOD_WEXOEMBEDDEDGATEWAY_START \
  "method WexoEmbeddedGateway.start(machine_private_key: string, device_token: optional string, enrollment_token: optional string) throws WexoRuntimeError"
#define WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDGATEWAY_START_WITH_MONITOR_IO 0x5E18u
#define WEXO_FFI_META_METHOD_WEXOEMBEDDEDGATEWAY_START_WITH_MONITOR_IO \
  "method WexoEmbeddedGateway.start_with_monitor_io(machine_private_key: string, device_token: optional string, enrollment_token: optional string, capture_monitor_io: bool) throws WexoRuntimeError"
#define WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDGATEWAY_STATUS 0x91D6u
#define WEXO_FFI_META_METHOD_WEXOEMBEDDEDGATEWAY_STATUS \
  "method WexoEmbeddedGateway.status() -> WexoEmbeddedGatewayStatus throws WexoRuntimeError"
#define WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDGATEWAY_STOP 0x27EDu
#define WEXO_FFI_META_METHOD_WEXOEMBEDDEDGATEWAY_STOP "method WexoEmbeddedGateway.stop() throws WexoRuntimeError"
#define WEXO_FFI_META_OBJECT_EMBEDDED_GATEWAY "object WexoEmbeddedGateway"
#define WEXO_FFI_META_EMBEDDED_GATEWAY_CONFIG \
  "record WexoEmbeddedGatewayConfig { server_url: string, runtime_database_path: string, server_certificate_der: optional bytes, gateway_metadata_json: string }"
#define WEXO_FFI_META_EMBEDDED_GATEWAY_STATE \
  "enum WexoEmbeddedGatewayState { 1 Stopped, 2 Connecting, 3 Connected, 4 Reconnecting, 5 AuthorizationRequired, 6 Degraded, 7 Failed }"
#define WEXO_FFI_META_GATEWAY_AUTHORIZATION \
  "record WexoGatewayAuthorization { gateway_id: string, device_token: string, generation: u64, expires_at: string }"
#define WEXO_FFI_META_GATEWAY_PAIRING "record WexoGatewayPairing { request_id: string, auth_url: string }"
#define WEXO_FFI_META_GUEST_PROJECT \
  "record WexoGuestProject { project_slug: string, endpoint_path: string, claim_token: string, expires_at: string }"
#define WEXO_FFI_META_EMBEDDED_GATEWAY_STATUS \
  "record WexoEmbeddedGatewayStatus { state: WexoEmbeddedGatewayState, last_error: optional string, guest_project: optional WexoGuestProject, authorization: optional WexoGatewayAuthorization, pairing: optional WexoGatewayPairing }"
WEXO_FFI_EXPORT uint16_t wexo_ffi_wexo_mobile_ffi_checksum_constructor_wexoembeddedgateway_new(void);
WEXO_FFI_EXPORT uint16_t wexo_ffi_wexo_mobile_ffi_checksum_method_wexoembeddedgateway_start(void);
WEXO_FFI_EXPORT uint16_t wexo_ffi_wexo_mobile_ffi_checksum_method_wexoembeddedgateway_start_with_monitor_io(void);
WEXO_FFI_EXPORT uint16_t wexo_ffi_wexo_mobile_ffi_checksum_method_wexoembeddedgateway_status(void);
WEXO_FFI_EXPORT uint16_t wexo_ffi_wexo_mobile_ffi_checksum_method_wexoembeddedgateway_stop(void);
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_constructor_wexoembeddedgateway_new[];
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_method_wexoembeddedgateway_start[];
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_method_wexoembeddedgateway_start_with_monitor_io[];
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_method_wexoembeddedgateway_status[];
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_method_wexoembeddedgateway_stop[];
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_object_wexoembeddedgateway[];
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_record_wexoembeddedgatewayconfig[];
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_enum_wexoembeddedgatewaystate[];
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_record_wexogatewayauthorization[];
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_record_wexogatewaypairing[];
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_record_wexoguestproject[];
WEXO_FFI_EXPORT extern const char wexo_ffi_wexo_mobile_ffi_meta_record_wexoembeddedgatewaystatus[];

WEXO_FFI_EXPORT uint64_t wexo_ffi_wexo_mobile_ffi_fn_clone_wexoembeddedgateway(uint64_t ptr, CallStatus* status);
WEXO_FFI_EXPORT void wexo_ffi_wexo_mobile_ffi_fn_free_wexoembeddedgateway(uint64_t ptr, CallStatus* status);
/* runtime: the reference is taken over by the new gateway (and released when it fails). Checks, in
 * this order: gateway_metadata_json is one JSON value (Runtime "gateway metadata is invalid: ...")
 * and an object (InvalidConfig "gateway metadata must be a JSON object"); server_url gives an Agent
 * Gateway connect URL (InvalidConfig with that rule's text; plain http only for loopback hosts); a
 * present certificate is not empty (InvalidConfig "the pinned server certificate is empty");
 * runtime_database_path is not empty (InvalidConfig "runtime database path is required"). Nothing
 * is opened or connected; the state is Stopped. */
WEXO_FFI_EXPORT uint64_t wexo_ffi_wexo_mobile_ffi_fn_constructor_wexoembeddedgateway_new(uint64_t runtime,
                                                                                         ByteBuffer config,
                                                                                         CallStatus* status);
/* device_token, enrollment_token: optional string. Publishes the runtime's live registrations as
 * its active release (also while the gateway runs), then launches the worker unless one runs.
 * Errors (Runtime): "Gateway machine private key is invalid", "Gateway Device Token must start
 * with wexo_gc_", "invalid Gateway Device Token", "embedded gateway requires applied Project
 * Settings or an active release", and the release sync's own errors. Worker failures show only in
 * the status (Failed with the error text). start is start_with_monitor_io without capture. */
WEXO_FFI_EXPORT void wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedgateway_start(uint64_t ptr,
                                                                                  ByteBuffer machine_private_key,
                                                                                  ByteBuffer device_token,
                                                                                  ByteBuffer enrollment_token,
                                                                                  CallStatus* status);
/* capture_monitor_io: the app's consent that root invocation input and output reach the session. */
WEXO_FFI_EXPORT void wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedgateway_start_with_monitor_io(
    uint64_t ptr, ByteBuffer machine_private_key, ByteBuffer device_token, ByteBuffer enrollment_token,
    int8_t capture_monitor_io, CallStatus* status);
/* Result: WexoEmbeddedGatewayStatus; answers at once, also while a start or stop runs. */
WEXO_FFI_EXPORT ByteBuffer wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedgateway_status(uint64_t ptr,
                                                                                         CallStatus* status);
/* Ends a running worker, returning once its thread has ended; the state is then Stopped. The
 * authorization and pairing keep their last values. */
WEXO_FFI_EXPORT void wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedgateway_stop(uint64_t ptr, CallStatus* status);

#ifdef __cplusplus
}
#endif

#endif
