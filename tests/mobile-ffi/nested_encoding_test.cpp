// The nested encoding read and written directly: the reader's checks with their reason texts, the
// argument wrapper's message, the shared types' bytes and the JSON conversions of invocation data.
#include <cstdint>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "common/json/reader.hpp"
#include "mobile-ffi/boundary/boundary_fault.hpp"
#include "mobile-ffi/boundary/boundary_types.hpp"
#include "mobile-ffi/boundary/call_boundary.hpp"

namespace wexo::mobile_ffi {
namespace nested_encoding_test {

// Takes ints so that one list can mix numbers and characters; the cast makes one byte of each.
// Zero bytes are kept, where a plain C string would end at the first.
std::string bytes_text(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

// Copies the text while owned is still in scope, so the returned string doesn't depend on the
// buffer.
std::string take_text(ByteBuffer buffer) {
  const OwnedBuffer owned(buffer);
  return std::string(owned.text());
}

// Reads of whole top-level values, each with its failure reason.
TEST(MobileNestedReader, RefusesWhatTheHostGotWrong) {
  using Read = std::function<ReadResult(NestedReader&)>;
  // Drops the value and keeps the error, so that reads of different types fit the one signature
  // Read.
  const auto ignore = [](auto value) -> ReadResult {
    if (!value) return unexpected(value.error());
    return {};
  };
  // 7 is the highest accepted index: the rows below accept 7 and refuse 0, 8 and -1.
  const Read stage = [&](NestedReader& in) { return ignore(in.variant("WexoProviderStage", 7)); };
  const Read optional_string = [&](NestedReader& in) { return ignore(in.optional_string()); };
  const Read boolean = [&](NestedReader& in) { return ignore(in.boolean()); };
  const Read string = [&](NestedReader& in) { return ignore(in.string()); };
  const Read string_sequence = [&](NestedReader& in) -> ReadResult {
    // length() accepts a count that the buffer can't hold, and the loop reserves nothing for it.
    // In the "huge count" row 0x7fffffff announces 2147483647 strings; the first takes the
    // remaining five bytes, and the second stops at its length with 0 of 4 bytes.
    WEXO_TRY(const std::size_t count, in.length());
    for (std::size_t i = 0; i < count; ++i) WEXO_CHECK(ignore(in.string()));
    return {};
  };
  // A string and then a big-endian u16: {0, 0, 0, 1, 'a', 0, 80} gives "a" and 80 in seven bytes,
  // so an eighth byte is left for finish() to report.
  const Read endpoint = [&](NestedReader& in) -> ReadResult {
    WEXO_CHECK(ignore(in.string()));
    return ignore(in.u16());
  };

  struct Case {
    const char* what;
    Read read;
    std::string bytes;
    std::string reason;  // empty: read fine
  };
  // Lengths are signed and big-endian, so {0xff, 0xff, 0xff, 0xfe} is -2. In the bad UTF-8 row
  // 0xc3 opens a two-byte character, but 0x28 is no continuation byte.
  const Case cases[] = {
      {"record + 1 byte", endpoint, bytes_text({0, 0, 0, 1, 'a', 0, 80, 9}),
       "junk data left in buffer after lifting (count: 1)"},
      {"record exact", endpoint, bytes_text({0, 0, 0, 1, 'a', 0, 80}), ""},
      {"stage 0", stage, bytes_text({0, 0, 0, 0}), "Invalid WexoProviderStage enum value: 0"},
      {"stage 8", stage, bytes_text({0, 0, 0, 8}), "Invalid WexoProviderStage enum value: 8"},
      {"stage -1", stage, bytes_text({0xff, 0xff, 0xff, 0xff}), "Invalid WexoProviderStage enum value: -1"},
      {"stage 7", stage, bytes_text({0, 0, 0, 7}), ""},
      {"option tag 2", optional_string, bytes_text({2}), "unexpected tag byte for Option"},
      {"option absent", optional_string, bytes_text({0}), ""},
      {"bool 2", boolean, bytes_text({2}), "unexpected byte for Boolean"},
      {"bool 1", boolean, bytes_text({1}), ""},
      {"string 10 of 4", string, bytes_text({0, 0, 0, 10, 'a', 'b', 'c', 'd'}),
       "not enough bytes remaining in buffer (4 < 10)"},
      {"short length", string, bytes_text({0, 0}), "not enough bytes remaining in buffer (2 < 4)"},
      {"negative length", string, bytes_text({0xff, 0xff, 0xff, 0xfe}), "negative length or count: -2"},
      {"bad UTF-8", string, bytes_text({0, 0, 0, 2, 0xc3, 0x28}), "invalid UTF-8 in string"},
      // A count far beyond the buffer fails at the first missing element, not as an allocation.
      {"huge count", string_sequence, bytes_text({0x7f, 0xff, 0xff, 0xff, 0, 0, 0, 1, 'a'}),
       "not enough bytes remaining in buffer (0 < 4)"},
  };
  for (const Case& c : cases) {
    NestedReader in(as_bytes(c.bytes));
    ReadResult result = c.read(in);
    // Leftover bytes matter just after a successful read; asking finish() after a failed one could
    // replace the first reason.
    if (result) result = in.finish();
    if (c.reason.empty()) {
      // gtest evaluates the streamed part when the expectation fails, so error() isn't called on a
      // success.
      EXPECT_TRUE(result.has_value()) << c.what << ": " << result.error();
    } else {
      ASSERT_FALSE(result.has_value()) << c.what;
      EXPECT_EQ(result.error(), c.reason) << c.what;
    }
  }
}

TEST(MobileNestedReader, ArgumentFailuresNameTheArgument) {
  const std::string record = bytes_text({0, 0, 0, 1, 'a', 0});
  // Unlike endpoint in the test above, this reader takes a single byte after the string. It uses
  // up record exactly, and the added "!" is the one byte left over.
  const auto read_endpoint = [](NestedReader& in) -> Read<std::string> {
    WEXO_TRY(std::string host, in.string());
    WEXO_CHECK(in.u8());
    return host;
  };
  auto lifted = lift_argument<std::string>("config", buffer_from_text(record + "!"), read_endpoint);
  ASSERT_FALSE(lifted.has_value());
  EXPECT_EQ(lifted.error().text, "Failed to convert arg 'config':\njunk data left in buffer after lifting (count: 1)");

  lifted = lift_argument<std::string>("config", buffer_from_text(record), read_endpoint);
  ASSERT_TRUE(lifted.has_value());
  EXPECT_EQ(*lifted, "a");

  // The call boundary turns the argument failure into code 2 and leaves the result at zero.
  CallStatus status{0, empty_buffer()};
  // The failed WEXO_TRY leaves the lambda before buffer_from_text(host) runs, so the zeroed result
  // comes from run_call.
  const ByteBuffer result = run_call<ByteBuffer>(&status, [&]() -> CallResult<ByteBuffer> {
    WEXO_TRY(std::string host, lift_argument<std::string>("config", buffer_from_text(record + "!"), read_endpoint));
    return buffer_from_text(host);
  });
  EXPECT_EQ(result.data, nullptr);
  EXPECT_EQ(status.code, WEXO_CALL_UNEXPECTED_FAILURE);
  EXPECT_EQ(take_text(status.error_buf),
            "Failed to convert arg 'config':\njunk data left in buffer after lifting (count: 1)");
}

// Whatever escapes an item becomes code 2: the fault's text, or "Unknown panic!" without one.
TEST(MobileCallBoundary, CatchesEveryEscape) {
  struct Case {
    const char* what;
    std::function<CallResult<std::uint64_t>()> body;
    int code;
    std::string error;
  };
  // Codes 1 and 2 fill the error buffer differently. A fault leaves its bare text; an item error
  // leaves an encoded WexoRuntimeError, here index 2, length 1 and 'x'. A thrown int carries no
  // text, which brings up the fallback message.
  const Case cases[] = {
      {"fault", []() -> CallResult<std::uint64_t> { throw BoundaryFault("broken record"); }, 2, "broken record"},
      {"no text", []() -> CallResult<std::uint64_t> { throw 42; }, 2, "Unknown panic!"},
      {"item error",
       []() -> CallResult<std::uint64_t> { return unexpected(CallFailure::item(WexoRuntimeError::runtime("x"))); }, 1,
       bytes_text({0, 0, 0, 2, 0, 0, 0, 1, 'x'})},
      {"success", []() -> CallResult<std::uint64_t> { return 7; }, 0, ""},
  };
  for (const Case& c : cases) {
    CallStatus status{0, empty_buffer()};
    const std::uint64_t result = run_call<std::uint64_t>(&status, c.body);
    EXPECT_EQ(status.code, c.code) << c.what;
    // A failed call answers 0, which could also be a real result, so a caller has to look at the
    // code first.
    EXPECT_EQ(result, c.code == 0 ? 7u : 0u) << c.what;
    EXPECT_EQ(take_text(status.error_buf), c.error) << c.what;
  }
}

TEST(MobileBoundaryTypes, Encodings) {
  const auto lowered = [](auto write) { return take_text(lower_result(write)); };
  // A variant is a four-byte index counted from 1, followed by its content: 2 for runtime, then
  // length 1 and 0x78, which is 'x'.
  EXPECT_EQ(lowered([](NestedWriter& out) { write_runtime_error(out, WexoRuntimeError::runtime("x")); }),
            bytes_text({0, 0, 0, 2, 0, 0, 0, 1, 0x78}));
  EXPECT_EQ(lowered([](NestedWriter& out) { write_runtime_error(out, WexoRuntimeError::invalid_config("")); }),
            bytes_text({0, 0, 0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(lowered([](NestedWriter& out) {
              write_invocation_data(out, WexoInvocationBinary{{0x0a, 0x0b}});
            }),
            bytes_text({0, 0, 0, 2, 0, 0, 0, 2, 0x0a, 0x0b}));
  EXPECT_EQ(lowered([](NestedWriter& out) { write_invocation_data(out, WexoInvocationJson{"1"}); }),
            bytes_text({0, 0, 0, 1, 0, 0, 0, 1, '1'}));
  // Values follow each other without padding: two bytes for the u16, eight for the u64, one for
  // the bool. An absent optional is the single byte 0; a present one is 1 and then the string with
  // its length.
  EXPECT_EQ(lowered([](NestedWriter& out) {
              out.put_u16(0x4965);
              out.put_u64(0x0102030405060708);
              out.put_bool(true);
              out.put_optional_string(std::nullopt);
              out.put_optional_string("a");
            }),
            bytes_text({0x49, 0x65, 1, 2, 3, 4, 5, 6, 7, 8, 1, 0, 1, 0, 0, 0, 1, 'a'}));

  // What is written reads back; the error and data readers refuse indexes outside 1..2.
  for (const WexoRuntimeError& error : {WexoRuntimeError::invalid_config("x"), WexoRuntimeError::runtime("é")}) {
    // The bytes need a named string, since the reader works on them in the lines below.
    const std::string bytes = lowered([&](NestedWriter& out) { write_runtime_error(out, error); });
    NestedReader in(as_bytes(bytes));
    EXPECT_EQ(read_runtime_error(in).value(), error);
  }
  // Both types have two variants, so index 3 is out of range for each and one byte sequence serves
  // both readers; the messages differ in the type name.
  const std::string bad_error = bytes_text({0, 0, 0, 3, 0, 0, 0, 0});
  NestedReader error_in(as_bytes(bad_error));
  EXPECT_EQ(read_runtime_error(error_in).error(), "Invalid WexoRuntimeError enum value: 3");
  NestedReader data_in(as_bytes(bad_error));
  EXPECT_EQ(read_invocation_data(data_in).error(), "Invalid WexoInvocationData enum value: 3");
  const std::string binary = bytes_text({0, 0, 0, 2, 0, 0, 0, 2, 0x0a, 0x0b});
  NestedReader binary_in(as_bytes(binary));
  EXPECT_EQ(read_invocation_data(binary_in).value(), WexoInvocationData(WexoInvocationBinary{{0x0a, 0x0b}}));
}

TEST(MobileBoundaryTypes, InvocationDataConversions) {
  // Runtime to host: compact JSON, members in ascending byte order.
  const std::pair<const char*, const char*> written[] = {{R"({ "a" : 1 })", R"({"a":1})"},
                                                         {R"({ "b" : [1, 2.5], "a" : 1 })", R"({"a":1,"b":[1,2.5]})"}};
  for (const auto& [text, compact] : written) {
    const Json value = json::read_json(text).value();
    // The JSON variant carries text, so characters are compared: "a" has to come before "b", and
    // 2.5 has to keep its form.
    EXPECT_EQ(invocation_data_to_wexo(runtime::InvocationData(runtime::InvocationData::Json{value})),
              WexoInvocationData(WexoInvocationJson{compact}));
  }
  EXPECT_EQ(invocation_data_to_wexo(runtime::InvocationData(runtime::InvocationData::Binary{{0, 255}})),
            WexoInvocationData(WexoInvocationBinary{{0, 255}}));

  // Host to runtime: one value with white space around it, else invalid invocation JSON.
  struct Case {
    std::string text;
    std::string compact;  // empty: refused
  };
  // An empty compact text can mark refusal because no JSON value is written as nothing. null is a
  // value and is accepted; "1 2" is refused for its second value and "" for having none.
  const Case cases[] = {{" [1] ", "[1]"}, {"\n\"s\"\t", "\"s\""}, {"null", "null"}, {"1 2", ""}, {"", ""}};
  for (const Case& c : cases) {
    auto data = invocation_data_from_wexo(WexoInvocationJson{c.text});
    if (c.compact.empty()) {
      ASSERT_FALSE(data.has_value()) << c.text;
      ASSERT_TRUE(data.error().is<runtime::RuntimeError::InvalidDefinition>());
      const std::string message = WexoRuntimeError::from(data.error()).message;
      // With start 0, rfind can match at the beginning alone, which makes this a starts-with test.
      EXPECT_EQ(message.rfind("invalid runtime definition: invocation JSON is invalid: ", 0), 0u) << message;
      // The tail is the JSON reader's own text for the same input, so its wording can change
      // without touching this test.
      EXPECT_EQ(message,
                "invalid runtime definition: invocation JSON is invalid: " + json::read_json(c.text).error().text());
    } else {
      ASSERT_TRUE(data.has_value()) << c.text;
      EXPECT_EQ(json_to_text(data->get_if<runtime::InvocationData::Json>()->value), c.compact);
    }
  }
  // Binary data isn't parsed; the bytes come back unchanged.
  auto binary = invocation_data_from_wexo(WexoInvocationBinary{{1, 2}});
  ASSERT_TRUE(binary.has_value());
  EXPECT_EQ(binary->get_if<runtime::InvocationData::Binary>()->bytes, (Bytes{1, 2}));
}

}  // namespace nested_encoding_test
}  // namespace wexo::mobile_ffi
