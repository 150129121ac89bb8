#pragma once
// Runtime manifests for tests and benchmarks (header-only: the support library does not link the
// runtime).

#include "common/json/value.hpp"
#include "runtime/manifest/model.hpp"
#include "runtime/manifest/release.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace wexo::testing {

// Provider "p" (type "openai-compatible", capability "chat"), agent "a" on it, endpoint "e" -> a/chat.
inline runtime::RuntimeManifest small_manifest() {
  runtime::RuntimeManifest manifest;
  manifest.schema_version = 1;
  manifest.project_id = "p1";
  manifest.providers.push_back({"p", "openai-compatible", {"chat"}, Json(nullptr), {{"model", "gpt-small"}}});
  manifest.agents.push_back({"a", "Agent A", "p", {"chat"}, Json(nullptr)});
  manifest.endpoints.push_back({"e", "a", "chat", 30000});
  return manifest;
}

// A release of the manifest (the small one by default); aborts the test program when it is invalid.
inline runtime::RuntimeRelease make_release(std::uint64_t version,
                                            runtime::RuntimeManifest manifest = small_manifest()) {
  auto made = runtime::RuntimeRelease::create(version, std::move(manifest));
  if (!made.has_value()) std::abort();
  return std::move(made).value();
}

// A valid manifest with the most entries allowed (64 providers, 1024 agents, 2048 endpoints) whose
// agents carry metadata of about `agent_metadata_bytes` each.
inline runtime::RuntimeManifest manifest_at_limits(std::size_t agent_metadata_bytes) {
  runtime::RuntimeManifest manifest;
  manifest.schema_version = 1;
  manifest.project_id = "project-at-limits";
  for (int p = 0; p < 64; ++p) {
    Json settings = Json::object();
    settings["baseUrl"] = "https://models.example/v1/" + std::to_string(p);
    settings["retries"] = json::json_unsigned(3);
    settings["temperature"] = json::json_float(0.25);
    manifest.providers.push_back({"provider-" + std::to_string(p),
                                  "openai-compatible",
                                  {"chat", "embeddings"},
                                  std::move(settings),
                                  {{"model", "model-" + std::to_string(p)}, {"voice", "alloy"}}});
  }
  const std::string description(agent_metadata_bytes, 'd');
  for (int a = 0; a < 1024; ++a) {
    Json metadata = Json::object();
    metadata["description"] = description;
    metadata["tags"] = Json::array({"bench", "agent", std::to_string(a)});
    metadata["limits"] = Json::object({{"maxTokens", json::json_unsigned(4096)}, {"topP", json::json_float(0.9)}});
    manifest.agents.push_back({"agent-" + std::to_string(a),
                               "Agent " + std::to_string(a),
                               "provider-" + std::to_string(a % 64),
                               {"chat", "embeddings"},
                               std::move(metadata)});
  }
  for (int e = 0; e < 2048; ++e) {
    manifest.endpoints.push_back({"endpoint-" + std::to_string(e), "agent-" + std::to_string(e % 1024),
                                  e % 2 == 0 ? "chat" : "embeddings", 60000});
  }
  return manifest;
}

}  // namespace wexo::testing
