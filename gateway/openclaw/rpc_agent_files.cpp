// The agent-file, agent-list and tools-catalog operations over an open OpenClaw RPC connection.

#include <utility>

#include "common/json/codec.hpp"
#include "gateway/openclaw/rpc_client.hpp"

namespace wexo::openclaw {
namespace {

// Decodes a reply payload into the given record type, which the caller must name because it cannot
// be deduced from the arguments. On failure the caller's text is put directly in front of the
// decoder's, so it has to end with its own ": ".
template <class Record>
Result<Record, std::string> read_reply(const Json& payload, std::string_view failure) {
  auto record = json::decode_record_from_value<Record>(payload);
  if (!record) return unexpected(std::string(failure) + record.error().text());
  return std::move(record).value();
}

}  // namespace

// Follows the pattern shared by the record-based calls here: send the request, return its error
// unchanged if it fails, decode the payload, and move the wanted member out of the decoded record.
asio::awaitable<Result<std::vector<OpenClawAgentFile>, std::string>> OpenClawRpcClient::list_agent_files(
    std::string agent_id) {
  auto call = request_advertised("agents.files.list", Json{{"agentId", std::move(agent_id)}});
  WEXO_CO_TRY(Json payload, co_await std::move(call));
  WEXO_CO_TRY(AgentFilesResult result,
              read_reply<AgentFilesResult>(payload, "OpenClaw returned an invalid agent file list: "));
  co_return std::move(result.files);
}

asio::awaitable<Result<OpenClawAgentFile, std::string>> OpenClawRpcClient::get_agent_file(std::string agent_id,
                                                                                          std::string name) {
  // The names come from persona data and name files in the gateway's workspace.
  if (!is_valid_openclaw_file_name(name)) co_return unexpected(std::string(kOpenClawInvalidFileName));
  auto call = request_advertised("agents.files.get", Json{{"agentId", std::move(agent_id)}, {"name", std::move(name)}});
  WEXO_CO_TRY(Json payload, co_await std::move(call));
  WEXO_CO_TRY(AgentFileResult result,
              read_reply<AgentFileResult>(payload, "OpenClaw returned an invalid agent file: "));
  co_return std::move(result.file);
}

asio::awaitable<Result<OpenClawAgentFile, std::string>> OpenClawRpcClient::set_agent_file(std::string agent_id,
                                                                                          std::string name,
                                                                                          std::string content) {
  // The same rule as for reading, so a name that get_agent_file refuses cannot be written either.
  if (!is_valid_openclaw_file_name(name)) co_return unexpected(std::string(kOpenClawInvalidFileName));
  auto call = request_advertised(
      "agents.files.set",
      Json{{"agentId", std::move(agent_id)}, {"content", std::move(content)}, {"name", std::move(name)}});
  WEXO_CO_TRY(Json payload, co_await std::move(call));
  // The returned file comes from the gateway's reply, not from the content passed in, so a caller
  // sees what the gateway reports as saved.
  WEXO_CO_TRY(AgentFileResult result,
              read_reply<AgentFileResult>(payload, "OpenClaw returned an invalid saved agent file: "));
  co_return std::move(result.file);
}

asio::awaitable<Result<std::vector<OpenClawAgent>, std::string>> OpenClawRpcClient::list_agents() {
  // The operation takes no arguments but still sends an empty object as its parameters.
  auto call = request_advertised("agents.list", Json::object());
  WEXO_CO_TRY(Json payload, co_await std::move(call));
  WEXO_CO_TRY(AgentListResult result,
              read_reply<AgentListResult>(payload, "OpenClaw returned an invalid agent list: "));
  co_return std::move(result.agents);
}

// Differs from the other calls in not using a record type: the payload goes straight to
// openclaw_tool_catalog_entries, and the entries stay JSON values for the caller to interpret.
asio::awaitable<Result<std::vector<Json>, std::string>> OpenClawRpcClient::tools_catalog(std::string agent_id) {
  auto call = request_advertised("tools.catalog", Json{{"agentId", std::move(agent_id)}});
  WEXO_CO_TRY(Json payload, co_await std::move(call));
  co_return openclaw_tool_catalog_entries(payload);
}

}  // namespace wexo::openclaw
