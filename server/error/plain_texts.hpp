#pragma once
// Error texts (not ApiError values) that the Server's OpenClaw connection and provider checks
// report as plain text.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace wexo::server {

// The parameters built for an OpenClaw connect request are not a JSON object.
inline constexpr std::string_view kOpenClawConnectPayloadInvalid = "OpenClaw connect payload is invalid";

// The check of a local Whisper model: `model_path` is what local_model_path gave for the configured
// name under `home_dir`. Its error text is passed on unchanged; a file (not a folder) at the path
// gives no text; otherwise "Whisper model <name as configured> is not installed in <home_dir>/models".
std::optional<std::string> whisper_model_missing_message(const Result<std::filesystem::path, std::string>& model_path,
                                                         const std::filesystem::path& home_dir,
                                                         std::string_view model_name);

}  // namespace wexo::server
