#include "server/db/profile_content.hpp"

#include "common/crypto/sha.hpp"
#include "common/encoding/hex.hpp"
#include "common/json/writer.hpp"
#include "server/api/models/profile_views.hpp"
#include "server/api/slug.hpp"
#include "server/api/text_routines.hpp"

namespace wexo::server::db {

Json profile_version_content_document(const Json& persona, const Json& runtime, const Json& presentation,
                                      const Json& source, const std::vector<ProfileCapabilityDraft>& capabilities) {
  Json document = Json::object();
  document["persona"] = persona;
  document["runtime"] = runtime;
  document["presentation"] = presentation;
  document["source"] = source;
  document["capabilities"] = api::json_array_of(capabilities, api::profile_capability_draft_json);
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
  for (std::string candidate : {api::slugify(name), api::slugify(agent_id),
                                api::slugify(std::string(gateway_id) + "-" + std::string(agent_id))}) {
    if (api::is_valid_profile_slug(candidate)) return candidate;
  }
  return ("agent-" + Uuid::new_v4().to_simple_string()).substr(0, 64);
}

}  // namespace wexo::server::db
