#pragma once
// Turning the text of a configuration file into a validated RuntimeConfig, upgrading a file of the
// earlier form (top-level `version`, listener/TLS/bootstrap settings, a gateway App id) on the way.

#include <filesystem>
#include <string>
#include <string_view>

#include "cli/config/runtime_config.hpp"
#include "common/platform/local_address.hpp"
#include "common/result.hpp"

namespace wexo::cli {

struct ParsedRuntimeConfig {
  RuntimeConfig config;
  // True when the document was in the earlier form and was rewritten; the caller saves it back.
  bool upgraded = false;
};

// Reads `text` in the current form and validates it. When that reading fails and the document shows
// a mark of the earlier form, the document is rewritten into the current form, read again and
// validated, and `upgraded` is true; the App id of a legacy [gateway] table ends up in
// RuntimeConfig::app_id. `path` is used only in messages and validation; nothing is written.
//
// Errors: "Wexo runtime configuration <path> is invalid: <reason>" (TOML syntax, or a current-form
// failure without a legacy mark), "legacy gateway.app_id must be a string", "legacy gateway.app_id
// must start with wexo_app_", "legacy gateway.app_id is invalid", "legacy Wexo runtime configuration
// version must be 1", "legacy Wexo runtime configuration is invalid: <reason>", and the validation
// messages, address errors naming the file ("server.address in <path> is invalid: <reason>").
Result<ParsedRuntimeConfig, std::string> parse_runtime_config(const std::filesystem::path& path, std::string_view text,
                                                              const HostResolver& resolver = resolve_host);

// The Server address for a legacy listener address: an IP socket address becomes
// "http://<host>:<port>" with 0.0.0.0 written 127.0.0.1 and :: written [::1]; any other text
// becomes "http://" followed by it (trimmed).
std::string legacy_listener_address(std::string_view listener);

}  // namespace wexo::cli
