#pragma once
// Runtime manifests held as JSON values (a request's `settings`, a stored release's manifest) decoded
// into records, and the small JSON objects the model lists are made of.
//
// Decoding from a value: keys were already collapsed to their last occurrence, and errors carry the
// path but no position. Unknown keys are refused in RuntimeManifest and ProviderRequirement and
// skipped in AgentDefinition and EndpointDefinition. Nothing of runtime/manifest/validation.hpp is
// checked here.

#include <map>
#include <string>
#include <string_view>

#include "common/json/error.hpp"
#include "common/json/value.hpp"
#include "common/result.hpp"
#include "common/time/timestamp.hpp"
#include "runtime/manifest/model.hpp"

namespace wexo::server::api {

Result<runtime::RuntimeManifest, json::JsonError> runtime_manifest_from_value(const Json& value);
Result<runtime::ProviderRequirement, json::JsonError> provider_requirement_from_value(const Json& value);
Result<runtime::AgentDefinition, json::JsonError> agent_definition_from_value(const Json& value);
Result<runtime::EndpointDefinition, json::JsonError> endpoint_definition_from_value(const Json& value);
// A JSON object of strings as a map ordered by key; the first value (in key order) that is not a
// string is the wrong-type error.
Result<std::map<std::string, std::string>, json::JsonError> json_object_to_string_map(const Json& value);

// One entry of a model list for an agent profile: {"id": slug, "object": "model", "owned_by": "wexo"}.
Json profile_model_json(std::string_view profile_slug);
// One entry of a model list for an agent endpoint: the same with `created`, the creation time in whole
// seconds since 1970 rounded down (negative before 1970).
Json endpoint_model_json(std::string_view endpoint_slug, Timestamp created_at);
// A model list answer: {"data": entries, "object": "list"}.
Json model_list_json(Json entries);

}  // namespace wexo::server::api
