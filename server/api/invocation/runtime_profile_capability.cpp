/*
 * Carries out a profile invocation requested by a runtime, either as a chat turn or as a direct
 * tool call. The names are checked first, then the profile version is resolved, and the capability
 * picks run_chat or run_tool. Both receive the same resolved row and the caller's effect id, which
 * identifies the work downstream. No trace is opened at this level.
 */
#include "server/api/invocation/runtime_profile_capability.hpp"

#include <optional>
#include <string>
#include <utility>

#include "common/text/unicode.hpp"
#include "server/api/invocation/capability_chat_io.hpp"
#include "server/api/invocation/capability_targets.hpp"
#include "server/api/invocation/invocation_admission.hpp"
#include "server/api/providers/openclaw_tool.hpp"
#include "server/db/profile_rows.hpp"

namespace wexo::server::api {

namespace {

// The effect id takes the place of the invocation id in the chat call. Of the outcome only the
// output is used, turned into dialogue form; the metadata is dropped.
asio::awaitable<Result<Json, ApiError>> run_chat(const AppState& state, const db::ProjectRecord& project,
                                                 const db::ResolvedProfileCapabilityRow& profile, Json input,
                                                 Uuid effect_id) {
  // The version's own runtime settings come first, with the Server's request timeout as the
  // fallback.
  const auto timeout = request_timeout_from_settings(profile.runtime, state.config->request_timeout);
  Json request = chat_request_from_input(profile.profile_slug, std::move(input));
  auto invoking =
      invoke_chat_capability(timeout, std::move(request), state, project.slug, profile, project.id, effect_id);
  WEXO_CO_TRY(ChatCapabilityOutput outcome, co_await std::move(invoking));
  co_return dialogue_output(std::move(outcome.output));
}

// The checks run from the request to the profile, and each returns before anything is sent: tool
// name, provider type, the version's tool list, agent id.
asio::awaitable<Result<Json, ApiError>> run_tool(const AppState& state, const db::ProjectRecord& project,
                                                 const db::ResolvedProfileCapabilityRow& profile,
                                                 const RuntimeProfileInvocation& invocation, Uuid effect_id,
                                                 async::Clock& clock) {
  // Trimmed once and used in this form from here on: " search " is looked up and sent as "search",
  // and a name of blanks is refused like a missing one.
  const std::string tool = invocation.tool ? std::string(trim_whitespace(*invocation.tool)) : std::string();
  if (tool.empty()) co_return unexpected(ApiError::invalid("tool is required"));
  if (profile.provider_type != kOpenClaw) {
    co_return unexpected(
        ApiError::invalid("provider type " + profile.provider_type + " does not support direct Tool invocation"));
  }
  // Checked against the resolved version's configuration, so a tool listed only in another version
  // of the profile is refused.
  if (!config_lists_tool(profile.capability_config, tool)) {
    co_return unexpected(ApiError::invalid("Tool " + tool + " is not available in the selected Profile version"));
  }
  // Guards the dereference of `resource_id` in the call below.
  if (!profile.resource_id) co_return unexpected(ApiError::invalid("OpenClaw Tool capability is missing an Agent ID"));
  // The effect id doubles as the idempotency key, so repeating the same effect sends the same key,
  // while a new effect gets a different one.
  OpenClawToolCall call{.provider_key = profile.provider_key,
                        .agent_id = *profile.resource_id,
                        .tool = tool,
                        .args = invocation.input,
                        .idempotency_key = effect_id.to_string()};
  auto running = run_openclaw_tool(state, project.slug, std::move(call), clock);
  co_return co_await std::move(running);
}

}  // namespace

asio::awaitable<Result<Json, ApiError>> invoke_runtime_profile_capability(const AppState& state,
                                                                          const db::ProjectRecord& project,
                                                                          const RuntimeProfileInvocation& invocation,
                                                                          Uuid effect_id, async::Clock& clock) {
  // `names` must stay alive through the resolution, which is handed `names.capability` itself.
  WEXO_CO_TRY(CheckedInvocationNames names, check_runtime_invocation_names(invocation));
  // The database method takes its arguments by reference: every one is a named local here.
  const std::string selector = invocation.profileId.to_string();
  const std::optional<Uuid> pinned = invocation.profileVersionId;
  // The operation id stands where other routes pass the caller's `user`, so it is the selection
  // key for the rollout when no version is pinned.
  const std::optional<std::string> caller = names.operation_id;
  auto resolving = state.database.resolve_invocation_profile(project.id, selector, pinned, names.capability, caller);
  WEXO_CO_TRY(const db::ResolvedProfileCapabilityRow profile, co_await std::move(resolving));
  // Everything but "chat" falls through to run_tool, so a further capability admitted by the name
  // check would need a branch of its own here.
  if (names.capability == "chat") {
    // `invocation` is const, so its input is copied into run_chat, which then moves its own copy
    // into the request.
    auto chatting = run_chat(state, project, profile, invocation.input, effect_id);
    co_return co_await std::move(chatting);
  }
  auto tooling = run_tool(state, project, profile, invocation, effect_id, clock);
  co_return co_await std::move(tooling);
}

}  // namespace wexo::server::api
