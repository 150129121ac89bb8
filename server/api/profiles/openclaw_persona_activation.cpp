/*
 * Puts a version's persona files on its agent in three passes over one connection: list the files,
 * read the present ones, then write those that differ. Every refusal that depends on the listing
 * or on the texts read comes before the first write, so only a failed write needs setting back
 * here. The texts read in the second pass serve twice, to skip equal files and to fill the undo
 * record. That record carries the slug, provider key and agent id, so the later undo can connect
 * without loading the version again.
 */
#include "server/api/profiles/openclaw_persona_activation.hpp"

#include <set>
#include <utility>
#include <vector>

#include "common/json/member.hpp"
#include "server/api/profiles/openclaw_source.hpp"
#include "server/api/providers/openclaw_gateway.hpp"
#include "server/db/profile_rollout.hpp"

namespace wexo::server::api {

namespace {

// Sets each earlier text back, the last written first; failures are ignored.
asio::awaitable<void> set_back(openclaw::OpenClawRpcClient& client, const std::string& agent_id,
                               const std::vector<std::pair<std::string, std::string>>& earlier) {
  // A failed write does not stop the loop; the remaining files are still tried.
  for (auto it = earlier.rbegin(); it != earlier.rend(); ++it) {
    auto undo = client.set_agent_file(agent_id, it->first, it->second);
    (void)co_await std::move(undo);
  }
}

}  // namespace

Result<std::map<std::string, std::string>, ApiError> persona_file_texts(const Json& persona) {
  std::map<std::string, std::string> texts;
  // An absent "files" gives an empty map, while a "files" that is present but not an object, null
  // included, is refused.
  const Json* files = json::find_member(persona, "files");
  if (files == nullptr) return texts;
  if (!files->is_object()) return unexpected(ApiError::invalid("persona.files must be an object"));
  for (const auto& [name, value] : files->items()) {  // objects iterate in name order
    if (!value.is_string()) return unexpected(ApiError::invalid("persona file " + name + " must contain text"));
    texts.emplace(name, value.get<std::string>());
  }
  return texts;
}

asio::awaitable<Result<PersonaUndo, ApiError>> activate_openclaw_persona(const AppState& state, std::string slug,
                                                                         Uuid profile_id, Uuid version_id) {
  auto load_version = state.database.get_profile_version(profile_id, version_id);
  auto version = co_await std::move(load_version);
  if (!version) co_return unexpected(std::move(version).error());
  // The empty record returned here has no earlier texts, so undoing it opens no connection.
  if (!db::is_source_managed_openclaw(version->source)) co_return PersonaUndo{};

  auto load_capabilities = state.database.list_version_capabilities(version_id);
  auto capabilities = co_await std::move(load_capabilities);
  if (!capabilities) co_return unexpected(std::move(capabilities).error());
  WEXO_CO_TRY(OpenClawProfileSource target, resolve_openclaw_profile_source(version->source, *capabilities));
  WEXO_CO_TRY(auto persona, persona_file_texts(version->persona));

  auto open = connect_openclaw_gateway(state, slug, target.provider_key);
  WEXO_CO_TRY(openclaw::OpenClawRpcClient client, co_await std::move(open));

  auto list = client.list_agent_files(target.agent_id);
  auto listed = co_await std::move(list);
  if (!listed) co_return unexpected(ApiError::provider(std::move(listed).error()));
  // Holds missing files too: a file the agent lists but does not have yet may be created by the
  // persona.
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
    // A reply without content counts as empty text, which lets a version leave that file out.
    std::string text = fetched->content.value_or(std::string());
    // The file's text would otherwise stay on the agent beside a persona that knows nothing of it.
    // An empty file does no harm and passes.
    if (!persona.contains(file.name) && !text.empty()) {
      co_return unexpected(
          ApiError::conflict("version does not define " + file.name + "; sync the source before activating it"));
    }
    current.insert_or_assign(file.name, std::move(text));
  }

  PersonaUndo undo{.slug = std::move(slug), .provider_key = target.provider_key, .agent_id = target.agent_id};
  for (const auto& [name, text] : persona) {
    const auto held = current.find(name);
    // With "a" held as "x", a persona text "x" sends nothing, while "y" is written and ("a", "x")
    // is recorded. A file that was missing has no entry in current, so it is written and not
    // recorded.
    if (held != current.end() && held->second == text) continue;
    auto set = client.set_agent_file(target.agent_id, name, text);
    auto saved = co_await std::move(set);
    if (saved) {
      // Recorded only after the write succeeded, so the file whose write failed is not among those
      // set back.
      if (held != current.end()) undo.earlier.emplace_back(name, held->second);
      continue;
    }
    // Set back what this run wrote; files that were missing stay written.
    auto undoing = set_back(client, target.agent_id, undo.earlier);
    co_await std::move(undoing);
    co_return unexpected(ApiError::provider(std::string(kPersonaActivationFailed) + saved.error()));
  }

  auto close = client.close();
  auto closed = co_await std::move(close);
  if (!closed) co_return unexpected(ApiError::provider(std::move(closed).error()));
  co_return undo;
}

asio::awaitable<void> undo_openclaw_persona(const AppState& state, PersonaUndo undo) {
  if (undo.earlier.empty()) co_return;
  auto open = connect_openclaw_gateway(state, undo.slug, undo.provider_key);
  auto client = co_await std::move(open);
  // There is no result to carry an error, so a gateway that cannot be reached leaves the files as
  // the activation wrote them.
  if (!client) co_return;
  auto undoing = set_back(*client, undo.agent_id, undo.earlier);
  co_await std::move(undoing);
  auto close = client->close();
  (void)co_await std::move(close);
}

}  // namespace wexo::server::api
