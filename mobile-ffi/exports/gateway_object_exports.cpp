// WexoEmbeddedGateway: constructor, clone and free, start, status and stop.
#include "mobile-ffi/boundary/embedded_gateway.hpp"
#include "mobile-ffi/boundary/embedded_gateway_encoding.hpp"
#include "mobile-ffi/exports/export_support.hpp"
#include "wexo_mobile_ffi.h"

using namespace wexo::mobile_ffi;

namespace {

HandleRegistry<EmbeddedGateway>& gateway_handles() {
  static HandleRegistry<EmbeddedGateway> handles("WexoEmbeddedGateway");
  return handles;
}

CallResult<void> start_gateway(uint64_t ptr, ByteBuffer machine_private_key, ByteBuffer device_token,
                               ByteBuffer enrollment_token, std::optional<int8_t> capture) {
  TakenBuffer key(machine_private_key);
  TakenBuffer token(device_token);
  TakenBuffer enrollment(enrollment_token);
  const auto self = gateway_handles().take(ptr);
  const std::string key_text = string_argument(key.release());
  WEXO_TRY(std::optional<std::string> token_text,
           lift_argument<std::optional<std::string>>("device_token", token.release(),
                                                     [](NestedReader& in) { return in.optional_string(); }));
  WEXO_TRY(std::optional<std::string> enrollment_text,
           lift_argument<std::optional<std::string>>("enrollment_token", enrollment.release(),
                                                     [](NestedReader& in) { return in.optional_string(); }));
  bool capture_flag = false;
  if (capture) {
    if (*capture != 0 && *capture != 1) {
      return wexo::unexpected(
          CallFailure::unexpected_failure(argument_failure_text("capture_monitor_io", "unexpected byte for Boolean")));
    }
    capture_flag = *capture == 1;
  }
  return item(self->start(key_text, std::move(token_text), std::move(enrollment_text), capture_flag));
}

}  // namespace

extern "C" {

uint64_t wexo_ffi_wexo_mobile_ffi_fn_constructor_wexoembeddedgateway_new(uint64_t runtime, ByteBuffer config,
                                                                         CallStatus* status) {
  return run_call<std::uint64_t>(status, [&]() -> CallResult<std::uint64_t> {
    TakenBuffer settings(config);
    const auto over = embedded_runtime_handles().take(runtime);
    WEXO_TRY(WexoEmbeddedGatewayConfig checked,
             lift_argument<WexoEmbeddedGatewayConfig>("config", settings.release(), read_embedded_gateway_config));
    return item(EmbeddedGateway::create(over, std::move(checked)),
                [](std::shared_ptr<EmbeddedGateway>& gateway) { return gateway_handles().insert(std::move(gateway)); });
  });
}

uint64_t wexo_ffi_wexo_mobile_ffi_fn_clone_wexoembeddedgateway(uint64_t ptr, CallStatus* status) {
  return run_call<std::uint64_t>(status, [&]() -> CallResult<std::uint64_t> { return gateway_handles().clone(ptr); });
}

void wexo_ffi_wexo_mobile_ffi_fn_free_wexoembeddedgateway(uint64_t ptr, CallStatus* status) {
  run_call<void>(status, [&]() -> CallResult<void> {
    gateway_handles().release(ptr);
    return {};
  });
}

void wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedgateway_start(uint64_t ptr, ByteBuffer machine_private_key,
                                                                  ByteBuffer device_token, ByteBuffer enrollment_token,
                                                                  CallStatus* status) {
  run_call<void>(status, [&]() -> CallResult<void> {
    return start_gateway(ptr, machine_private_key, device_token, enrollment_token, std::nullopt);
  });
}

void wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedgateway_start_with_monitor_io(
    uint64_t ptr, ByteBuffer machine_private_key, ByteBuffer device_token, ByteBuffer enrollment_token,
    int8_t capture_monitor_io, CallStatus* status) {
  run_call<void>(status, [&]() -> CallResult<void> {
    return start_gateway(ptr, machine_private_key, device_token, enrollment_token, capture_monitor_io);
  });
}

ByteBuffer wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedgateway_status(uint64_t ptr, CallStatus* status) {
  return run_call<ByteBuffer>(status, [&]() -> CallResult<ByteBuffer> {
    const auto self = gateway_handles().take(ptr);
    return item(self->status(), [](const WexoEmbeddedGatewayStatus& now) {
      return lower_result([&](NestedWriter& out) { write_embedded_gateway_status(out, now); });
    });
  });
}

void wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedgateway_stop(uint64_t ptr, CallStatus* status) {
  run_call<void>(status, [&]() -> CallResult<void> {
    const auto self = gateway_handles().take(ptr);
    return item(self->stop());
  });
}

}  // extern "C"
