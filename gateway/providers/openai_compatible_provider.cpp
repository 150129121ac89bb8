/*
 * Turns a provider definition into an InProcessProvider plus the descriptor that announces it.
 * build_openai_compatible_provider does the work; advertise_openai_compatible_provider adds the
 * probe result and logs a failed build, and openai_compatible_config_problem runs it for its
 * error. provider_model_table works in the other direction, reading the "providerKey" and "models"
 * metadata back out of descriptors, so those member names must stay the same on both sides.
 */
#include "gateway/providers/openai_compatible_provider.hpp"

#include "common/json/member.hpp"
#include "common/log/log.hpp"
#include "common/text/unicode.hpp"
#include "gateway/local_urls.hpp"
#include "gateway/telemetry/provider_error_redaction.hpp"
#include "runtime/providers/http_model_provider.hpp"

namespace wexo::gateway {
namespace {

using json::trimmed_string_member;

bool wants_remote(const Json& config) { return trimmed_string_member(config, "executionLocation") == "remote"; }

// Without a configured list, a provider with a chat model gets text and image, an embedding-only
// one gets text. A configured list is trimmed but not compared with known names: ["text", " image
// "] gives "text" and "image", while ["text", " "] fails as a whole.
Result<std::vector<std::string>, std::string> input_modalities(const Json& config, bool chat) {
  if (!config.is_object() || !config.contains("inputModalities")) {
    return chat ? std::vector<std::string>{"text", "image"} : std::vector<std::string>{"text"};
  }
  const Json& value = config.at("inputModalities");
  if (!value.is_array())
    return unexpected(std::string("OpenAI-compatible provider config.inputModalities must be an array"));
  if (value.empty())
    return unexpected(std::string("OpenAI-compatible provider config.inputModalities must not be empty"));
  std::vector<std::string> modalities;
  for (const Json& element : value) {
    // A non-string element becomes an empty view, so the one test below refuses it along with
    // blank strings.
    const std::string_view trimmed =
        element.is_string() ? trim_whitespace(element.get_ref<const std::string&>()) : std::string_view();
    if (trimmed.empty()) {
      return unexpected(std::string("OpenAI-compatible provider config.inputModalities must contain strings"));
    }
    modalities.emplace_back(trimmed);
  }
  return modalities;
}

Json optional_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

Result<AnnouncedProvider, std::string> build_openai_compatible_provider(const AgentProviderDefinition& definition) {
  const Json& config = definition.config;
  // chatModel wins over model, and embeddingModel over embModel; the second name is read when the
  // first gives no value.
  auto chat_model = trimmed_string_member(config, "chatModel");
  if (!chat_model) chat_model = trimmed_string_member(config, "model");
  auto embedding_model = trimmed_string_member(config, "embeddingModel");
  if (!embedding_model) embedding_model = trimmed_string_member(config, "embModel");
  if (!chat_model && !embedding_model) {
    return unexpected("OpenAI-compatible provider " + definition.key +
                      " requires config.chatModel or config.embeddingModel");
  }
  // Both conditions must hold: the config can mark a loopback URL as remote, but it cannot make a
  // non-loopback URL local.
  const bool local = is_loopback_url(definition.url) && !wants_remote(config);
  std::optional<std::string> token;
  if (definition.auth) token = definition.auth->token;
  auto created = runtime::HttpModelProvider::create(definition.key, definition.url, token);
  if (!created) return unexpected(created.error().public_message());
  runtime::HttpModelProvider http = std::move(created).value();
  std::vector<std::string> capabilities;
  // Capabilities are registered while http is still a local object; the create call below moves it
  // into shared ownership.
  if (chat_model) {
    if (auto added =
            register_provider_capability(http, "chat", runtime::HttpChatCapability{*chat_model, Json::object()});
        !added) {
      return unexpected(added.error().public_message());
    }
    capabilities.emplace_back("chat");
  }
  if (embedding_model) {
    if (auto added =
            register_provider_capability(http, "embedding", runtime::HttpEmbeddingCapability{*embedding_model});
        !added) {
      return unexpected(added.error().public_message());
    }
    capabilities.emplace_back("embedding");
  }
  WEXO_TRY(auto provider,
           InProcessProvider::create(definition.key, std::make_shared<runtime::HttpModelProvider>(std::move(http))));
  // Modalities are checked last, so a definition that has a bad list and also lacks a model
  // reports the missing model.
  WEXO_TRY(auto modalities, input_modalities(config, chat_model.has_value()));

  protocol::AgentDescriptor descriptor;
  descriptor.id = definition.key;
  descriptor.name = definition.name.value_or(definition.key);
  Json capability_list = Json::array();
  for (const auto& capability : capabilities) capability_list.push_back(capability);
  Json modality_list = Json::array();
  for (const auto& modality : modalities) modality_list.push_back(modality);
  descriptor.metadata = Json::object({
      {"providerKey", definition.key},
      {"providerName", descriptor.name},
      {"providerType", "wexo-runtime"},
      {"localProviderType", "openai-compatible"},
      {"executionLocation", local ? "local" : "remote"},
      {"capabilities", std::move(capability_list)},
      {"inputModalities", std::move(modality_list)},
      {"models", Json::object({{"chat", optional_json(chat_model)}, {"embedding", optional_json(embedding_model)}})},
      {"modelLoaded", false},
  });
  return AnnouncedProvider{std::move(provider), std::move(descriptor)};
}

std::optional<AnnouncedProvider> advertise_openai_compatible_provider(AgentProviderDefinition definition,
                                                                      const std::optional<std::string>& probe_error) {
  // After a failed probe, a loopback provider not marked remote is still announced; others are
  // left out without a log line. When there is no probe error, the location plays no part in this
  // decision.
  if (probe_error && (wants_remote(definition.config) || !is_loopback_url(definition.url))) return std::nullopt;
  auto built = build_openai_compatible_provider(definition);
  if (!built) {
    log::gateway().warn("OpenAI-compatible provider configuration is unavailable provider_id={} error={}",
                        definition.key, telemetry::redact_provider_error(built.error()));
    return std::nullopt;
  }
  return std::move(built).value();
}

// Runs the complete build and discards the provider, so this check applies the same rules as a
// real build.
std::optional<std::string> openai_compatible_config_problem(const AgentProviderDefinition& definition) {
  auto built = build_openai_compatible_provider(definition);
  if (built) return std::nullopt;
  return std::move(built).error();
}

telemetry::ProviderModelIndex provider_model_table(const std::vector<protocol::AgentDescriptor>& agents) {
  telemetry::ProviderModelIndex table;
  for (const auto& agent : agents) {
    if (!agent.metadata.is_object()) continue;
    const std::string key = trimmed_string_member(agent.metadata, "providerKey").value_or(agent.id);
    const auto models = agent.metadata.find("models");
    if (models == agent.metadata.end() || !models->is_object()) continue;
    for (const auto& [capability, model] : models->items()) {
      if (!model.is_string()) continue;
      const std::string_view trimmed = trim_whitespace(model.get_ref<const std::string&>());
      // try_emplace keeps the first entry: if two agents share the key "p" and list chat models
      // "a" and "b", the table holds "a". The nulls that the builder writes for unset models were
      // already skipped above.
      if (!trimmed.empty()) table.try_emplace({key, capability}, std::string(trimmed));
    }
  }
  return table;
}

}  // namespace wexo::gateway
