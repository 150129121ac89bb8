#pragma once
// POST /{project_slug}/v1/chat/completions and POST /v1/chat/completions: an application's chat
// request becomes one invocation of the profile its `model` names, leaves one endpoint trace with one
// root span "agent.invoke", and is answered as an OpenAI-style chat completion with the
// `x-wexo-invocation-id` header. The model names a profile of the App, else one of its agent
// endpoints (relayed to the endpoint's gateway agent). On the unscoped route a project key uses its
// own App; the admin key names an enabled agent endpoint of any enabled App.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/net/http_headers.hpp"
#include "common/net/http_message.hpp"
#include "common/result.hpp"
#include "server/error/api_error.hpp"
#include "server/router/extractors.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

// In order: the caller (401 first, whatever the body), the body checks, the App (NotFound, also for
// a disabled App), the model (ModelRequired), the key's App and chatCompletions permission, the
// profile and its chat capability, else the App's endpoint the model names; then the trace and span "pending", the provider run under the
// version's requestTimeoutMs (else the Server's request timeout), the span and trace completion and
// the answer. The slug is none on the unscoped route: a key's own App is used, and the admin key takes
// the endpoint path (a missing model is Invalid "model is required"; an unknown or disabled endpoint,
// or one no enabled App lists, NotFound).
asio::awaitable<Result<net::HttpResponse, ApiError>> create_chat_completion(const AppState& state,
                                                                            std::optional<std::string> project_slug,
                                                                            const net::HttpHeaders& headers, Json body);

// The timeout of an endpoint's invocation: its stored request_timeout_ms when positive, else (0 or
// negative) the Server's request timeout.
std::chrono::milliseconds endpoint_request_timeout(std::int32_t stored_ms, std::chrono::milliseconds server_timeout);

asio::awaitable<Result<net::HttpResponse, ApiError>> post_chat_completion(const AppState& state,
                                                                          const net::HttpHeaders& headers,
                                                                          router::JsonBody<Json> body);

asio::awaitable<Result<net::HttpResponse, ApiError>> post_project_chat_completion(const AppState& state,
                                                                                  router::Param<"project_slug"> slug,
                                                                                  const net::HttpHeaders& headers,
                                                                                  router::JsonBody<Json> body);

}  // namespace wexo::server::api
