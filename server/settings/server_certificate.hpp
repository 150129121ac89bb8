#pragma once
// The DER bytes of the Server's certificate from their stored base64 text.

#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "common/result.hpp"

namespace wexo::server {

// No text: no bytes. Otherwise canonical padded standard base64; a failure is
// "server certificate DER is invalid: <decoder's reason>".
Result<std::optional<Bytes>, std::string> decode_server_certificate_der(const std::optional<std::string_view>& der_b64);

}  // namespace wexo::server
