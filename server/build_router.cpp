// The route table: one line per method route, grouped by the part of the Server that owns it.
// A route whose handler is not built yet answers 501 through not_built(); building a handler means
// replacing not_built() on its line with handler(&the_function).
#include "server/build_router.hpp"

#include "server/api/admin_read_routes.hpp"
#include "server/api/agent_import_routes.hpp"
#include "server/api/api_key_routes.hpp"
#include "server/api/app_gateway_routes.hpp"
#include "server/api/app_ownership_route.hpp"
#include "server/api/app_routes.hpp"
#include "server/api/binding_routes.hpp"
#include "server/api/credential_exchange_route.hpp"
#include "server/api/deployment_placement_routes.hpp"
#include "server/api/deployment_routes.hpp"
#include "server/api/distribution_routes.hpp"
#include "server/api/endpoint_routes.hpp"
#include "server/api/gateway_enrollment.hpp"
#include "server/api/gateway_revocation_route.hpp"
#include "server/api/gateway_runtime_routes.hpp"
#include "server/api/guest_routes.hpp"
#include "server/api/invocation/agents_list_route.hpp"
#include "server/api/invocation/chat_completions_route.hpp"
#include "server/api/invocation/embeddings_route.hpp"
#include "server/api/invocation/model_lists.hpp"
#include "server/api/invocation/profile_test.hpp"
#include "server/api/invocation/realtime_sessions_route.hpp"
#include "server/api/invocation/speech_route.hpp"
#include "server/api/invocation/transcriptions_route.hpp"
#include "server/api/local_app_route.hpp"
#include "server/api/pairing_decision_routes.hpp"
#include "server/api/pairing_routes.hpp"
#include "server/api/profile_routes.hpp"
#include "server/api/profile_source_routes.hpp"
#include "server/api/profiles/profile_import.hpp"
#include "server/api/profiles/profile_rollout_route.hpp"
#include "server/api/profiles/profile_version_activation.hpp"
#include "server/api/profiles/profile_version_routes.hpp"
#include "server/api/providers/provider_catalog_routes.hpp"
#include "server/api/providers/provider_connection_routes.hpp"
#include "server/api/release_apply_route.hpp"
#include "server/api/runtime_release_bootstrap.hpp"
#include "server/api/runtime_release_routes.hpp"
#include "server/api/runtime_trace_upload_route.hpp"
#include "server/api/status_routes.hpp"
#include "server/api/trace_feedback_route.hpp"
#include "server/api/trace_observation_route.hpp"
#include "server/api/trace_routes.hpp"
#include "server/comparisons/comparison_routes.hpp"
#include "server/console/console_fallback.hpp"
#include "server/console/console_session_route.hpp"
#include "server/console/runtime_api_proxy.hpp"
#include "server/credential_head_check.hpp"
#include "server/monitor/monitor_connect_route.hpp"
#include "server/runtime_extensions/extension_invoke_route.hpp"
#include "server/runtime_extensions/extension_settings_routes.hpp"
#include "server/runtime_extensions/launch_channel_routes.hpp"
#include "server/runtime_extensions/launch_session_route.hpp"
#include "server/runtime_extensions/runtime_rpc_route.hpp"
#include "server/runtime_extensions/runtime_socket_route.hpp"
#include "server/websocket/agent_gateway_session.hpp"
#include "server/websocket/realtime_socket.hpp"

namespace wexo::server::router {

namespace {

// The size check runs before the answer, so a request whose body passes the route's limit gets the
// shared too-large rejection and the plain 501 text is left for requests within it. It reads
// nothing else from the request.
asio::awaitable<net::HttpResponse> answer_not_built(RequestContext& context) {
  if (context.body_over_limit()) co_return into_http_response(json::body_too_large_rejection());
  co_return net::HttpResponse::text(501, "not implemented");
}

}  // namespace

// The function takes the RequestContext itself, so it is wrapped in RouteFn directly instead of
// through handler(). The second member of RouteHandler stays empty, as for the Console's handlers
// below.
RouteHandler not_built() { return RouteHandler{RouteFn(answer_not_built), {}}; }

}  // namespace wexo::server::router

