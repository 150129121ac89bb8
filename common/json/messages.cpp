/*
 * Builds the texts of decoding failures in two halves. describe_found turns the offending value
 * into a phrase, handing strings and doubles to two helpers that also work without a Json value;
 * the message functions then join such a phrase, a length or a key with what was expected. Found
 * strings, unknown keys and unknown variants pass through echoed_text on the way, while the
 * expected texts are inserted as given. No state is kept between calls.
 */
#include "common/json/messages.hpp"

#include "common/json/writer.hpp"
#include "common/text/echoed_text.hpp"

#include <fmt/format.h>

namespace wexo::json {

std::string describe_found_string(std::string_view found) {
  // Debug-string form: quotes around, \" \\ \n \r \t \0 escaped, other control characters as \u{x};
  // a long text is cut first (echoed_text), so the message stays short.
  static constexpr char kHex[] = "0123456789abcdef";
  const std::string text = echoed_text(found);
  std::string out = "string \"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Plain char may be signed; without the cast, bytes from 0x80 up could be negative and pass
    // the c < 0x20 test below.
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      // Each continue resumes the outer for loop, so a byte with a short escape skips the tests
      // after the switch.
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7f) {
      out += "\\u{";
      if (c >= 0x10) out += kHex[c >> 4];
      out += kHex[c & 0xF];
      out += '}';
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // C1 control characters U+0080..U+009F.
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      // Other bytes, including those of longer UTF-8 sequences, are copied one by one, so
      // non-ASCII text stays readable.
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

// The writer's number form keeps integral doubles distinct from integers: 2.0 reads "floating
// point `2.0`", not "integer `2`".
std::string describe_found_float(double value) { return fmt::format("floating point `{}`", format_json_float(value)); }

std::string describe_found(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_float: return describe_found_float(value.get<double>());
    case Json::value_t::string: return describe_found_string(value.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: break;
  }
  return "null";
}

// Needs at least one name: an empty list would yield "one of " with nothing after it, which is why
// the two unknown_* functions handle that case first.
std::string expected_names(std::span<const std::string_view> names) {
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

// Takes `found` as a finished phrase, such as a result of describe_found; it is neither quoted nor
// shortened here.
std::string invalid_type_message(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_value_message(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string invalid_length_message(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string missing_field_message(std::string_view name) { return fmt::format("missing field `{}`", name); }

std::string duplicate_field_message(std::string_view name) { return fmt::format("duplicate field `{}`", name); }

std::string unknown_field_message(std::string_view found_key, std::span<const std::string_view> names) {
  const std::string key = echoed_text(found_key);
  if (names.empty()) return fmt::format("unknown field `{}`, there are no fields", key);
  return fmt::format("unknown field `{}`, expected {}", key, expected_names(names));
}

std::string unknown_variant_message(std::string_view found_word, std::span<const std::string_view> words) {
  const std::string word = echoed_text(found_word);
  if (words.empty()) return fmt::format("unknown variant `{}`, there are no variants", word);
  return fmt::format("unknown variant `{}`, expected {}", word, expected_names(words));
}

// Zero takes the plural, as in "struct X with 0 elements".
std::string struct_length_expectation(std::string_view record, std::size_t fields) {
  return fmt::format("struct {} with {} element{}", record, fields, fields == 1 ? "" : "s");
}

}  // namespace wexo::json
