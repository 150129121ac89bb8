// The boundary conventions as the host sees them through the loaded library: the contract version,
// the buffer functions, buffer records given as arguments, and the call status.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "tests/mobile-ffi/loaded_library.hpp"

namespace wexo::testing {
namespace boundary_abi_test {

using StringFunction = ByteBuffer(ByteBuffer, CallStatus*);

// The checksum and version checks call into the loaded library, while the sizeof and offsetof
// checks measure the records as this test is compiled. Both sides must agree, because the records
// cross the boundary by value or through a raw pointer.
TEST(MobileBoundaryAbi, ContractVersionAndRecordLayout) {
  LoadedLibrary& lib = LoadedLibrary::get();
  EXPECT_EQ(lib.fn<std::uint32_t()>(ffi_name("contract_version"))(), 30u);
  EXPECT_STREQ(lib.fn<const char*()>("wexo_ffi_version")(), "0.1.12");
  EXPECT_EQ(sizeof(CallStatus), 32u);
  // The error buffer starts at byte 8 of a 32-byte record, which leaves 24 bytes: the size of one
  // ByteBuffer.
  EXPECT_EQ(offsetof(CallStatus, error_buf), 8u);
  EXPECT_EQ(sizeof(ByteBuffer), 24u);
  const std::pair<const char*, std::uint16_t> checksums[] = {
      {"default_wexo_runtime_config", WEXO_FFI_CHECKSUM_DEFAULT_WEXO_RUNTIME_CONFIG},
      {"generate_wexo_gateway_identity", WEXO_FFI_CHECKSUM_GENERATE_WEXO_GATEWAY_IDENTITY},
      {"wexo_agent_gateway_websocket_url", WEXO_FFI_CHECKSUM_WEXO_AGENT_GATEWAY_WEBSOCKET_URL},
      {"parse_wexo_openclaw_endpoint", WEXO_FFI_CHECKSUM_PARSE_WEXO_OPENCLAW_ENDPOINT},
      {"probe_wexo_openclaw_gateway", WEXO_FFI_CHECKSUM_PROBE_WEXO_OPENCLAW_GATEWAY}};
  // Each checksum is itself an exported function that takes no arguments and no call status, so a
  // mismatch shows up without running the item it belongs to.
  for (const auto& [item, value] : checksums) {
    EXPECT_EQ(lib.fn<std::uint16_t()>(ffi_name(std::string("checksum_func_") + item))(), value) << item;
  }
}

TEST(MobileBoundaryAbi, DescriptionSymbols) {
  LoadedLibrary& lib = LoadedLibrary::get();
  const std::pair<const char*, const char*> descriptions[] = {
      {"namespace", WEXO_FFI_META_NAMESPACE},
      {"error_wexoruntimeerror", WEXO_FFI_META_RUNTIME_ERROR},
      {"enum_wexoinvocationdata", WEXO_FFI_META_INVOCATION_DATA},
      {"record_wexoruntimeconfig", WEXO_FFI_META_RUNTIME_CONFIG},
      {"record_wexogeneratedgatewayidentity", WEXO_FFI_META_GENERATED_GATEWAY_IDENTITY},
      {"record_wexoopenclawendpoint", WEXO_FFI_META_OPENCLAW_ENDPOINT},
      {"enum_wexoprobestatus", WEXO_FFI_META_PROBE_STATUS},
      {"record_wexoopenclawprobereport", WEXO_FFI_META_OPENCLAW_PROBE_REPORT},
      {"func_default_wexo_runtime_config", WEXO_FFI_META_DEFAULT_WEXO_RUNTIME_CONFIG},
      {"func_generate_wexo_gateway_identity", WEXO_FFI_META_GENERATE_WEXO_GATEWAY_IDENTITY},
      {"func_wexo_agent_gateway_websocket_url", WEXO_FFI_META_WEXO_AGENT_GATEWAY_WEBSOCKET_URL},
      {"func_parse_wexo_openclaw_endpoint", WEXO_FFI_META_PARSE_WEXO_OPENCLAW_ENDPOINT},
      {"func_probe_wexo_openclaw_gateway", WEXO_FFI_META_PROBE_WEXO_OPENCLAW_GATEWAY}};
  for (const auto& [part, text] : descriptions) {
    // These symbols are data, not functions: the symbol's address is read directly as text, so the
    // library must end each one with a NUL byte.
    EXPECT_STREQ(static_cast<const char*>(lib.symbol(ffi_name(std::string("meta_") + part))), text) << part;
  }
}

// A string argument buffer: the empty record is the empty string (the item runs and refuses it);
// a record with no data but a length ends the call with code 2 before the item runs.
TEST(MobileBoundaryAbi, StringArgumentBufferRecords) {
  LoadedLibrary& lib = LoadedLibrary::get();
  auto* parse = lib.fn<StringFunction>(ffi_name("fn_func_parse_wexo_openclaw_endpoint"));

  const std::string refusal = "only local http:// OpenClaw Gateway URLs are supported";
  // The serialized error is four bytes ending in 1, then the text length in four bytes with the
  // high byte first, then the text. The refusal has 54 characters, so its length is 0, 0, 0, 54;
  // one byte is enough only up to 255. The list of characters keeps the leading zeros, which a
  // plain C string would stop at.
  std::string expected_error{'\0', '\0', '\0', '\1', '\0', '\0', '\0', static_cast<char>(refusal.size())};
  expected_error += refusal;
  // Both empty records (no data; data without capacity) are the empty string, which the item refuses.
  static std::uint8_t not_owned[1] = {'x'};
  CallStatus status = fresh_status();
  // The second record points at static storage with capacity 0. No allocator handed that memory
  // out, so the library must accept the record without trying to free it.
  for (const ByteBuffer empty : {ByteBuffer{0, 0, nullptr}, ByteBuffer{0, 0, not_owned}}) {
    status = fresh_status();
    EXPECT_EQ(parse(empty, &status).data, nullptr);
    ASSERT_EQ(status.code, WEXO_CALL_ERROR);
    EXPECT_EQ(lib.take_error(status), expected_error);
  }

  // The second record also has a length above its capacity, yet the same message is expected, so
  // missing data is reported before the capacity is compared.
  for (const ByteBuffer broken : {ByteBuffer{3, 3, nullptr}, ByteBuffer{0, 3, nullptr}}) {
    status = fresh_status();
    const ByteBuffer result = parse(broken, &status);
    EXPECT_EQ(result.data, nullptr);
    EXPECT_EQ(result.len, 0u);
    ASSERT_EQ(status.code, WEXO_CALL_UNEXPECTED_FAILURE);
    EXPECT_NE(lib.take_error(status).find("ByteBuffer has no data"), std::string::npos);
  }

  // len above capacity is refused the same way.
  ByteBuffer over = lib.buffer("http://localhost");
  // Only the length is falsified; the data pointer stays valid, so the call gets past the
  // missing-data check and reaches the capacity check.
  over.len = over.capacity + 1;
  status = fresh_status();
  parse(over, &status);
  ASSERT_EQ(status.code, WEXO_CALL_UNEXPECTED_FAILURE);
  EXPECT_NE(lib.take_error(status).find("exceeds its capacity"), std::string::npos);
  // The refused call leaves the buffer with the caller. Its length is put back first, so that the
  // record being freed is consistent again.
  over.len = over.capacity;
  lib.free(over);
}

TEST(MobileBoundaryAbi, CopyInChecksTheHostRecord) {
  LoadedLibrary& lib = LoadedLibrary::get();
  auto* copy_in = lib.fn<ByteBuffer(HostBytes, CallStatus*)>(ffi_name("buffer_from_bytes"));
  const std::uint8_t bytes[] = {1, 2, 3};

  struct Case {
    HostBytes host;
    int code;
    std::string text;  // the error text (code 2) or the copied bytes (code 0)
  };
  // A null pointer is fine with length 0 but refused with length 3. With length -1 the message is
  // the same whether or not there is data, so the sign is checked before the pointer.
  const Case cases[] = {
      {{3, bytes}, 0, "\1\2\3"},
      {{0, nullptr}, 0, ""},
      {{-1, bytes}, 2, "bytes length negative or overflowed"},
      {{-1, nullptr}, 2, "bytes length negative or overflowed"},
      {{3, nullptr}, 2, "HostBytes has no data but len 3"},
  };
  for (const Case& c : cases) {
    CallStatus status = fresh_status();
    const ByteBuffer out = copy_in(c.host, &status);
    ASSERT_EQ(status.code, c.code) << c.text;
    if (c.code == 0) {
      EXPECT_EQ(out.len, c.host.len);
      EXPECT_EQ(lib.take(out), c.text);
    } else {
      EXPECT_EQ(out.data, nullptr);
      EXPECT_EQ(lib.take_error(status), c.text);
    }
  }
}

TEST(MobileBoundaryAbi, AllocateReserveAndFree) {
  LoadedLibrary& lib = LoadedLibrary::get();
  auto* alloc = lib.fn<ByteBuffer(std::uint64_t, CallStatus*)>(ffi_name("buffer_alloc"));
  auto* reserve = lib.fn<ByteBuffer(ByteBuffer, std::uint64_t, CallStatus*)>(ffi_name("buffer_reserve"));
  auto* free_buffer = lib.fn<void(ByteBuffer, CallStatus*)>(ffi_name("buffer_free"));

  CallStatus status = fresh_status();
  // Allocation returns a buffer already full of zero bytes, with length equal to capacity, unlike
  // reserving, which adds room and leaves the length alone.
  ByteBuffer zeros = alloc(5, &status);
  ASSERT_EQ(status.code, 0);
  EXPECT_EQ(zeros.len, 5u);
  EXPECT_EQ(zeros.capacity, 5u);
  EXPECT_EQ(lib.take(zeros), std::string(5, '\0'));

  // Reserving takes over the buffer passed in, and only the returned record may be used
  // afterwards. The amount is counted on top of the current length: 3 + 1000 needs a capacity of
  // at least 1003, and more is allowed.
  ByteBuffer grown = reserve(lib.buffer("abc"), 1000, &status);
  ASSERT_EQ(status.code, 0);
  EXPECT_EQ(grown.len, 3u);
  EXPECT_GE(grown.capacity, 1003u);
  std::memset(grown.data + 3, 'd', 1000);  // the new room is usable
  // The caller raises the length after writing bytes 3 to 1002; until then the record still
  // describes only "abc".
  grown.len = 1003;
  EXPECT_EQ(lib.take(grown), "abc" + std::string(1000, 'd'));

  // Room that is already there keeps the buffer; an empty record grows from nothing.
  ByteBuffer same = lib.buffer("xyz");
  // Both records now name the same memory, so only the returned one is freed; freeing the other as
  // well would be a double free.
  const ByteBuffer kept = reserve(same, 0, &status);
  EXPECT_EQ(kept.data, same.data);
  lib.free(kept);
  ByteBuffer fresh = reserve(ByteBuffer{0, 0, nullptr}, 8, &status);
  ASSERT_EQ(status.code, 0);
  EXPECT_GE(fresh.capacity, 8u);
  EXPECT_EQ(fresh.len, 0u);
  lib.free(fresh);

  // Sizes that cannot be allocated and broken records are code 2, never a crash.
  struct Failing {
    const char* what;
    // The lambdas capture the library and its functions by reference, which holds because they are
    // called before this test body ends.
    std::function<void(CallStatus*)> call;
  };
  // In the reserve case, length 1 plus UINT64_MAX wraps to 0 in 64 bits, so a plain sum would look
  // as if there were room enough.
  const Failing failing[] = {
      {"alloc", [&](CallStatus* s) { alloc(UINT64_MAX, s); }},
      {"reserve", [&](CallStatus* s) { reserve(lib.buffer("a"), UINT64_MAX, s); }},
      {"reserve null",
       [&](CallStatus* s) {
         // A capacity without data is broken even at length 0; only the record with all three
         // fields empty may grow from nothing.
         reserve(ByteBuffer{4, 0, nullptr}, 1, s);
       }},
      {"free null",
       [&](CallStatus* s) {
         free_buffer(ByteBuffer{0, 3, nullptr}, s);
       }},
  };
  for (const Failing& f : failing) {
    status = fresh_status();
    f.call(&status);
    ASSERT_EQ(status.code, WEXO_CALL_UNEXPECTED_FAILURE) << f.what;
    // The text only has to be present here; its wording is left open for these failures.
    EXPECT_FALSE(lib.take_error(status).empty()) << f.what;
  }
}

}  // namespace boundary_abi_test
}  // namespace wexo::testing
