#include "gateway/providers/openclaw_provider.hpp"

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "gateway/openclaw/chat_request.hpp"
#include "gateway/openclaw/http_request.hpp"
#include "gateway/openclaw/response_status.hpp"
#include "gateway/protocol/field_checks.hpp"

namespace wexo::gateway {

std::shared_ptr<OpenClawProvider> OpenClawProvider::create(std::string name, openclaw::OpenClawEndpoint endpoint,
                                                           std::optional<std::string> token) {
  return std::shared_ptr<OpenClawProvider>(
      new OpenClawProvider(std::move(name), std::move(endpoint), std::move(token)));
}

ProviderCall OpenClawProvider::invoke(std::string agent_id, SharedJson, SharedJson input,
                                      std::chrono::milliseconds timeout) {
  auto call = invoke_openclaw_agent(endpoint_, token_, std::move(agent_id), std::move(input), timeout);
  auto outcome = co_await std::move(call);
  if (!outcome) co_return unexpected(ProviderCallError{std::move(outcome).error(), PROVIDER_CALL_FAILED});
  co_return std::move(*outcome);
}

asio::awaitable<Result<Json, std::string>> invoke_openclaw_agent(openclaw::OpenClawEndpoint endpoint,
                                                                 std::optional<std::string> token, std::string agent_id,
                                                                 SharedJson input, std::chrono::milliseconds timeout) {
  static const Json kNoInput;
  const Json& given = input ? *input : kNoInput;
  WEXO_CO_CHECK(protocol::validate_protocol_identifier("agent id", agent_id));
  WEXO_CO_TRY(Json body, openclaw::build_openclaw_chat_request(agent_id, given));
  openclaw::OpenClawHttpRequest request{
      timeout, std::move(endpoint), "POST", std::string(kOpenClawChatPath), json::write_json(body), std::move(token)};
  auto sending = openclaw::openclaw_http_request(std::move(request));
  auto response = co_await std::move(sending);
  if (!response) co_return unexpected(std::move(response).error());
  WEXO_CO_CHECK(openclaw::check_openclaw_response_status(*response, "agent invocation"));
  auto completion = json::read_json(response->body);
  if (!completion) co_return unexpected(std::string("OpenClaw returned an invalid chat completion"));
  co_return openclaw::openclaw_chat_result(agent_id, given, std::move(*completion));
}

}  // namespace wexo::gateway
