// WexoEmbeddedRuntime: constructors, clone and free, releases, agents and endpoints.
#include "mobile-ffi/boundary/invocation_records.hpp"
#include "mobile-ffi/exports/export_support.hpp"
#include "wexo_mobile_ffi.h"

using namespace wexo::mobile_ffi;

namespace {

CallResult<std::uint64_t> new_handle(Outcome<std::shared_ptr<EmbeddedRuntime>> created) {
  return item(std::move(created), [](std::shared_ptr<EmbeddedRuntime>& runtime) {
    return embedded_runtime_handles().insert(std::move(runtime));
  });
}

}  // namespace

extern "C" {

uint64_t wexo_ffi_wexo_mobile_ffi_fn_constructor_wexoembeddedruntime_new(ByteBuffer project_id, CallStatus* status) {
  return run_call<std::uint64_t>(status, [&]() -> CallResult<std::uint64_t> {
    TakenBuffer project(project_id);
    return new_handle(EmbeddedRuntime::create(string_argument(project.release())));
  });
}

uint64_t wexo_ffi_wexo_mobile_ffi_fn_constructor_wexoembeddedruntime_open(ByteBuffer project_id,
                                                                          ByteBuffer database_path,
                                                                          CallStatus* status) {
  return run_call<std::uint64_t>(status, [&]() -> CallResult<std::uint64_t> {
    TakenBuffer project(project_id);
    TakenBuffer path(database_path);
    const std::string project_text = string_argument(project.release());
    const std::string path_text = string_argument(path.release());
    return new_handle(EmbeddedRuntime::open(project_text, path_text));
  });
}

uint64_t wexo_ffi_wexo_mobile_ffi_fn_clone_wexoembeddedruntime(uint64_t ptr, CallStatus* status) {
  return run_call<std::uint64_t>(status,
                                 [&]() -> CallResult<std::uint64_t> { return embedded_runtime_handles().clone(ptr); });
}

void wexo_ffi_wexo_mobile_ffi_fn_free_wexoembeddedruntime(uint64_t ptr, CallStatus* status) {
  run_call<void>(status, [&]() -> CallResult<void> {
    embedded_runtime_handles().release(ptr);
    return {};
  });
}

ByteBuffer wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedruntime_install_runtime_release(uint64_t ptr,
                                                                                          uint64_t version,
                                                                                          ByteBuffer manifest_json,
                                                                                          CallStatus* status) {
  return run_call<ByteBuffer>(status, [&]() -> CallResult<ByteBuffer> {
    TakenBuffer manifest(manifest_json);
    const auto self = embedded_runtime_handles().take(ptr);
    const std::string text = string_argument(manifest.release());
    return item(self->install_runtime_release(version, text), string_result);
  });
}

ByteBuffer wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedruntime_activate_runtime_release(uint64_t ptr,
                                                                                           uint64_t version,
                                                                                           CallStatus* status) {
  return run_call<ByteBuffer>(status, [&]() -> CallResult<ByteBuffer> {
    const auto self = embedded_runtime_handles().take(ptr);
    return item(self->activate_runtime_release(version), string_result);
  });
}

uint64_t wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedruntime_bootstrap_runtime_release(uint64_t ptr,
                                                                                          ByteBuffer manifest_json,
                                                                                          CallStatus* status) {
  return run_call<std::uint64_t>(status, [&]() -> CallResult<std::uint64_t> {
    TakenBuffer manifest(manifest_json);
    const auto self = embedded_runtime_handles().take(ptr);
    const std::string text = string_argument(manifest.release());
    return item(self->bootstrap_runtime_release(text), [](std::uint64_t version) { return version; });
  });
}

ByteBuffer wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedruntime_restore_active_runtime_release(uint64_t ptr,
                                                                                                 CallStatus* status) {
  return run_call<ByteBuffer>(status, [&]() -> CallResult<ByteBuffer> {
    const auto self = embedded_runtime_handles().take(ptr);
    return item(self->restore_active_runtime_release(), [](const std::optional<std::uint64_t>& version) {
      return lower_result([&](NestedWriter& out) {
        out.put_bool(version.has_value());
        if (version) out.put_u64(*version);
      });
    });
  });
}

ByteBuffer wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedruntime_current_runtime_manifest(uint64_t ptr,
                                                                                           CallStatus* status) {
  return run_call<ByteBuffer>(status, [&]() -> CallResult<ByteBuffer> {
    const auto self = embedded_runtime_handles().take(ptr);
    return item(self->current_runtime_manifest(), [](const std::optional<std::string>& manifest) {
      return lower_result([&](NestedWriter& out) { out.put_optional_string(manifest); });
    });
  });
}

void wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedruntime_register_agent(uint64_t ptr, ByteBuffer agent_id,
                                                                           ByteBuffer name, ByteBuffer provider_id,
                                                                           ByteBuffer capabilities,
                                                                           ByteBuffer metadata_json,
                                                                           CallStatus* status) {
  run_call<void>(status, [&]() -> CallResult<void> {
    TakenBuffer agent(agent_id);
    TakenBuffer agent_name(name);
    TakenBuffer provider(provider_id);
    TakenBuffer capability_list(capabilities);
    TakenBuffer metadata(metadata_json);
    const auto self = embedded_runtime_handles().take(ptr);
    std::string agent_text = string_argument(agent.release());
    std::string name_text = string_argument(agent_name.release());
    std::string provider_text = string_argument(provider.release());
    WEXO_TRY(std::vector<std::string> capability_texts,
             lift_argument<std::vector<std::string>>("capabilities", capability_list.release(), read_string_sequence));
    const std::string metadata_text = string_argument(metadata.release());
    return item(self->register_agent(std::move(agent_text), std::move(name_text), std::move(provider_text),
                                     std::move(capability_texts), metadata_text));
  });
}

void wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedruntime_register_endpoint(uint64_t ptr, ByteBuffer name,
                                                                              ByteBuffer agent_id,
                                                                              ByteBuffer capability,
                                                                              uint64_t timeout_ms, CallStatus* status) {
  run_call<void>(status, [&]() -> CallResult<void> {
    TakenBuffer endpoint(name);
    TakenBuffer agent(agent_id);
    TakenBuffer capability_name(capability);
    const auto self = embedded_runtime_handles().take(ptr);
    std::string endpoint_text = string_argument(endpoint.release());
    std::string agent_text = string_argument(agent.release());
    std::string capability_text = string_argument(capability_name.release());
    return item(self->register_endpoint(std::move(endpoint_text), std::move(agent_text), std::move(capability_text),
                                        timeout_ms));
  });
}

int8_t wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedruntime_unregister_agent(uint64_t ptr, ByteBuffer agent_id,
                                                                               CallStatus* status) {
  return run_call<std::int8_t>(status, [&]() -> CallResult<std::int8_t> {
    TakenBuffer agent(agent_id);
    const auto self = embedded_runtime_handles().take(ptr);
    return item(self->unregister_agent(string_argument(agent.release())), bool_result);
  });
}

int8_t wexo_ffi_wexo_mobile_ffi_fn_method_wexoembeddedruntime_unregister_endpoint(uint64_t ptr, ByteBuffer name,
                                                                                  CallStatus* status) {
  return run_call<std::int8_t>(status, [&]() -> CallResult<std::int8_t> {
    TakenBuffer endpoint(name);
    const auto self = embedded_runtime_handles().take(ptr);
    return item(self->unregister_endpoint(string_argument(endpoint.release())), bool_result);
  });
}

}  // extern "C"
