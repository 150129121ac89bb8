#include "server/api/profiles/openclaw_persona_activation.hpp"

#include <set>
#include <utility>
#include <vector>

#include "common/json/member.hpp"
#include "server/api/profiles/openclaw_source.hpp"
#include "server/api/providers/openclaw_gateway.hpp"
#include "server/db/profile_rollout.hpp"

namespace wexo::server::api {

ApiError persona_activation_failure(const ApiError& error) {
  const std::string text = error.display();
  if (error.kind() == ApiError::Kind::Provider && text.starts_with(kPersonaActivationFailed)) return error;
  return ApiError::provider(std::string(kPersonaActivationFailed) + text);
}
Result<std::map<std::string, std::string>, ApiError> persona_file_texts(const Json& persona) {
  std::map<std::string, std::string> texts;
  const Json* files = json::find_member(persona, "files");
  if (files == nullptr) return texts;
  if (!files->is_object()) return unexpected(ApiError::invalid("persona.files must be an object"));
  for (const auto& [name, value] : files->items()) {  // objects iterate in name order
    if (!value.is_string()) return unexpected(ApiError::invalid("persona file " + name + " must contain text"));
    texts.emplace(name, value.get<std::string>());
  }
  return texts;
}

asio::awaitable<Result<void, ApiError>> activate_openclaw_persona(const AppState& state, std::string slug,
                                                                  Uuid profile_id, Uuid version_id) {
  auto load_version = state.database.get_profile_version(profile_id, version_id);
  auto version = co_await std::move(load_version);
  if (!version) co_return unexpected(std::move(version).error());
  if (!db::is_source_managed_openclaw(version->source)) co_return Result<void, ApiError>{};

  auto load_capabilities = state.database.list_version_capabilities(version_id);
  auto capabilities = co_await std::move(load_capabilities);
  if (!capabilities) co_return unexpected(std::move(capabilities).error());
  WEXO_CO_TRY(OpenClawProfileSource target, resolve_openclaw_profile_source(version->source, *capabilities));
  WEXO_CO_TRY(auto persona, persona_file_texts(version->persona));

  auto open = connect_openclaw_gateway(state, std::move(slug), target.provider_key);
  WEXO_CO_TRY(openclaw::OpenClawRpcClient client, co_await std::move(open));

  auto list = client.list_agent_files(target.agent_id);
  auto listed = co_await std::move(list);
  if (!listed) co_return unexpected(ApiError::provider(std::move(listed).error()));
  std::set<std::string, std::less<>> listed_names;
  for (const auto& file : *listed) listed_names.insert(file.name);
  for (const auto& [name, text] : persona) {
    if (!listed_names.contains(name)) {
      co_return unexpected(ApiError::invalid(name + " is not an editable OpenClaw agent file"));
    }
  }

  std::map<std::string, std::string> current;
  for (const auto& file : *listed) {
    if (file.missing) continue;
    auto get = client.get_agent_file(target.agent_id, file.name);
    auto fetched = co_await std::move(get);
    if (!fetched) co_return unexpected(ApiError::provider(std::move(fetched).error()));
    std::string text = fetched->content.value_or(std::string());
    if (!persona.contains(file.name) && !text.empty()) {
      co_return unexpected(
          ApiError::conflict("version does not define " + file.name + "; sync the source before activating it"));
    }
    current.insert_or_assign(file.name, std::move(text));
  }

  std::vector<std::string> written;
  for (const auto& [name, text] : persona) {
    if (auto held = current.find(name); held != current.end() && held->second == text) continue;
    auto set = client.set_agent_file(target.agent_id, name, text);
    auto saved = co_await std::move(set);
    if (saved) {
      written.push_back(name);
      continue;
    }
    // Set back what this run wrote; files that were missing stay written.
    for (auto it = written.rbegin(); it != written.rend(); ++it) {
      auto earlier = current.find(*it);
      if (earlier == current.end()) continue;
      auto undo = client.set_agent_file(target.agent_id, *it, earlier->second);
      (void)co_await std::move(undo);
    }
    co_return unexpected(ApiError::provider("OpenClaw persona activation failed: " + saved.error()));
  }

  auto close = client.close();
  auto closed = co_await std::move(close);
  if (!closed) co_return unexpected(ApiError::provider(std::move(closed).error()));
  co_return Result<void, ApiError>{};
}

}  // namespace wexo::server::api
