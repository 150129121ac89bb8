/*
 * Turns the JSON values of OpenClaw replies into typed records: each function only names its
 * record type, and the RecordTraits specialization of that type in the header tells
 * json::decode_record_from_value which keys fill which members, ending in a record or a JsonError.
 */
#include "server/api/models/openclaw_results.hpp"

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

}  // namespace wexo::server::api
