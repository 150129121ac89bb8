#include "gateway/telemetry/trace_io_summary.hpp"

#include "common/json/compact_size.hpp"
#include "common/text/unicode.hpp"
#include "common/text/utf8_length.hpp"
#include "gateway/telemetry/redaction.hpp"

#include <limits>
#include <string>
#include <string_view>

namespace wexo::telemetry {
namespace {

constexpr std::string_view kCutMark = " chars total>";
constexpr std::string_view kTruncatedMember = "truncated";

std::string_view kind_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::number_unsigned:
    case Json::value_t::number_integer:
    case Json::value_t::number_float: return "number";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    default: return "null";
  }
}

bool texts_are_utf8(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string: return is_valid_utf8(value.get_ref<const std::string&>());
    case Json::value_t::array:
      for (const auto& element : value.get_ref<const Json::array_t&>()) {
        if (!texts_are_utf8(element)) return false;
      }
      return true;
    case Json::value_t::object:
      for (const auto& [name, member] : value.get_ref<const Json::object_t&>()) {
        if (!is_valid_utf8(name) || !texts_are_utf8(member)) return false;
      }
      return true;
    default: return true;
  }
}

// Whether `value` can be sent as a summary value: at most MAX_TRACE_SUMMARY_BYTES of compact JSON
// and every text in it UTF-8. One walk counts the size and checks the texts; only when it finds
// the value unwritable (text that is not UTF-8, or a binary node, which the writer writes as null)
// do the two answers get worked out apart.
bool fits_as_summary(const Json& value) {
  const auto checked =
      json::checked_compact_json_size(value, MAX_TRACE_SUMMARY_BYTES, std::numeric_limits<std::size_t>::max());
  if (checked.writable) return checked.size.has_value();
  return json::compact_json_size(value, MAX_TRACE_SUMMARY_BYTES) && texts_are_utf8(value);
}

}  // namespace

TraceIoSummary bounded_trace_io_summary(const Json& value) {
  bool changed = false;
  bool shows_truncation = false;
  Json redacted = redact_trace_io_root_noting_truncation(value, changed, shows_truncation);
  if (!fits_as_summary(redacted)) {
    // The kind object, when the redacted value cannot be sent.
    Json::object_t kind;
    kind.emplace("summary", Json(kind_name(value)));
    kind.emplace("truncated", Json(true));
    redacted = Json(std::move(kind));
    changed = true;
  }
  // What the redaction noted is what json_value_shows_truncation would find in the value it gave.
  return TraceIoSummary{std::move(redacted), changed || shows_truncation, true};
}

bool is_canonical_trace_summary_value(const Json& value, bool* shows_truncation) {
  // Bounding gives the value back only when the redaction does and the size bound keeps it (the
  // kind object that replaces a value over the bound is itself within it).
  bool signs = false;
  if (!redaction_again_keeps(value, shows_truncation != nullptr ? &signs : nullptr) || !fits_as_summary(value)) {
    return false;
  }
  if (shows_truncation != nullptr) *shows_truncation = signs;
  return true;
}

bool json_value_shows_truncation(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      return utf8_length(text) >= MAX_REDACTED_STRING_CHARS || is_redaction_placeholder(text) ||
             text.find(kCutMark) != std::string::npos;
    }
    case Json::value_t::array: {
      const auto& elements = value.get_ref<const Json::array_t&>();
      if (elements.size() >= MAX_REDACTED_ELEMENTS) return true;
      for (const auto& element : elements) {
        if (json_value_shows_truncation(element)) return true;
      }
      return false;
    }
    case Json::value_t::object: {
      const auto& members = value.get_ref<const Json::object_t&>();
      if (members.size() >= MAX_REDACTED_MEMBERS) return true;
      const auto flag = members.find(kTruncatedMember);
      if (flag != members.end() && flag->second.is_boolean() && flag->second.get<bool>()) return true;
      for (const auto& member : members) {
        if (json_value_shows_truncation(member.second)) return true;
      }
      return false;
    }
    default: return false;
  }
}

bool trace_summary_is_truncated(const TraceIoSummary& summary) {
  return summary.truncated || json_value_shows_truncation(summary.value);
}

}  // namespace wexo::telemetry
