// The interface contract: library version, contract version, the items' checksums and the
// descriptions of the interface.
#include "wexo_mobile_ffi.h"

extern "C" {

const char* wexo_ffi_version(void) { return "0.1.12"; }

uint32_t wexo_ffi_wexo_mobile_ffi_contract_version(void) { return 30; }

uint16_t wexo_ffi_wexo_mobile_ffi_checksum_func_default_wexo_runtime_config(void) {
  return WEXO_FFI_CHECKSUM_DEFAULT_WEXO_RUNTIME_CONFIG;
}
uint16_t wexo_ffi_wexo_mobile_ffi_checksum_func_generate_wexo_gateway_identity(void) {
  return WEXO_FFI_CHECKSUM_GENERATE_WEXO_GATEWAY_IDENTITY;
}
uint16_t wexo_ffi_wexo_mobile_ffi_checksum_func_wexo_agent_gateway_websocket_url(void) {
  return WEXO_FFI_CHECKSUM_WEXO_AGENT_GATEWAY_WEBSOCKET_URL;
}
uint16_t wexo_ffi_wexo_mobile_ffi_checksum_func_parse_wexo_openclaw_endpoint(void) {
  return WEXO_FFI_CHECKSUM_PARSE_WEXO_OPENCLAW_ENDPOINT;
}
uint16_t wexo_ffi_wexo_mobile_ffi_checksum_func_probe_wexo_openclaw_gateway(void) {
  return WEXO_FFI_CHECKSUM_PROBE_WEXO_OPENCLAW_GATEWAY;
}

}  // extern "C"

// The descriptions of the interface, as the header states them.
extern "C" {

const char wexo_ffi_wexo_mobile_ffi_meta_namespace[] = WEXO_FFI_META_NAMESPACE;
const char wexo_ffi_wexo_mobile_ffi_meta_error_wexoruntimeerror[] = WEXO_FFI_META_RUNTIME_ERROR;
const char wexo_ffi_wexo_mobile_ffi_meta_enum_wexoinvocationdata[] = WEXO_FFI_META_INVOCATION_DATA;
const char wexo_ffi_wexo_mobile_ffi_meta_record_wexoruntimeconfig[] = WEXO_FFI_META_RUNTIME_CONFIG;
const char wexo_ffi_wexo_mobile_ffi_meta_record_wexogeneratedgatewayidentity[] =
    WEXO_FFI_META_GENERATED_GATEWAY_IDENTITY;
const char wexo_ffi_wexo_mobile_ffi_meta_record_wexoopenclawendpoint[] = WEXO_FFI_META_OPENCLAW_ENDPOINT;
const char wexo_ffi_wexo_mobile_ffi_meta_enum_wexoprobestatus[] = WEXO_FFI_META_PROBE_STATUS;
const char wexo_ffi_wexo_mobile_ffi_meta_record_wexoopenclawprobereport[] = WEXO_FFI_META_OPENCLAW_PROBE_REPORT;
const char wexo_ffi_wexo_mobile_ffi_meta_func_default_wexo_runtime_config[] = WEXO_FFI_META_DEFAULT_WEXO_RUNTIME_CONFIG;
const char wexo_ffi_wexo_mobile_ffi_meta_func_generate_wexo_gateway_identity[] =
    WEXO_FFI_META_GENERATE_WEXO_GATEWAY_IDENTITY;
const char wexo_ffi_wexo_mobile_ffi_meta_func_wexo_agent_gateway_websocket_url[] =
    WEXO_FFI_META_WEXO_AGENT_GATEWAY_WEBSOCKET_URL;
const char wexo_ffi_wexo_mobile_ffi_meta_func_parse_wexo_openclaw_endpoint[] =
    WEXO_FFI_META_PARSE_WEXO_OPENCLAW_ENDPOINT;
const char wexo_ffi_wexo_mobile_ffi_meta_func_probe_wexo_openclaw_gateway[] = WEXO_FFI_META_PROBE_WEXO_OPENCLAW_GATEWAY;

}  // extern "C"
