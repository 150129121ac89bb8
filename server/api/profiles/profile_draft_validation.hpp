#pragma once
// The one check every profile version draft passes before it is stored (new profile, new version,
// import). Pure: reads the draft, changes nothing; the first problem is the answer (Invalid).

#include <vector>

#include "common/json/value.hpp"
#include "common/result.hpp"
#include "server/db/profile_rows.hpp"
#include "server/error/api_error.hpp"

namespace wexo::server::api {

// Byte limits of the compact JSON text of the version documents.
inline constexpr std::size_t kPersonaLimit = 524288;
inline constexpr std::size_t kRuntimeLimit = 131072;
inline constexpr std::size_t kPresentationLimit = 262144;
inline constexpr std::size_t kSourceLimit = 131072;
inline constexpr std::size_t kCapabilityDocumentLimit = 131072;
inline constexpr std::size_t kMaxCapabilities = 64;
inline constexpr std::size_t kMaxPersonaFiles = 64;

// Documents (object, size) in the order persona, runtime, presentation, source; runtime.generation;
// the capability count; persona.files; then each capability (kind, provider type, provider key,
// duplicate kind, resource id, config, input schema, output schema).
Result<void, ApiError> validate_profile_version_draft(const Json& persona, const Json& runtime,
                                                      const Json& presentation, const Json& source,
                                                      const std::vector<db::ProfileCapabilityDraft>& capabilities);

// The value of runtime.generation: an object with only maxTokens (integer 1..32768), temperature
// (number 0..2) and topP (number in (0, 1]). Also used when runtime releases are published.
Result<void, ApiError> validate_runtime_generation(const Json& generation);

}  // namespace wexo::server::api
