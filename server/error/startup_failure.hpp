#pragma once
// The start-up diagnostics hook.

#include <string_view>

#include "server/error/api_error.hpp"

namespace wexo::server {

// When the environment variable WEXO_SERVER_DIAGNOSTICS is set (to anything, the empty value
// included), writes one line "wexo server startup failed during {stage}: {error's debug form}" to
// standard error. Returns the error unchanged; a failed write is not reported.
ApiError report_startup_failure(std::string_view stage, ApiError error);

}  // namespace wexo::server
