/*
 * Checks a version draft from the outside in: four documents, the generation settings, the counts,
 * the persona files, then each capability. Every helper returns its first problem and WEXO_CHECK
 * passes it straight up, so a later step can rely on what an earlier one established. The only
 * state the steps share is the set of capability kinds seen so far, which lives for one call.
 */
#include "server/api/profiles/profile_draft_validation.hpp"

#include <array>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>

#include "common/text/unicode.hpp"
#include "server/api/validation/field_rules.hpp"

namespace wexo::server::api {

namespace {

// Compared exactly, with no trimming or case folding: "chat" is known, "Chat" and " chat" are not.
constexpr std::array<std::string_view, 6> kCapabilityKinds = {"chat",     "tool",      "speech",
                                                              "realtime", "embedding", "transcription"};

// temperature and topP: a JSON number inside its range.
Result<void, ApiError> check_number(const Json& generation, std::string_view key, bool (*in_range)(double)) {
  auto member = generation.find(key);
  // A missing key passes, since the setting is optional; a key that holds null is present and
  // fails the number check.
  if (member == generation.end()) return {};
  if (!member->is_number()) {
    return unexpected(ApiError::invalid(fmt::format("runtime.generation.{} must be a number", key)));
  }
  if (!in_range(member->get<double>())) {
    return unexpected(ApiError::invalid(fmt::format("runtime.generation.{} is out of range", key)));
  }
  return {};
}

// Needs persona to be an object already, which the size check in validate_profile_version_draft
// settles first. A persona without files passes, and so does an empty files object.
Result<void, ApiError> validate_persona_files(const Json& persona) {
  auto files = persona.find("files");
  if (files == persona.end()) return {};
  if (!files->is_object()) return unexpected(ApiError::invalid("persona files must be an object"));
  if (files->size() > kMaxPersonaFiles) {
    return unexpected(ApiError::invalid("a profile version supports at most 64 persona files"));
  }
  for (const auto& [name, text] : files->items()) {
    // The length counts bytes, not characters: 128 ASCII letters pass, while 65 two-byte letters
    // make 130 bytes and fail.
    if (name.empty() || name.size() > 128 || name.find('\0') != std::string::npos) {
      return unexpected(ApiError::invalid("persona file name is invalid"));
    }
    if (!text.is_string()) return unexpected(ApiError::invalid(fmt::format("persona file {} must contain text", name)));
  }
  return {};
}

// seen_kinds keeps views into each capability's kind, not copies, so the drafts must outlive the
// set and stay unchanged while it is in use.
Result<void, ApiError> validate_capability(const db::ProfileCapabilityDraft& capability,
                                           std::unordered_set<std::string_view>& seen_kinds) {
  bool known = false;
  for (std::string_view kind : kCapabilityKinds) known = known || kind == capability.kind;
  if (!known) return unexpected(ApiError::invalid("unsupported profile capability " + capability.kind));
  // Only the check uses the trimmed text; the draft is const and keeps what was sent.
  WEXO_CHECK(validate_protocol_identifier("provider type", trim_whitespace(capability.provider_type)));
  WEXO_CHECK(validate_protocol_identifier("provider key", trim_whitespace(capability.provider_key)));
  // insert gives false for a kind already in the set, so a second "tool" is refused even when it
  // names another provider.
  if (!seen_kinds.insert(capability.kind).second) {
    return unexpected(ApiError::invalid(fmt::format("profile capability {} is duplicated", capability.kind)));
  }
  if (capability.resource_id) WEXO_CHECK(required_text_field("resource id", *capability.resource_id, 512));
  WEXO_CHECK(validate_json_object_size("capability config", capability.config, kCapabilityDocumentLimit));
  WEXO_CHECK(validate_json_object_size("capability input schema", capability.input_schema, kCapabilityDocumentLimit));
  WEXO_CHECK(validate_json_object_size("capability output schema", capability.output_schema, kCapabilityDocumentLimit));
  return {};
}

}  // namespace

Result<void, ApiError> validate_runtime_generation(const Json& generation) {
  if (!generation.is_object()) return unexpected(ApiError::invalid("runtime.generation must be an object"));
  // Unknown keys are looked for before any value is read: {"maxTokens": 0, "topK": 5} is answered
  // with the list of supported settings, not with the maxTokens range. An empty object passes.
  for (const auto& [key, value] : generation.items()) {
    (void)value;
    if (key != "maxTokens" && key != "temperature" && key != "topP") {
      return unexpected(ApiError::invalid("runtime.generation supports maxTokens, temperature, and topP"));
    }
  }
  if (auto max_tokens = generation.find("maxTokens"); max_tokens != generation.end()) {
    // Integers read from text are unsigned when non-negative; a signed one built in code counts too.
    const bool whole =
        max_tokens->is_number_unsigned() || (max_tokens->is_number_integer() && max_tokens->get<std::int64_t>() >= 0);
    if (!whole) return unexpected(ApiError::invalid("runtime.generation.maxTokens must be an integer"));
    // Negative values have ended above, so the unsigned read cannot wrap: -1 gets the integer
    // message, as does the float 4096.0, while 0 and 32769 get the range message below.
    const std::uint64_t count = max_tokens->get<std::uint64_t>();
    if (count < 1 || count > 32768) {
      return unexpected(ApiError::invalid("runtime.generation.maxTokens must be between 1 and 32768"));
    }
  }
  WEXO_CHECK(check_number(generation, "temperature", [](double t) { return t >= 0.0 && t <= 2.0; }));
  // Zero is allowed for temperature but not for topP, hence the strict comparison. An integer is
  // read as a double, so a topP of 1 passes.
  WEXO_CHECK(check_number(generation, "topP", [](double p) { return p > 0.0 && p <= 1.0; }));
  return {};
}

Result<void, ApiError> validate_profile_version_draft(const Json& persona, const Json& runtime,
                                                      const Json& presentation, const Json& source,
                                                      const std::vector<db::ProfileCapabilityDraft>& capabilities) {
  // These four come first because they also establish that each document is an object, which the
  // searches for "generation" and "files" below depend on.
  WEXO_CHECK(validate_json_object_size("persona", persona, kPersonaLimit));
  WEXO_CHECK(validate_json_object_size("runtime", runtime, kRuntimeLimit));
  WEXO_CHECK(validate_json_object_size("presentation", presentation, kPresentationLimit));
  WEXO_CHECK(validate_json_object_size("source", source, kSourceLimit));
  if (auto generation = runtime.find("generation"); generation != runtime.end()) {
    WEXO_CHECK(validate_runtime_generation(*generation));
  }
  // Kinds must be known and distinct, so a draft that passes everything has at most six
  // capabilities. A list of 65 gets this message before any of its entries is looked at, and the
  // set below never reserves room for more than 64.
  if (capabilities.size() > kMaxCapabilities) {
    return unexpected(ApiError::invalid("a profile version supports at most 64 capabilities"));
  }
  WEXO_CHECK(validate_persona_files(persona));
  std::unordered_set<std::string_view> seen_kinds;
  seen_kinds.reserve(capabilities.size());
  for (const db::ProfileCapabilityDraft& capability : capabilities) {
    WEXO_CHECK(validate_capability(capability, seen_kinds));
  }
  return {};
}

}  // namespace wexo::server::api
