#pragma once
// The nested encodings of the in-app gateway's records: WexoEmbeddedGatewayConfig as the app writes
// it, and WexoEmbeddedGatewayStatus (with its state, counting from 1, and its optional guest project,
// authorization and pairing) as the app reads it.

#include "mobile-ffi/boundary/embedded_gateway_records.hpp"
#include "mobile-ffi/boundary/nested_reader.hpp"
#include "mobile-ffi/boundary/nested_writer.hpp"

namespace wexo::mobile_ffi {

Read<WexoEmbeddedGatewayConfig> read_embedded_gateway_config(NestedReader& in);
void write_embedded_gateway_status(NestedWriter& out, const WexoEmbeddedGatewayStatus& status);

}  // namespace wexo::mobile_ffi
