#pragma once
// Reading the Server's settings from environment variables. Every reader takes the lookup it reads
// variables through (EnvLookup): the process environment, or the secrets folder's lookup, or a
// table in tests.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/platform/env.hpp"
#include "common/result.hpp"
#include "server/settings/deployment_mode.hpp"

namespace wexo::server {

// A text setting: read_env_or_file with `lookup` (a non-blank variable wins over <name>_FILE;
// values trimmed; "<name>_FILE could not be read: <error>", "<name>_FILE is empty").
Result<std::optional<std::string>, std::string> read_env_setting(std::string_view name, const EnvLookup& lookup);

// Supplies a secret's local-mode default when the variable and its file are both absent.
using LocalSecretDefault = std::function<Result<std::string, std::string>()>;

// A secret: the text setting `name`; absent in self-hosted mode is "<name> is required for
// self-hosted deployments", in local mode the default. The value (a default too) must be 16 to 512
// bytes without control characters: "<name> must contain 16-512 printable characters".
Result<std::string, std::string> read_secret_setting(std::string_view name, DeploymentMode mode,
                                                     const EnvLookup& lookup, const LocalSecretDefault& local_default);

// An integer setting (no _FILE variant): unset gives `fallback`; otherwise the trimmed value must be
// an unsigned decimal with an optional leading "+" ("<name> must be an integer") within
// [minimum, maximum] ("<name> must be between <minimum> and <maximum>").
Result<std::uint64_t, std::string> read_bounded_integer_setting(std::string_view name, std::uint64_t fallback,
                                                                std::uint64_t minimum, std::uint64_t maximum,
                                                                const EnvLookup& lookup);

// A yes-or-no setting (no _FILE variant): unset or blank gives `fallback`; otherwise the trimmed
// value must be "true" or "false" ("<name> must be true or false").
Result<bool, std::string> read_bool_setting(std::string_view name, bool fallback, const EnvLookup& lookup);

}  // namespace wexo::server
