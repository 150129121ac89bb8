/*
 * Converts provider requests, responses, stages and local-model settings between runtime values
 * and the nested encoding. A request goes from runtime values to JSON texts to bytes. A response
 * comes back in two steps: read_provider_response checks only the encoding, then
 * provider_response_from_wexo parses the JSON texts inside it. The encoding carries no field
 * names, so the order of the put and read calls is the format itself.
 */
#include "mobile-ffi/boundary/provider_records.hpp"

#include <exception>

#include "mobile-ffi/boundary/byte_buffer.hpp"
#include "mobile-ffi/boundary/nested_writer.hpp"

namespace wexo::mobile_ffi {

Result<Bytes, runtime::RuntimeError> encode_provider_request(const runtime::ProviderRequest& request) {
  // Writing JSON is the only step that can fail, and only inside the writer.
  std::string agent_metadata;
  std::string metadata;
  std::string state;
  WexoInvocationData data;
  try {
    agent_metadata = json_to_text(request.agent.metadata);
    metadata = json_to_text(request.metadata);
    state = json_to_text(request.state);
    data = invocation_data_to_wexo(request.data);
  } catch (const std::exception&) {
    // The exception's text is dropped and the caller gets a plain Internal error. The writer below
    // runs outside this try, so a BoundaryFault for an oversized length passes through as an
    // exception.
    return unexpected(runtime::RuntimeError(runtime::RuntimeError::Internal()));
  }
  NestedWriter out;
  out.put_string(request.project_id);
  out.put_string(request.endpoint);
  out.put_string(request.session_id);
  out.put_string(request.agent.provider);
  out.put_string(request.agent.id);
  out.put_string(request.agent.name);
  // The count must precede the items, because the reader has no end marker to look for.
  out.put_length(request.agent.capabilities.size());
  for (const std::string& capability : request.agent.capabilities) out.put_string(capability);
  out.put_string(agent_metadata);
  out.put_string(request.capability);
  write_invocation_data(out, data);
  out.put_string(metadata);
  out.put_string(state);
  out.put_u64(request.state_revision);
  const ByteBuffer buffer = std::move(out).finish();
  const OwnedBuffer owned(buffer);
  const ByteView bytes = owned.bytes();
  // The result is a copy, since `bytes` is only a view of the buffer held by `owned`.
  return Bytes(bytes.begin(), bytes.end());
}

Read<WexoProviderResponse> read_provider_response(NestedReader& in) {
  WEXO_TRY(WexoInvocationData data, read_invocation_data(in));
  WEXO_TRY(std::string metadata_json, in.string());
  WEXO_TRY(std::optional<std::string> state_json, in.optional_string());
  return WexoProviderResponse{std::move(data), std::move(metadata_json), std::move(state_json)};
}

Result<runtime::ProviderResponse, runtime::RuntimeError> provider_response_from_wexo(WexoProviderResponse response) {
  WEXO_TRY(runtime::InvocationData data, invocation_data_from_wexo(std::move(response.data)));
  WEXO_TRY(Json metadata, parse_json_field(response.metadata_json, "provider metadata"));
  // Stays empty when the host sent no state, which differs from a state whose text is the JSON
  // value null.
  std::optional<Json> state;
  if (response.state_json) {
    WEXO_TRY(Json value, parse_json_field(*response.state_json, "provider state"));
    state = std::move(value);
  }
  return runtime::ProviderResponse{std::move(data), std::move(metadata), std::move(state)};
}

Read<runtime::ProviderStage> read_provider_stage(NestedReader& in) {
  WEXO_TRY(const std::int32_t index, in.variant("WexoProviderStage", 7));
  // The wire counts from 1 and the enum from 0, so index 7 becomes value 6. Reordering
  // runtime::ProviderStage would silently change what hosts report.
  return static_cast<runtime::ProviderStage>(index - 1);
}

Read<WexoLlamaProviderConfig> read_llama_provider_config(NestedReader& in) {
  // Reading stops at the first bad field, and the partly filled record is not returned.
  WexoLlamaProviderConfig config;
  WEXO_TRY(config.model_path, in.string());
  WEXO_TRY(config.context_size, in.u32());
  WEXO_TRY(config.gpu_layers, in.u32());
  WEXO_TRY(config.default_max_tokens, in.u32());
  return config;
}

Read<WexoWhisperProviderConfig> read_whisper_provider_config(NestedReader& in) {
  WexoWhisperProviderConfig config;
  WEXO_TRY(config.model_path, in.string());
  WEXO_TRY(config.language, in.optional_string());
  return config;
}

}  // namespace wexo::mobile_ffi
