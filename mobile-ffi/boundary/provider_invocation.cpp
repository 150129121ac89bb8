/*
 * Turns the progress reports of one provider call into runtime events and passes them to the
 * call's observer. Reports that carry host data are parsed first, so the observer sees either a
 * complete event or nothing, and the parse error goes back to the reporter. The registry at the
 * end is what maps host handles to these objects.
 */
#include "mobile-ffi/boundary/provider_invocation.hpp"

namespace wexo::mobile_ffi {

namespace {

constexpr std::string_view kStageMetadata = "provider stage metadata";

}  // namespace

void ProviderInvocation::activity() const { observer_(runtime::ActivityEvent{}); }

Result<void, runtime::RuntimeError> ProviderInvocation::output_delta(WexoInvocationData data) const {
  // A failed conversion returns here, before the observer is called.
  WEXO_TRY(runtime::InvocationData value, invocation_data_from_wexo(std::move(data)));
  observer_(runtime::OutputDeltaEvent{std::move(value)});
  return {};
}

Result<void, runtime::RuntimeError> ProviderInvocation::stage_started(runtime::ProviderStage stage,
                                                                      std::string_view metadata_json) const {
  // The text is parsed even though the stage itself is already known: bad metadata suppresses the
  // whole event, not just its metadata.
  WEXO_TRY(Json metadata, parse_json_field(metadata_json, kStageMetadata));
  observer_(runtime::StageStartedEvent{stage, std::move(metadata)});
  return {};
}

Result<void, runtime::RuntimeError> ProviderInvocation::stage_completed(runtime::ProviderStage stage,
                                                                        std::uint64_t elapsed_ms,
                                                                        std::string_view metadata_json) const {
  WEXO_TRY(Json metadata, parse_json_field(metadata_json, kStageMetadata));
  observer_(runtime::StageCompletedEvent{stage, elapsed_ms, std::move(metadata)});
  return {};
}

Result<void, runtime::RuntimeError> ProviderInvocation::stage_failed(runtime::ProviderStage stage,
                                                                     std::uint64_t elapsed_ms, std::string error,
                                                                     std::string_view metadata_json) const {
  // `error` is the provider's own failure text and travels inside the event; the returned error
  // concerns only unreadable metadata.
  WEXO_TRY(Json metadata, parse_json_field(metadata_json, kStageMetadata));
  observer_(runtime::StageFailedEvent{stage, elapsed_ms, std::move(error), std::move(metadata)});
  return {};
}

// Every caller gets the same registry, built on the first call; C++ makes that initialisation safe
// when threads race to it.
HandleRegistry<ProviderInvocation>& provider_invocation_handles() {
  // Never destroyed: a host may still release a handle while the process exits.
  static auto* handles = new HandleRegistry<ProviderInvocation>("WexoProviderInvocation");
  return *handles;
}

}  // namespace wexo::mobile_ffi