namespace wexo::server {

namespace {

using router::Credential;
using router::handler;
using router::RouteFn;
using router::RouteHandler;
using router::RouteOptions;
using router::Router;

// A route whose handler checks its callers with `guard` first: a large body's token meets the guard's
// refusal from the request's head (check_credential_from_head). The routes left at
// Credential::bearer read their tokens in ways of their own (after other lookups, or against a
// remote authority), so only a request without any token is refused early there.
RouteOptions guarded_by(Credential guard) { return RouteOptions{.credential = guard}; }

// These handlers take the request whole, so they are built as RouteHandler values and not with
// handler(). They share one set of options that keeps the router from refusing a request early for
// lacking a bearer token.
void console_routes(Router& r) {
  // The Console's pages and calls carry its session cookie or sign-in token, not a bearer token.
  const RouteOptions cookie{.credential = Credential::none};
  // One handler value serves the twelve paths of the loop. Nothing about the path is bound here,
  // so serve_console has to work out from the request itself what to send.
  const RouteHandler page{RouteFn(console::serve_console), {}};
  // A section with pages of its own is listed in three forms: /project, /project/ and
  // /project/{*path}. The asset and brand folders have only the wildcard form, so a bare /assets
  // is not in this list.
  for (const char* path : {"/", "/project", "/project/", "/project/{*path}", "/apps", "/apps/", "/apps/{*path}",
                           "/pair", "/pair/", "/pair/{*path}", "/assets/{*path}", "/brand/{*path}"}) {
    // Pages are registered for GET alone; a call that changes something goes through the proxy or
    // the session route below.
    r.get(path, page, cookie);
  }
  const RouteHandler runtime{RouteFn(console::proxy_runtime_api), {}};
  // The router registers a path for one method at a time, so the proxy needs a line for each
  // method it passes on. A method without a line here, such as OPTIONS, does not reach
  // proxy_runtime_api through this table.
  r.get("/api/runtime/{*path}", runtime, cookie);
  r.post("/api/runtime/{*path}", runtime, cookie);
  r.put("/api/runtime/{*path}", runtime, cookie);
  r.patch("/api/runtime/{*path}", runtime, cookie);
  r.del("/api/runtime/{*path}", runtime, cookie);
  // The body may have 4 * 1024 = 4096 bytes. The options are written out because guarded_by sets
  // only the credential; designated initializers must follow the order in which RouteOptions
  // declares its fields, so body_limit stays in front of credential.
  r.post("/api/console/session", RouteHandler{RouteFn(console::create_console_session), {}},
         {.body_limit = kConsoleSessionBodyLimit, .credential = Credential::none});
}

// Two families of the same five operations: keys below an app's slug use the app guards, keys
// below /v1/api-keys use the operator token. The guard on a line has to be the one its handler
// checks, or the early refusal of a large body would differ from the handler's own answer.
void api_key_routes(Router& r) {
  const RouteOptions operator_token = guarded_by(Credential::operator_token);
  const RouteOptions app = guarded_by(Credential::app_operator);
  const RouteOptions app_read = guarded_by(Credential::app_reader);
  // Reading takes the reader guard, while creating, changing, deleting and revoking take the
  // operator guard of the same app. The other app groups of the table split reads and writes in
  // the same way.
  r.get("/v1/apps/{slug}/api-keys", handler(&api::list_app_api_keys), app_read);
  r.post("/v1/apps/{slug}/api-keys", handler(&api::create_app_api_key), app);
  r.patch("/v1/apps/{slug}/api-keys/{id}", handler(&api::update_app_api_key), app);
  r.del("/v1/apps/{slug}/api-keys/{id}", handler(&api::delete_app_api_key), app);
  // Revoking has a path of its own beside DELETE, so the two stay separate operations with
  // separate handlers.
  r.post("/v1/apps/{slug}/api-keys/{id}/revoke", handler(&api::revoke_app_api_key), app);
  r.get("/v1/api-keys", handler(&api::list_operator_api_keys), operator_token);
  r.post("/v1/api-keys", handler(&api::create_operator_api_key), operator_token);
  r.patch("/v1/api-keys/{id}", handler(&api::update_operator_api_key), operator_token);
  r.del("/v1/api-keys/{id}", handler(&api::delete_operator_api_key), operator_token);
  r.post("/v1/api-keys/{id}/revoke", handler(&api::revoke_operator_api_key), operator_token);
}

// An app is addressed in two ways here: by {id} for the app itself and by {slug} for what lies
// below it. The guard has to fit the path, so the _by_id guards go with {id} and the plain ones
// with {slug}.
void app_routes(Router& r) {
  const RouteOptions operator_token = guarded_by(Credential::operator_token);
  const RouteOptions app = guarded_by(Credential::app_operator);
  const RouteOptions app_read = guarded_by(Credential::app_reader);
  const RouteOptions app_by_id = guarded_by(Credential::app_operator_by_id);
  // Listing and creating name no app in the path, so there is no single app for an app guard to
  // check and the operator token is asked for.
  r.get("/v1/apps", handler(&api::list_apps), operator_token);
  r.post("/v1/apps", handler(&api::create_app), operator_token);
  // The same segment is called {id} here and {slug} in the longer paths below, so the table needs
  // a router that accepts two parameter names at one position. Renaming one of them also touches
  // the guard and handler that go with it.
  r.get("/v1/apps/{id}", handler(&api::get_app), guarded_by(Credential::app_reader_by_id));
  r.patch("/v1/apps/{id}", handler(&api::update_app), app_by_id);
  r.del("/v1/apps/{id}", handler(&api::delete_app), app_by_id);
  r.get("/v1/apps/{slug}/deployments", handler(&api::list_runtime_deployments), app_read);
  r.post("/v1/apps/{slug}/deployments", handler(&api::create_runtime_deployment), app);
  r.patch("/v1/apps/{slug}/deployments/{deployment}", handler(&api::update_runtime_deployment), app);
  r.del("/v1/apps/{slug}/deployments/{deployment}", handler(&api::delete_runtime_deployment), app);
  // Promotion is a POST on a path below the deployment, apart from the PATCH that updates it, so a
  // general update and a promotion never share a handler.
  r.post("/v1/apps/{slug}/deployments/{deployment}/promote", handler(&api::promote_runtime_deployment), app);
  r.get("/v1/apps/{slug}/runtime-releases", handler(&api::list_runtime_releases), app_read);
  // Publishing a release and activating it are two requests: this one names only the app, while
  // the activate route below names the deployment and the version to activate there.
  r.post("/v1/apps/{slug}/runtime-releases", handler(&api::publish_runtime_release), app);
  r.get("/v1/apps/{slug}/runtime-releases/{version}", handler(&api::get_runtime_release), app_read);
  r.post("/v1/apps/{slug}/deployments/{deployment}/runtime-releases/{version}/activate",
         handler(&api::activate_deployment_release), app);
}

// Handlers with "any" or "all" in their names serve /v1/profiles and take the operator token;
// those below /v1/apps/{slug} take the app guards. A new operation on profiles may need a line in
// both families.
void profile_routes(Router& r) {
  const RouteOptions operator_token = guarded_by(Credential::operator_token);
  const RouteOptions app = guarded_by(Credential::app_operator);
  const RouteOptions app_read = guarded_by(Credential::app_reader);
  r.get("/v1/apps/{slug}/agent-candidates", handler(&api::list_agent_candidates), app_read);
  r.post("/v1/apps/{slug}/agents/import", handler(&api::import_project_agent), app);
  r.post("/v1/apps/{slug}/agents/{profile_id}/restore", handler(&api::restore_app_profile), app);
  r.get("/v1/profiles", handler(&api::list_all_profiles), operator_token);
  r.post("/v1/profiles", handler(&api::create_any_profile), operator_token);
  r.get("/v1/profiles/{id}", handler(&api::get_any_profile), operator_token);
  r.patch("/v1/profiles/{id}", handler(&api::update_any_profile), operator_token);
  // DELETE leads to an archiving handler in both families, and the app family also has a restore
  // route, registered above under /agents/{profile_id}.
  r.del("/v1/profiles/{id}", handler(&api::archive_any_profile), operator_token);
  r.get("/v1/apps/{slug}/profiles", handler(&api::list_app_profiles), app_read);
  r.post("/v1/apps/{slug}/profiles", handler(&api::create_app_profile), app);
  r.get("/v1/apps/{slug}/profiles/{id}", handler(&api::get_app_profile), app_read);
  r.patch("/v1/apps/{slug}/profiles/{id}", handler(&api::update_app_profile), app);
  r.del("/v1/apps/{slug}/profiles/{id}", handler(&api::archive_app_profile), app);
  // The word import stands where other routes have {id}. The methods do not overlap: this path has
  // only POST, and /profiles/{id} has GET, PATCH and DELETE. A POST added on /profiles/{id} would
  // end that separation.
  r.post("/v1/apps/{slug}/profiles/import", handler(&api::import_app_profile), app);
  // Versions are created below their profile, and the activate and archive routes below carry both
  // ids, so a handler is given the profile as well as the version.
  r.post("/v1/apps/{slug}/profiles/{id}/versions", handler(&api::create_app_profile_version), app);
  r.post("/v1/apps/{slug}/profiles/{id}/source/sync", handler(&api::sync_app_profile_source), app);
  r.post("/v1/apps/{slug}/profiles/{id}/versions/{version_id}/activate", handler(&api::activate_profile_version), app);
  r.post("/v1/apps/{slug}/profiles/{id}/versions/{version_id}/archive", handler(&api::archive_app_profile_version),
         app);
  // The one PUT of this group: the rollout has no id of its own and is addressed through its
  // profile.
  r.put("/v1/apps/{slug}/profiles/{id}/rollout", handler(&api::set_app_profile_rollout), app);
  r.post("/v1/apps/{slug}/profiles/{id}/test", handler(&api::post_app_profile_test), app);
}

// Bindings and endpoints have the same five operations, each once below an app and once across
// apps, which makes twenty lines. The pattern is regular, so a line whose guard or method breaks
// it stands out when the blocks are compared.
void binding_and_endpoint_routes(Router& r) {
  const RouteOptions operator_token = guarded_by(Credential::operator_token);
  const RouteOptions app = guarded_by(Credential::app_operator);
  const RouteOptions app_read = guarded_by(Credential::app_reader);
  r.get("/v1/apps/{slug}/bindings", handler(&api::list_app_bindings), app_read);
  r.post("/v1/apps/{slug}/bindings", handler(&api::create_app_binding), app);
  r.get("/v1/apps/{slug}/bindings/{id}", handler(&api::get_app_binding), app_read);
  r.patch("/v1/apps/{slug}/bindings/{id}", handler(&api::update_app_binding), app);
  r.del("/v1/apps/{slug}/bindings/{id}", handler(&api::delete_app_binding), app);
  r.get("/v1/apps/{slug}/endpoints", handler(&api::list_app_endpoints), app_read);
  r.post("/v1/apps/{slug}/endpoints", handler(&api::create_app_endpoint), app);
  r.get("/v1/apps/{slug}/endpoints/{id}", handler(&api::get_app_endpoint), app_read);
  r.patch("/v1/apps/{slug}/endpoints/{id}", handler(&api::update_app_endpoint), app);
  r.del("/v1/apps/{slug}/endpoints/{id}", handler(&api::delete_app_endpoint), app);
  // From here on the path names no app. These lines use the operator token for reads as well as
  // writes, unlike the app lines above, where reads have a guard of their own.
  r.get("/v1/bindings", handler(&api::list_all_bindings), operator_token);
  r.post("/v1/bindings", handler(&api::create_any_binding), operator_token);
  r.get("/v1/bindings/{id}", handler(&api::get_any_binding), operator_token);
  r.patch("/v1/bindings/{id}", handler(&api::update_any_binding), operator_token);
  r.del("/v1/bindings/{id}", handler(&api::delete_any_binding), operator_token);
  r.get("/v1/endpoints", handler(&api::list_all_endpoints), operator_token);
  r.post("/v1/endpoints", handler(&api::create_any_endpoint), operator_token);
  r.get("/v1/endpoints/{id}", handler(&api::get_any_endpoint), operator_token);
  r.patch("/v1/endpoints/{id}", handler(&api::update_any_endpoint), operator_token);
  r.del("/v1/endpoints/{id}", handler(&api::delete_any_endpoint), operator_token);
}

// Catalog and adapters can be read both across apps and below one app. The providers themselves
// exist only below an app, so those lines use just the two app guards.
void provider_routes(Router& r) {
  const RouteOptions operator_token = guarded_by(Credential::operator_token);
  const RouteOptions app = guarded_by(Credential::app_operator);
  const RouteOptions app_read = guarded_by(Credential::app_reader);
  r.get("/v1/provider-adapters", handler(&api::list_provider_adapters), operator_token);
  r.get("/v1/provider-catalog", handler(&api::get_provider_catalog), operator_token);
  r.get("/v1/apps/{slug}/provider-catalog", handler(&api::get_project_provider_catalog), app_read);
  r.get("/v1/apps/{slug}/provider-adapters", handler(&api::list_project_provider_adapters), app_read);
  r.get("/v1/apps/{slug}/providers", handler(&api::list_project_providers), app_read);
  r.post("/v1/apps/{slug}/providers", handler(&api::create_project_provider), app);
  // As with profiles, import takes the place of a key in the path. It has only POST, while
  // /providers/{provider_key} has PATCH and DELETE, so the methods stay apart.
  r.post("/v1/apps/{slug}/providers/import", handler(&api::import_project_provider), app);
  r.patch("/v1/apps/{slug}/providers/{provider_key}", handler(&api::update_project_provider), app);
  r.del("/v1/apps/{slug}/providers/{provider_key}", handler(&api::delete_project_provider), app);
  r.post("/v1/apps/{slug}/providers/{provider_key}/test", handler(&api::test_project_provider), app);
}

// The session function is wrapped by agent_gateway_route instead of handler(), since it runs a
// whole socket session. Asking for a token on the upgrade would refuse a gateway before it could
// send that first message.
void relay_routes(Router& r) {
  // WebSocket: the gateway presents its credentials in the session's first message, not the upgrade.
  r.get("/v1/agent-gateway/connect", agent_gateway_route(&run_agent_gateway_session), {.credential = Credential::none});
}

// This group mixes callers: operators, app operators and readers, gateways, guests, and callers
// without a token. Paths below /v1/agent-gateway/ that carry the gateway guard are the gateway's
// own calls, while the plural /v1/agent-gateways is where operators manage gateways, so the one
// letter decides which guard belongs on the line.
void access_routes(Router& r) {
  const RouteOptions operator_token = guarded_by(Credential::operator_token);
  const RouteOptions app = guarded_by(Credential::app_operator);
  const RouteOptions app_read = guarded_by(Credential::app_reader);
  const RouteOptions gateway = guarded_by(Credential::gateway_credential);
  // Health and status need no token, so a probe that holds no credentials can call them.
  r.get("/health", handler(&api::server_health), {.credential = Credential::none});
  r.get("/v1/status", handler(&api::server_status), {.credential = Credential::none});
  r.post("/v1/local/apps/open", handler(&api::open_local_app), {.credential = Credential::none});
  // No options are given here or on the next line, so both keep the defaults: a request without a
  // token is refused early, and judging the token is left to the handler.
  r.post("/v1/auth/exchange", handler(&api::exchange_access_token));
  r.post("/v1/guest/bootstrap", handler(&api::bootstrap_guest_project));
  // A project key by digest: every refusal of a key nobody holds is the one of the invocation routes.
  r.post("/v1/guest/agent-gateway-enrollments", handler(&api::create_guest_gateway_enrollment),
         guarded_by(Credential::project_key));
  // Unlike the guest bootstrap above, claiming takes the operator token, so the two steps of a
  // guest project are meant for different callers.
  r.post("/v1/guest/claim", handler(&api::claim_guest_project), operator_token);
  // Enrollments are created on four routes with different callers: a guest's project key, a
  // gateway's credential here, and two app routes below that keep the default. A change to how
  // enrollment works has to consider all four.
  r.post("/v1/agent-gateway/deployments/{deployment_id}/enrollments",
         handler(&api::create_gateway_deployment_enrollment), gateway);
  r.get("/v1/admin/verify", handler(&api::verify_admin), operator_token);
  r.get("/v1/admin/app-ownership", handler(&api::list_app_ownership), operator_token);
  r.patch("/v1/admin/app-ownership/{project_id}", handler(&api::assign_app_owner), operator_token);
  // This route and the next give no guard, though they lie below an app like their neighbours.
  // Adding the app guard would bring in a refusal from the request's head that their present
  // registration does not ask for.
  r.post("/v1/apps/{slug}/agent-gateway-enrollments", handler(&api::create_app_gateway_enrollment));
  r.post("/v1/apps/{slug}/deployments/{deployment}/agent-gateway-enrollments",
         handler(&api::create_deployment_gateway_enrollment));
  // Assigning and removing use one path with two methods, so the deployment and the gateway are
  // both named in the URL and the pair can be undone with the same address.
  r.post("/v1/apps/{slug}/deployments/{deployment}/agent-gateways/{gateway_id}",
         handler(&api::assign_gateway_to_deployment), app);
  r.del("/v1/apps/{slug}/deployments/{deployment}/agent-gateways/{gateway_id}",
        handler(&api::delete_deployment_gateway), app);
  r.get("/v1/apps/{slug}/agent-gateways", handler(&api::list_app_agent_gateways), app_read);
  // The app's agents and the list across gateways have different handlers and guards; the line
  // without a slug is the operator's.
  r.get("/v1/apps/{slug}/agents", handler(&api::list_app_agents), app_read);
  r.get("/v1/agents", handler(&api::list_gateway_agents), operator_token);
  r.get("/v1/agent-gateways", handler(&api::list_agent_gateways), operator_token);
  r.get("/v1/agent-gateway-pairings", handler(&api::list_gateway_pairings), operator_token);
  r.get("/v1/agent-gateway-pairings/{id}", handler(&api::get_gateway_pairing), operator_token);
  // Approve and reject are separate POST routes on one pairing id, so the decision lies in the
  // path and each has its own handler.
  r.post("/v1/agent-gateway-pairings/{id}/approve", handler(&api::approve_pairing_request), operator_token);
  r.post("/v1/agent-gateway-pairings/{id}/reject", handler(&api::reject_pairing_request), operator_token);
  // These paths name neither a gateway nor a project, in contrast to the app routes with their
  // slug. The gateway guard is what ties the request to a caller.
  r.get("/v1/agent-gateway/runtime-config", handler(&api::get_gateway_runtime_configuration), gateway);
  r.get("/v1/agent-gateway/runtime-agents", handler(&api::get_gateway_runtime_agents), gateway);
  r.post("/v1/agent-gateway/runtime-releases/bootstrap", handler(&api::bootstrap_gateway_runtime_release), gateway);
  r.post("/v1/agent-gateway/runtime-releases/applied", handler(&api::report_runtime_release_applied), gateway);
  r.get("/v1/apps/{slug}/runtime-distributions", handler(&api::list_project_runtime_distributions), app_read);
  r.post("/v1/apps/{slug}/runtime-distributions", handler(&api::create_runtime_distribution), app);
  r.post("/v1/apps/{slug}/runtime-distributions/{distribution_id}/revoke", handler(&api::revoke_runtime_distribution),
         app);
  // Revoking addresses the gateway itself and takes the operator token. Removing a gateway from
  // one deployment is the DELETE above, which an app operator may call.
  r.post("/v1/agent-gateways/{gateway_id}/revoke", handler(&api::revoke_gateway), operator_token);
}

// The first segment is the project's slug, followed by /v1. That position is shared with fixed
// prefixes such as /v1, /api and /apps, so a new fixed prefix has to be checked against these
// patterns.
void invocation_routes(Router& r) {
  const RouteOptions project_key = guarded_by(Credential::project_key);
  r.get("/{project_slug}/v1/models", handler(&api::list_project_models), project_key);
  r.get("/{project_slug}/v1/agents", handler(&api::list_invocation_agents), project_key);
  r.post("/{project_slug}/v1/chat/completions", handler(&api::post_project_chat_completion), project_key);
  r.post("/{project_slug}/v1/embeddings", handler(&api::create_embeddings), project_key);
  r.post("/{project_slug}/v1/audio/speech", handler(&api::create_speech), project_key);
  // In place of a guard this route hands over its own function through head_check. Only that field
  // is named, so the body limit and the credential keep their defaults.
  r.post("/{project_slug}/v1/audio/transcriptions", handler(&api::create_transcription),
         {.head_check = &api::check_transcription_head});
  // Creating a session is an ordinary POST under the project key guard, while the socket on the
  // next line is a GET, as a WebSocket handshake over HTTP/1.1 is, and keeps the default
  // credential.
  r.post("/{project_slug}/v1/realtime/sessions", handler(&api::create_realtime_session), project_key);
  r.get("/{project_slug}/v1/realtime", handler(&connect_realtime_socket));  // WebSocket
  // Only the model list and chat completions also exist without a slug. They have handlers of
  // their own, since the path no longer says which project is meant.
  r.get("/v1/models", handler(&api::list_models), project_key);
  r.post("/v1/chat/completions", handler(&api::post_chat_completion), project_key);
}

// Traces are read below an app with a reader guard of their own, trace_reader, where other app
// lists use app_reader. Across apps the operator token is needed, and gateways upload through the
// last two lines.
void trace_routes(Router& r) {
  const RouteOptions operator_token = guarded_by(Credential::operator_token);
  const RouteOptions trace_reader = guarded_by(Credential::trace_reader);
  const RouteOptions gateway = guarded_by(Credential::gateway_credential);
  r.get("/v1/apps/{slug}/traces", handler(&api::list_app_traces), trace_reader);
  r.get("/v1/apps/{slug}/traces/{id}/spans", handler(&api::list_app_trace_spans), trace_reader);
  r.get("/v1/apps/{slug}/traces/{id}/scores", handler(&api::list_app_trace_scores), trace_reader);
  r.get("/v1/traces", handler(&api::list_all_traces), operator_token);
  r.get("/v1/traces/{id}/spans", handler(&api::list_any_trace_spans), operator_token);
  r.get("/v1/traces/{id}/scores", handler(&api::list_any_trace_scores), operator_token);
  // Feedback is limited to 16 * 1024 = 16384 bytes and takes a project key or an operator. Since
  // it sets two options, it names the credential itself instead of calling guarded_by.
  r.post("/{project_slug}/v1/traces/{invocation_id}/feedback", handler(&api::submit_trace_feedback),
         {.body_limit = kFeedbackBodyLimit, .credential = Credential::project_key_or_operator});
  r.post("/v1/agent-gateway/runtime-traces", handler(&api::upload_runtime_traces), gateway);
  // Observations have a limit of 128 * 1024 = 131072 bytes, while the trace upload above keeps the
  // router's default. Both name the gateway credential, one through guarded_by and one directly.
  r.post("/v1/agent-gateway/runtime-trace-observations", handler(&api::upload_runtime_trace_observations),
         {.body_limit = kTraceObservationsBodyLimit, .credential = Credential::gateway_credential});
}

// Extensions, channels, RPC and launching each have their own kind of caller, so this group uses
// more guards than the two app ones. Handlers come from the runtime_extensions namespace instead
// of api.
void runtime_extension_routes(Router& r) {
  const RouteOptions operator_token = guarded_by(Credential::operator_token);
  const RouteOptions app = guarded_by(Credential::app_operator);
  const RouteOptions app_read = guarded_by(Credential::app_reader);
  r.get("/v1/runtime-extensions", handler(&runtime_extensions::list_runtime_extensions), operator_token);
  // The effect call has a guard used nowhere else in the table, and its path names the project by
  // id, not by slug.
  r.post("/v1/runtime-extensions/{extension_id}/projects/{project_id}/invoke",
         handler(&runtime_extensions::invoke_runtime_extension_effect), guarded_by(Credential::runtime_extension));
  // The path has no id and there is no POST: it names the project's one runtime extension
  // resource, which PUT writes and DELETE removes. Channels below are a collection instead,
  // created by POST and deleted by id.
  r.get("/v1/apps/{slug}/extensions/runtime", handler(&runtime_extensions::get_project_extension), app_read);
  r.put("/v1/apps/{slug}/extensions/runtime", handler(&runtime_extensions::put_project_extension), app);
  r.del("/v1/apps/{slug}/extensions/runtime", handler(&runtime_extensions::delete_project_extension), app);
  r.get("/v1/apps/{slug}/runtime-channels", handler(&runtime_extensions::list_runtime_channels), app_read);
  r.post("/v1/apps/{slug}/runtime-channels", handler(&runtime_extensions::create_runtime_channel), app);
  r.del("/v1/apps/{slug}/runtime-channels/{channel_id}", handler(&runtime_extensions::delete_runtime_channel), app);
  // One path serves two transports: GET opens the socket and POST makes a single call. Their
  // credentials differ, as only the POST names a guard, so a change to one line does not carry
  // over to the other.
  r.get("/{project_slug}/v1/rpc", handler(&runtime_extensions::open_runtime_rpc_socket));  // WebSocket
  r.post("/{project_slug}/v1/rpc", handler(&runtime_extensions::call_runtime_rpc),
         guarded_by(Credential::runtime_caller));
  // The launch key comes in the body.
  r.post("/{project_slug}/v1/runtime/launch", handler(&runtime_extensions::create_runtime_launch_session),
         {.credential = Credential::none});
}

// Comparisons are written by gateways and read below an app, so the two lines for them differ in
// path, guard and limit.
void monitor_routes(Router& r) {
  const RouteOptions app = guarded_by(Credential::app_operator);
  const RouteOptions app_read = guarded_by(Credential::app_reader);
  r.get("/v1/apps/{slug}/comparisons", handler(&comparisons::list_comparisons), app_read);
  // The largest limit set in this table: 1024 * 1024 = 1048576 bytes, eight times that of trace
  // observations.
  r.post("/v1/agent-gateway/runtime-comparisons", handler(&comparisons::upload_runtime_comparison),
         {.body_limit = kComparisonBodyLimit, .credential = Credential::gateway_credential});
  r.get("/v1/runtime-monitor/connect", handler(&connect_runtime_monitor));  // WebSocket
}

}  // namespace

// The state is taken by value and moved into the router, so nothing below may use `state` again.
// The groups only add lines to `r`; a new group function has to be called here, or its routes do
// not exist.
Router build_router(AppState state) {
  Router r(std::move(state));
  // Installs the function behind the credentials named in the route options. The options only say
  // which guard applies; this is what checks a token against it from the request's head.
  r.credential_check(&check_credential_from_head);
  console_routes(r);
  api_key_routes(r);
  app_routes(r);
  profile_routes(r);
  binding_and_endpoint_routes(r);
  provider_routes(r);
  relay_routes(r);
  access_routes(r);
  invocation_routes(r);
  trace_routes(r);
  runtime_extension_routes(r);
  monitor_routes(r);
  // Takes requests that the table does not match. It is built like the Console's other handlers,
  // from the whole request, because there are no path parameters to hand over.
  r.fallback(RouteHandler{RouteFn(console::console_fallback), {}});
  return r;
}

}  // namespace wexo::server
