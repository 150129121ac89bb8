/*
 * Builds the canonical JSON document of a profile version, hashes it, and picks slugs for
 * discovered agents. The hash is taken over the document, which in turn embeds each capability
 * draft, so changing a key or value form in either builder changes the hash of content that did
 * not change.
 */
#include "server/db/profile_content.hpp"

#include "common/crypto/sha.hpp"
#include "common/encoding/hex.hpp"
#include "common/json/writer.hpp"
#include "server/db/slug_rule.hpp"

namespace wexo::server::db {

namespace {

// An absent value becomes null instead of a missing key, so it stays distinct from an empty string
// and each draft has the same set of keys.
Json optional_text_json(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

// The order of these assignments has no effect on the hash, since keys are sorted when written;
// the key names do.
Json profile_capability_draft_json(const ProfileCapabilityDraft& draft) {
  Json out = Json::object();
  out["kind"] = draft.kind;
  out["providerType"] = draft.provider_type;
  out["providerKey"] = draft.provider_key;
  out["resourceId"] = optional_text_json(draft.resource_id);
  out["config"] = draft.config;
  out["inputSchema"] = draft.input_schema;
  out["outputSchema"] = draft.output_schema;
  return out;
}

Json profile_version_content_document(const Json& persona, const Json& runtime, const Json& presentation,
                                      const Json& source, const std::vector<ProfileCapabilityDraft>& capabilities) {
  Json document = Json::object();
  document["persona"] = persona;
  document["runtime"] = runtime;
  document["presentation"] = presentation;
  document["source"] = source;
  Json drafts = Json::array();
  // Array order is kept, unlike key order: the same drafts listed in another order give another
  // hash.
  for (const ProfileCapabilityDraft& draft : capabilities) drafts.push_back(profile_capability_draft_json(draft));
  document["capabilities"] = std::move(drafts);
  return document;
}

Result<std::string, ApiError> profile_version_content_hash(const Json& persona, const Json& runtime,
                                                           const Json& presentation, const Json& source,
                                                           const std::vector<ProfileCapabilityDraft>& capabilities) {
  // The project's writer cannot fail on a Json tree; a value nlohmann cannot hold never gets here.
  const std::string text =
      json::write_json(profile_version_content_document(persona, runtime, presentation, source, capabilities));
  return hex_encode(crypto::sha256(as_bytes(text)));
}

std::string choose_discovered_agent_slug(std::string_view gateway_id, std::string_view agent_id,
                                         std::string_view name) {
  // The gateway id is brought in only for the last candidate, so a usable name or agent id keeps
  // the slug short.
  for (std::string candidate :
       {slugify(name), slugify(agent_id), slugify(std::string(gateway_id) + "-" + std::string(agent_id))}) {
    if (is_valid_profile_slug(candidate)) return candidate;
  }
  // "agent-" plus 32 hex digits is 38 characters, so the cut at 64 changes nothing at present; it
  // holds the length limit if the prefix grows.
  return ("agent-" + Uuid::new_v4().to_simple_string()).substr(0, 64);
}

}  // namespace wexo::server::db
