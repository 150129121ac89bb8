#pragma once
// The records of the app's providers as they cross the boundary: the WexoProviderRequest the
// library writes for each host call, the WexoProviderResponse it reads back, the WexoProviderStage
// of a progress report, and the two local-model configurations, which are read and then dropped.
//
//   WEXO_TRY(Bytes request, encode_provider_request(provider_request));
//   Read<WexoProviderResponse> response = read_provider_response(in);

#include <cstdint>
#include <optional>
#include <string>

#include "common/bytes.hpp"
#include "common/result.hpp"
#include "mobile-ffi/boundary/boundary_types.hpp"
#include "mobile-ffi/boundary/nested_reader.hpp"
#include "runtime/errors.hpp"
#include "runtime/provider.hpp"
#include "runtime/provider_stage.hpp"

namespace wexo::mobile_ffi {

// The nested encoding of WexoProviderRequest (fields: project_id, endpoint, session_id,
// provider_id, agent_id, agent_name, agent_capabilities, agent_metadata_json, capability, data,
// metadata_json, state_json, state_revision), with every JSON value as its compact text.
Result<Bytes, runtime::RuntimeError> encode_provider_request(const runtime::ProviderRequest& request);

// WexoProviderResponse { data, metadata_json, state_json: optional string }, as the host wrote it.
struct WexoProviderResponse {
  WexoInvocationData data;
  std::string metadata_json;
  std::optional<std::string> state_json;
};
Read<WexoProviderResponse> read_provider_response(NestedReader& in);

// The runtime's response: data as "invocation JSON", metadata as "provider metadata", state (when
// present) as "provider state"; the first text that is not one JSON value fails.
Result<runtime::ProviderResponse, runtime::RuntimeError> provider_response_from_wexo(WexoProviderResponse response);

// WexoProviderStage, 1 Queue to 7 Validate.
Read<runtime::ProviderStage> read_provider_stage(NestedReader& in);

// The local-model configurations: read for their checks only, then dropped.
struct WexoLlamaProviderConfig {
  std::string model_path;
  std::uint32_t context_size = 0;
  std::uint32_t gpu_layers = 0;
  std::uint32_t default_max_tokens = 0;
};
struct WexoWhisperProviderConfig {
  std::string model_path;
  std::optional<std::string> language;
};
Read<WexoLlamaProviderConfig> read_llama_provider_config(NestedReader& in);
Read<WexoWhisperProviderConfig> read_whisper_provider_config(NestedReader& in);

}  // namespace wexo::mobile_ffi
