// The interface contract: library version, contract version and the items' checksums.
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
