#include "server/api/models/openclaw_results.hpp"

#include "common/json/messages.hpp"

namespace wexo::server::api {

Result<AgentListResult, json::JsonError> agent_list_result_from_value(const Json& value) {
  return json::decode_record_from_value<AgentListResult>(value);
}

Result<AgentFilesResult, json::JsonError> agent_files_result_from_value(const Json& value) {
  return json::decode_record_from_value<AgentFilesResult>(value);
}

Result<AgentFileResult, json::JsonError> agent_file_result_from_value(const Json& value) {
  return json::decode_record_from_value<AgentFileResult>(value);
}

Result<OpenClawAgent, json::JsonError> openclaw_agent_from_value(const Json& value) {
  return json::decode_record_from_value<OpenClawAgent>(value);
}

Result<OpenClawAgentFile, json::JsonError> openclaw_agent_file_from_value(const Json& value) {
  return json::decode_record_from_value<OpenClawAgentFile>(value);
}

Result<StoredIdentityField, json::JsonError> stored_identity_field(std::string_view key) {
  for (std::size_t i = 0; i < kStoredIdentityKeys.size(); ++i) {
    if (kStoredIdentityKeys[i] == key) return static_cast<StoredIdentityField>(i);
  }
  return unexpected(json::JsonError{.kind = json::JsonErrorKind::data,
                                    .message = json::unknown_field_message(key, kStoredIdentityKeys),
                                    .path = std::string(key)});
}

}  // namespace wexo::server::api
