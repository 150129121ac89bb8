/*
 * Reads and writes invocation payloads as a format tag with a value. Decoding goes through an
 * intermediate record that holds the value as a JSON tree, because the tag that says how to
 * interpret it may come second. JSON values are then moved out, while binary ones are read a
 * second time as bytes, with errors carried back to the outer decoder.
 */
#include "runtime/invocation_json.hpp"

#include "common/json/messages.hpp"

#include <array>
#include <charconv>

namespace wexo::json {
namespace {

using runtime::InvocationData;

constexpr std::string_view kExpected = "adjacently tagged enum InvocationData";

enum class DataFormat : std::uint8_t { json, binary };

// The two members as read, before the value is interpreted under the format.
struct DataMembers {
  DataFormat format = DataFormat::json;
  Json value;
};

}  // namespace

template <>
struct EnumTraits<DataFormat> {
  static constexpr std::array words = {word("json", DataFormat::json), word("binary", DataFormat::binary)};
};

template <>
struct RecordTraits<DataMembers> {
  static constexpr std::string_view name = "InvocationData";
  static constexpr auto unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::tuple{field("format", &DataMembers::format), field("value", &DataMembers::value)};
};

// `out` is assigned only on success; a failed decode leaves it as it was.
bool JsonCodec<InvocationData>::decode(Decoder& d, InvocationData& out) {
  Decoder::Kind kind = Decoder::Kind::null;
  if (!d.peek_kind(kind)) return false;
  if (kind != Decoder::Kind::object && kind != Decoder::Kind::array) return d.fail_invalid_type(kExpected);
  DataMembers members;
  if (!detail::decode_value(d, members)) return false;
  if (members.format == DataFormat::json) {
    out = InvocationData::Json{std::move(members.value)};
    return true;
  }
  // The value was held as a tree, so that it could come before the format; read it as bytes now.
  Decoder bytes_reader(members.value);
  InvocationData::Binary binary;
  if (!detail::decode_value(bytes_reader, binary.bytes)) {
    const JsonError failed = bytes_reader.take_error();
    // The second reader knows nothing of the surrounding document, so its message and position are
    // transferred to `d` by hand.
    d.fail_data(failed.message);
    // The path of a bad byte is "[index]".
    std::size_t index = 0;
    const char* digits = failed.path.data() + 1;
    // For the path "[12]" the parsed range is the "12" between the brackets. A path too short to
    // hold an index, as when the value is not an array at all, adds no index segment.
    if (failed.path.size() > 2 &&
        std::from_chars(digits, failed.path.data() + failed.path.size() - 1, index).ec == std::errc()) {
      d.add_index_segment(index);
    }
    // The key goes on after the index because segments are added from the innermost outwards.
    d.add_key_segment("value");
    return false;
  }
  out = std::move(binary);
  return true;
}

void JsonCodec<InvocationData>::encode(Encoder& e, const InvocationData& value) {
  e.begin_object();
  e.write_key("format");
  if (const auto* binary = value.get_if<InvocationData::Binary>()) {
    e.write_string("binary");
    e.write_key("value");
    e.begin_array();
    for (const std::uint8_t byte : binary->bytes) e.write_unsigned(byte);
    e.end_array();
  } else {
    e.write_string("json");
    e.write_key("value");
    e.write_value(value.get_if<InvocationData::Json>()->value);
  }
  e.end_object();
}

}  // namespace wexo::json
