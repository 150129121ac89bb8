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

enum {
  WEXO_CALL_SUCCESS = 0,
  WEXO_CALL_ERROR = 1,
  WEXO_CALL_UNEXPECTED_FAILURE = 2
};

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
#define WEXO_FFI_META_RUNTIME_ERROR "error WexoRuntimeError { 1 InvalidConfig { message: string }, 2 Runtime { message: string } }"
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
  void (*invoke)(uint64_t handle, ByteBuffer request, uint64_t invocation, ByteBuffer* result,
                 CallStatus* status);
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

#ifdef __cplusplus
}
#endif

#endif
