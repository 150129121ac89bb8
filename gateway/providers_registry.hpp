#pragma once
// The Agent Gateway's provider registry, ~/.wexo/providers.json: making sure the file exists.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace wexo::gateway {

inline constexpr std::string_view kProvidersRegistryFileName = "providers.json";

// The text of a registry without providers.
inline constexpr std::string_view kEmptyProvidersRegistry = "{}\n";

// The path of providers.json in `home`. When the file's metadata cannot be read (nothing there, or
// the query is refused), the empty registry is written there first; the file may later hold
// provider tokens, so it is written as a secret (0600, temp file and rename). An existing file is
// neither read nor changed. Errors are those of write_file_with_parents.
Result<std::filesystem::path, std::string> ensure_providers_registry(const std::filesystem::path& home);

}  // namespace wexo::gateway
