// WexoEmbeddedRuntime: the provider methods. The host's provider object is taken over first, so it
// is given back exactly once whatever happens to the call.
#include "mobile-ffi/boundary/host_provider.hpp"
#include "mobile-ffi/boundary/provider_records.hpp"
#include "mobile-ffi/exports/export_support.hpp"
#include "wexo_mobile_ffi.h"

using namespace wexo::mobile_ffi;

namespace {

// Both texts reach the host as the message of an InvalidConfig error, and the interface header
// quotes them word for word, so a change here must be made there too.
constexpr std::string_view kLlamaElsewhere = "local llama is provided by the separate Android llama module";
constexpr std::string_view kWhisperElsewhere = "local Whisper is provided by the separate Android Whisper module";

// Fails as an item error, not as a fault, so the host sees code 1 with an encoded
// WexoRuntimeError. For the llama text, 60 bytes long, error_buf holds 00 00 00 01, then 00 00 00
// 3C, then the text.
CallResult<void> refuse(std::string_view message) {
  return wexo::unexpected(CallFailure::item(WexoRuntimeError::invalid_config(std::string(message))));
}

}  // namespace

extern "C" {

void wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedruntime_register_provider(uint64_t ptr, ByteBuffer provider_id,
                                                                              uint64_t provider, CallStatus* status) {
  run_call<void>(status, [&]() -> CallResult<void> {
    // Wrapped before the steps that can fail: if a later one does, the last shared_ptr reference
    // drops and the host object is still let go.
    auto host = std::make_shared<HostProviderObject>(HostInterface::agent_provider, provider);
    TakenBuffer id(provider_id);
    // Consumes the one reference the host passed in; `self` then holds the runtime until the
    // lambda ends.
    const auto self = embedded_runtime_handles().take(ptr);
    return item(self->register_provider(string_argument(id.release()), std::move(host)));
  });
}

void wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedruntime_register_streaming_provider(
    uint64_t ptr, ByteBuffer provider_id, ByteBuffer provider_type, uint64_t provider, CallStatus* status) {
  run_call<void>(status, [&]() -> CallResult<void> {
    auto host = std::make_shared<HostProviderObject>(HostInterface::streaming_agent_provider, provider);
    TakenBuffer id(provider_id);
    TakenBuffer type(provider_type);
    const auto self = embedded_runtime_handles().take(ptr);
    // Separate statements fix the order in which id and type are converted; as arguments of one
    // call, their order would be unspecified.
    std::string id_text = string_argument(id.release());
    const std::string type_text = string_argument(type.release());
    return item(self->register_streaming_provider(std::move(id_text), type_text, std::move(host)));
  });
}

// Registers nothing, yet still takes over both buffers and the runtime reference, because the host
// gives them up whatever the outcome.
void wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedruntime_register_llama_provider(uint64_t ptr,
                                                                                    ByteBuffer provider_id,
                                                                                    ByteBuffer config,
                                                                                    CallStatus* status) {
  run_call<void>(status, [&]() -> CallResult<void> {
    TakenBuffer id(provider_id);
    TakenBuffer llama(config);
    // `self` is not used further; the take is needed to consume the host's reference.
    const auto self = embedded_runtime_handles().take(ptr);
    (void)string_argument(id.release());
    // Decoded only to be checked: an unreadable config ends the call here with code 2 and "Failed
    // to convert arg 'config'", ahead of the code 1 refusal.
    WEXO_CHECK(lift_argument<WexoLlamaProviderConfig>("config", llama.release(), read_llama_provider_config));
    return refuse(kLlamaElsewhere);
  });
}

void wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedruntime_register_llama_provider_with_backends(
    uint64_t ptr, ByteBuffer provider_id, ByteBuffer config, ByteBuffer backend_library_directory, CallStatus* status) {
  run_call<void>(status, [&]() -> CallResult<void> {
    TakenBuffer id(provider_id);
    TakenBuffer llama(config);
    // All three buffers are owned before the handle is taken or anything is decoded, so an early
    // exit leaves none without an owner.
    TakenBuffer directory(backend_library_directory);
    const auto self = embedded_runtime_handles().take(ptr);
    (void)string_argument(id.release());
    WEXO_CHECK(lift_argument<WexoLlamaProviderConfig>("config", llama.release(), read_llama_provider_config));
    (void)string_argument(directory.release());
    return refuse(kLlamaElsewhere);
  });
}

void wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedruntime_register_whisper_provider(uint64_t ptr,
                                                                                      ByteBuffer provider_id,
                                                                                      ByteBuffer config,
                                                                                      CallStatus* status) {
  run_call<void>(status, [&]() -> CallResult<void> {
    TakenBuffer id(provider_id);
    TakenBuffer whisper(config);
    const auto self = embedded_runtime_handles().take(ptr);
    (void)string_argument(id.release());
    // The optional language is checked here as well: a tag byte other than 0 or 1 gives a code 2
    // conversion failure, not the refusal below.
    WEXO_CHECK(lift_argument<WexoWhisperProviderConfig>("config", whisper.release(), read_whisper_provider_config));
    return refuse(kWhisperElsewhere);
  });
}

int8_t wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedruntime_unregister_provider(uint64_t ptr, ByteBuffer provider_id,
                                                                                  CallStatus* status) {
  return run_call<std::int8_t>(status, [&]() -> CallResult<std::int8_t> {
    TakenBuffer id(provider_id);
    const auto self = embedded_runtime_handles().take(ptr);
    // bool_result turns the runtime's answer into the int8_t the C interface uses for a bool. A 0
    // means that no provider was registered only when the status code is 0, since a failed call
    // also returns zero.
    return item(self->unregister_provider(string_argument(id.release())), bool_result);
  });
}

}  // extern "C"
