// The interface contract of the embedded runtime's items: each checksum function answers the
// header's value, each description symbol holds the header's text, and every item's function is
// exported.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "tests/mobile-ffi/loaded_library.hpp"

namespace wexo::testing {
namespace runtime_abi_test {

// One row of the contract table. The name serves up to three lookups: with "meta_", "checksum_" or
// "fn_" in front, ffi_name() turns it into the full symbol. For example,
// "constructor_wexoembeddedruntime_new" has its checksum under
// "wexo_ffi_wexo_mobile_ffi_checksum_constructor_wexoembeddedruntime_new". A misspelled name
// therefore shows up as a missing symbol, not as a wrong value.
struct Item {
  // Has to match the exported spelling, without the prefix that ffi_name() adds. The test also
  // searches this text for "provider_invoke", so the spelling decides which checks run.
  const char* name;         // family and item, e.g. "method_wexoembeddedruntime_start_invoke"
  // Compared by content up to the terminating zero, not by address.
  const char* description;  // the header's description text
  // Zero also ends the row's checks after the description: such a row gets neither a checksum call
  // nor a function lookup.
  std::uint16_t checksum;   // 0 for a type, which has no checksum
};

// Constructors and methods come first, with their checksums, then objects, callbacks, records and
// enums with zero. No single rule leads from a name to its constant: "object_wexoembeddedruntime"
// pairs with WEXO_FFI_META_OBJECT_EMBEDDED_RUNTIME, but "record_wexoproviderrequest" with
// WEXO_FFI_META_PROVIDER_REQUEST, which leaves out the family. Each row therefore spells out both.
// The loop checks just what is listed here, so a new item needs its own row.
const Item kItems[] = {
    {"constructor_wexoembeddedruntime_new", WEXO_FFI_META_CONSTRUCTOR_WEXOEMBEDDEDRUNTIME_NEW,
     WEXO_FFI_CHECKSUM_CONSTRUCTOR_WEXOEMBEDDEDRUNTIME_NEW},
    {"constructor_wexoembeddedruntime_open", WEXO_FFI_META_CONSTRUCTOR_WEXOEMBEDDEDRUNTIME_OPEN,
     WEXO_FFI_CHECKSUM_CONSTRUCTOR_WEXOEMBEDDEDRUNTIME_OPEN},
    {"method_wexoembeddedruntime_install_runtime_release",
     WEXO_FFI_META_METHOD_WEXOEMBEDDEDRUNTIME_INSTALL_RUNTIME_RELEASE,
     WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDRUNTIME_INSTALL_RUNTIME_RELEASE},
    {"method_wexoembeddedruntime_activate_runtime_release",
     WEXO_FFI_META_METHOD_WEXOEMBEDDEDRUNTIME_ACTIVATE_RUNTIME_RELEASE,
     WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDRUNTIME_ACTIVATE_RUNTIME_RELEASE},
    {"method_wexoembeddedruntime_bootstrap_runtime_release",
     WEXO_FFI_META_METHOD_WEXOEMBEDDEDRUNTIME_BOOTSTRAP_RUNTIME_RELEASE,
     WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDRUNTIME_BOOTSTRAP_RUNTIME_RELEASE},
    {"method_wexoembeddedruntime_restore_active_runtime_release",
     WEXO_FFI_META_METHOD_WEXOEMBEDDEDRUNTIME_RESTORE_ACTIVE_RUNTIME_RELEASE,
     WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDRUNTIME_RESTORE_ACTIVE_RUNTIME_RELEASE},
    {"method_wexoembeddedruntime_current_runtime_manifest",
     WEXO_FFI_META_METHOD_WEXOEMBEDDEDRUNTIME_CURRENT_RUNTIME_MANIFEST,
     WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDRUNTIME_CURRENT_RUNTIME_MANIFEST},
    {"method_wexoembeddedruntime_register_agent", WEXO_FFI_META_METHOD_WEXOEMBEDDEDRUNTIME_REGISTER_AGENT,
     WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDRUNTIME_REGISTER_AGENT},
    {"method_wexoembeddedruntime_register_endpoint", WEXO_FFI_META_METHOD_WEXOEMBEDDEDRUNTIME_REGISTER_ENDPOINT,
     WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDRUNTIME_REGISTER_ENDPOINT},
    {"method_wexoembeddedruntime_unregister_agent", WEXO_FFI_META_METHOD_WEXOEMBEDDEDRUNTIME_UNREGISTER_AGENT,
     WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDRUNTIME_UNREGISTER_AGENT},
    {"method_wexoembeddedruntime_unregister_endpoint", WEXO_FFI_META_METHOD_WEXOEMBEDDEDRUNTIME_UNREGISTER_ENDPOINT,
     WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDRUNTIME_UNREGISTER_ENDPOINT},
    {"method_wexoembeddedruntime_register_provider", WEXO_FFI_META_METHOD_WEXOEMBEDDEDRUNTIME_REGISTER_PROVIDER,
     WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDRUNTIME_REGISTER_PROVIDER},
    {"method_wexoembeddedruntime_register_streaming_provider",
     WEXO_FFI_META_METHOD_WEXOEMBEDDEDRUNTIME_REGISTER_STREAMING_PROVIDER,
     WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDRUNTIME_REGISTER_STREAMING_PROVIDER},
    {"method_wexoembeddedruntime_register_llama_provider",
     WEXO_FFI_META_METHOD_WEXOEMBEDDEDRUNTIME_REGISTER_LLAMA_PROVIDER,
     WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDRUNTIME_REGISTER_LLAMA_PROVIDER},
    {"method_wexoembeddedruntime_register_llama_provider_with_backends",
     WEXO_FFI_META_METHOD_WEXOEMBEDDEDRUNTIME_REGISTER_LLAMA_PROVIDER_WITH_BACKENDS,
     WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDRUNTIME_REGISTER_LLAMA_PROVIDER_WITH_BACKENDS},
    {"method_wexoembeddedruntime_register_whisper_provider",
     WEXO_FFI_META_METHOD_WEXOEMBEDDEDRUNTIME_REGISTER_WHISPER_PROVIDER,
     WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDRUNTIME_REGISTER_WHISPER_PROVIDER},
    {"method_wexoembeddedruntime_unregister_provider", WEXO_FFI_META_METHOD_WEXOEMBEDDEDRUNTIME_UNREGISTER_PROVIDER,
     WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDRUNTIME_UNREGISTER_PROVIDER},
    {"method_wexoembeddedruntime_start_invoke", WEXO_FFI_META_METHOD_WEXOEMBEDDEDRUNTIME_START_INVOKE,
     WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDRUNTIME_START_INVOKE},
    {"method_wexoembeddedruntime_poll_invocation", WEXO_FFI_META_METHOD_WEXOEMBEDDEDRUNTIME_POLL_INVOCATION,
     WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDRUNTIME_POLL_INVOCATION},
    {"method_wexoembeddedruntime_take_invocation", WEXO_FFI_META_METHOD_WEXOEMBEDDEDRUNTIME_TAKE_INVOCATION,
     WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDRUNTIME_TAKE_INVOCATION},
    {"method_wexoembeddedruntime_cancel_invocation", WEXO_FFI_META_METHOD_WEXOEMBEDDEDRUNTIME_CANCEL_INVOCATION,
     WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDRUNTIME_CANCEL_INVOCATION},
    {"method_wexoembeddedruntime_drain_invocation_events",
     WEXO_FFI_META_METHOD_WEXOEMBEDDEDRUNTIME_DRAIN_INVOCATION_EVENTS,
     WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDRUNTIME_DRAIN_INVOCATION_EVENTS},
    {"method_wexoembeddedruntime_export_snapshot", WEXO_FFI_META_METHOD_WEXOEMBEDDEDRUNTIME_EXPORT_SNAPSHOT,
     WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDRUNTIME_EXPORT_SNAPSHOT},
    {"method_wexoembeddedruntime_restore_snapshot", WEXO_FFI_META_METHOD_WEXOEMBEDDEDRUNTIME_RESTORE_SNAPSHOT,
     WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDRUNTIME_RESTORE_SNAPSHOT},
    {"method_wexoembeddedruntime_pending_runtime_traces",
     WEXO_FFI_META_METHOD_WEXOEMBEDDEDRUNTIME_PENDING_RUNTIME_TRACES,
     WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDRUNTIME_PENDING_RUNTIME_TRACES},
    {"method_wexoembeddedruntime_acknowledge_runtime_traces",
     WEXO_FFI_META_METHOD_WEXOEMBEDDEDRUNTIME_ACKNOWLEDGE_RUNTIME_TRACES,
     WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDRUNTIME_ACKNOWLEDGE_RUNTIME_TRACES},
    {"method_wexoembeddedruntime_save_local_provider_binding",
     WEXO_FFI_META_METHOD_WEXOEMBEDDEDRUNTIME_SAVE_LOCAL_PROVIDER_BINDING,
     WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDRUNTIME_SAVE_LOCAL_PROVIDER_BINDING},
    {"method_wexoembeddedruntime_local_provider_bindings",
     WEXO_FFI_META_METHOD_WEXOEMBEDDEDRUNTIME_LOCAL_PROVIDER_BINDINGS,
     WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDRUNTIME_LOCAL_PROVIDER_BINDINGS},
    {"method_wexoembeddedruntime_handle_bridge_frame", WEXO_FFI_META_METHOD_WEXOEMBEDDEDRUNTIME_HANDLE_BRIDGE_FRAME,
     WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDRUNTIME_HANDLE_BRIDGE_FRAME},
    {"method_wexoembeddedruntime_drain_bridge_frames", WEXO_FFI_META_METHOD_WEXOEMBEDDEDRUNTIME_DRAIN_BRIDGE_FRAMES,
     WEXO_FFI_CHECKSUM_METHOD_WEXOEMBEDDEDRUNTIME_DRAIN_BRIDGE_FRAMES},
    {"method_wexoproviderinvocation_is_cancelled", WEXO_FFI_META_METHOD_WEXOPROVIDERINVOCATION_IS_CANCELLED,
     WEXO_FFI_CHECKSUM_METHOD_WEXOPROVIDERINVOCATION_IS_CANCELLED},
    {"method_wexoproviderinvocation_activity", WEXO_FFI_META_METHOD_WEXOPROVIDERINVOCATION_ACTIVITY,
     WEXO_FFI_CHECKSUM_METHOD_WEXOPROVIDERINVOCATION_ACTIVITY},
    {"method_wexoproviderinvocation_output_delta", WEXO_FFI_META_METHOD_WEXOPROVIDERINVOCATION_OUTPUT_DELTA,
     WEXO_FFI_CHECKSUM_METHOD_WEXOPROVIDERINVOCATION_OUTPUT_DELTA},
    {"method_wexoproviderinvocation_stage_started", WEXO_FFI_META_METHOD_WEXOPROVIDERINVOCATION_STAGE_STARTED,
     WEXO_FFI_CHECKSUM_METHOD_WEXOPROVIDERINVOCATION_STAGE_STARTED},
    {"method_wexoproviderinvocation_stage_completed", WEXO_FFI_META_METHOD_WEXOPROVIDERINVOCATION_STAGE_COMPLETED,
     WEXO_FFI_CHECKSUM_METHOD_WEXOPROVIDERINVOCATION_STAGE_COMPLETED},
    {"method_wexoproviderinvocation_stage_failed", WEXO_FFI_META_METHOD_WEXOPROVIDERINVOCATION_STAGE_FAILED,
     WEXO_FFI_CHECKSUM_METHOD_WEXOPROVIDERINVOCATION_STAGE_FAILED},
    {"method_wexoagentprovider_invoke", WEXO_FFI_META_METHOD_WEXOAGENTPROVIDER_INVOKE,
     WEXO_FFI_CHECKSUM_METHOD_WEXOAGENTPROVIDER_INVOKE},
    {"method_wexostreamingagentprovider_invoke", WEXO_FFI_META_METHOD_WEXOSTREAMINGAGENTPROVIDER_INVOKE,
     WEXO_FFI_CHECKSUM_METHOD_WEXOSTREAMINGAGENTPROVIDER_INVOKE},
    {"object_wexoembeddedruntime", WEXO_FFI_META_OBJECT_EMBEDDED_RUNTIME, 0},
    {"object_wexoproviderinvocation", WEXO_FFI_META_OBJECT_PROVIDER_INVOCATION, 0},
    {"callback_wexoagentprovider", WEXO_FFI_META_CALLBACK_AGENT_PROVIDER, 0},
    {"callback_wexostreamingagentprovider", WEXO_FFI_META_CALLBACK_STREAMING_AGENT_PROVIDER, 0},
    {"record_wexoproviderrequest", WEXO_FFI_META_PROVIDER_REQUEST, 0},
    {"record_wexoproviderresponse", WEXO_FFI_META_PROVIDER_RESPONSE, 0},
    {"enum_wexoproviderstage", WEXO_FFI_META_PROVIDER_STAGE, 0},
    {"record_wexollamaproviderconfig", WEXO_FFI_META_LLAMA_PROVIDER_CONFIG, 0},
    {"record_wexowhisperproviderconfig", WEXO_FFI_META_WHISPER_PROVIDER_CONFIG, 0},
    {"enum_wexoinvocationstate", WEXO_FFI_META_INVOCATION_STATE, 0},
    {"enum_wexoinvocationeventkind", WEXO_FFI_META_INVOCATION_EVENT_KIND, 0},
    {"record_wexoinvocationresult", WEXO_FFI_META_INVOCATION_RESULT, 0},
    {"record_wexoinvocationpoll", WEXO_FFI_META_INVOCATION_POLL, 0},
    {"record_wexoinvocationevent", WEXO_FFI_META_INVOCATION_EVENT, 0},
};

// Goes through the table's rows, then through the clone and free functions, which have no rows. A
// failed EXPECT is recorded and the loop goes on, but a missing symbol makes symbol() throw, which
// ends the test at that row. One run can thus report many wrong values but just one missing name.
TEST(MobileRuntimeAbi, ChecksumsDescriptionsAndFunctions) {
  // A library that can't be loaded throws here, before a row is read.
  LoadedLibrary& lib = LoadedLibrary::get();
  for (const Item& item : kItems) {
    const std::string name = item.name;
    // A description is data, not a function: symbol() returns the address of its first character,
    // so the address is cast straight to const char* and nothing is called. This relies on the
    // library exporting the character array itself; with an exported pointer, the comparison would
    // read the pointer's own bytes.
    EXPECT_STREQ(static_cast<const char*>(lib.symbol(ffi_name("meta_" + name))), item.description) << name;
    // Type rows stop here, as the header gives no checksum to compare for them.
    if (item.checksum == 0) continue;
    // The checksum function takes no arguments and no CallStatus, so there is no error to read
    // afterwards. fn() merely casts the address, so the signature written here has to match the
    // exported one; the compiler can't notice a difference. The expected value was compiled into
    // the test from the header, while the other comes from the loaded library, so a library built
    // from a different header is noticed here.
    EXPECT_EQ(lib.fn<std::uint16_t()>(ffi_name("checksum_" + name))(), item.checksum) << name;
    // Callback methods are the host's; every other item is a function of the library.
    if (name.find("provider_invoke") == std::string::npos) {
      // "method_wexoagentprovider_invoke" and its streaming counterpart contain "provider_invoke"
      // and don't get here. "method_wexoproviderinvocation_activity" does, because no underscore
      // follows "provider" there. The function is looked up but not called, so its arguments and
      // result aren't tested.
      EXPECT_NE(lib.symbol(ffi_name("fn_" + name)), nullptr);
    }
  }
  // These functions are named by object alone, without a constructor or method family, so the
  // table's naming doesn't reach them. The first name comes out as
  // "wexo_ffi_wexo_mobile_ffi_fn_clone_wexoembeddedruntime".
  for (const char* object : {"wexoembeddedruntime", "wexoproviderinvocation"}) {
    EXPECT_NE(lib.symbol(ffi_name(std::string("fn_clone_") + object)), nullptr);
    // Checked apart from clone, since a host that holds objects needs both.
    EXPECT_NE(lib.symbol(ffi_name(std::string("fn_free_") + object)), nullptr);
  }
}

}  // namespace runtime_abi_test
}  // namespace wexo::testing
