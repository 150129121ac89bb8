// The five free functions.
#include "mobile-ffi/boundary/call_boundary.hpp"
#include "mobile-ffi/boundary/free_functions.hpp"
#include "wexo_mobile_ffi.h"

using namespace wexo::mobile_ffi;

extern "C" {

ByteBuffer wexo_ffi_wexo_mobile_ffi_fn_func_default_wexo_runtime_config(CallStatus* status) {
  return run_call<ByteBuffer>(status, [] { return default_wexo_runtime_config(); });
}

ByteBuffer wexo_ffi_wexo_mobile_ffi_fn_func_generate_wexo_gateway_identity(CallStatus* status) {
  return run_call<ByteBuffer>(status, [] { return generate_wexo_gateway_identity(); });
}

ByteBuffer wexo_ffi_wexo_mobile_ffi_fn_func_wexo_agent_gateway_websocket_url(ByteBuffer server_url,
                                                                             CallStatus* status) {
  return run_call<ByteBuffer>(status, [&] { return wexo_agent_gateway_websocket_url(string_argument(server_url)); });
}

ByteBuffer wexo_ffi_wexo_mobile_ffi_fn_func_parse_wexo_openclaw_endpoint(ByteBuffer openclaw_url, CallStatus* status) {
  return run_call<ByteBuffer>(status, [&] { return parse_wexo_openclaw_endpoint(string_argument(openclaw_url)); });
}

ByteBuffer wexo_ffi_wexo_mobile_ffi_fn_func_probe_wexo_openclaw_gateway(ByteBuffer openclaw_url, CallStatus* status) {
  return run_call<ByteBuffer>(status, [&] { return probe_wexo_openclaw_gateway(string_argument(openclaw_url)); });
}

}  // extern "C"
