#include "runtime/providers/response_checks.hpp"

#include "common/text/utf8_length.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace wexo::runtime {
namespace {

using Failure = Unexpected<std::string>;

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

Json counted(std::string_view kind) {
  Json metadata = Json::object();
  metadata["kind"] = std::string(kind);
  return metadata;
}

// The 6-bit value of a base64 character of the standard alphabet, and of the URL-safe one as well
// when `url_safe`.
std::optional<std::uint32_t> sextet(char c, bool url_safe) {
  if (c >= 'A' && c <= 'Z') return static_cast<std::uint32_t>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<std::uint32_t>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0' + 52);
  if (c == '+' || (url_safe && c == '-')) return 62u;
  if (c == '/' || (url_safe && c == '_')) return 63u;
  return std::nullopt;
}

Result<std::vector<std::uint8_t>, std::string> decode_base64_bytes(std::string_view input, Float32Base64 rules) {
  const bool lenient = rules == Float32Base64::lenient;
  const bool bad_length = input.empty() || (lenient ? input.size() % 4 == 1 : input.size() % 4 != 0);
  if (bad_length) return Failure("has invalid base64 float32 data");
  std::string text(input);
  if (text.size() % 4 == 2) text += "==";
  if (text.size() % 4 == 3) text += "=";
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t at = 0; at < text.size(); at += 4) {
    const std::string_view group(text.data() + at, 4);
    const bool last = at + 4 == text.size();
    std::size_t padding = 0;
    while (padding < 4 && group[3 - padding] == '=') ++padding;
    if (group.substr(0, 4 - padding).find('=') != std::string_view::npos || padding > 2 || (padding > 0 && !last)) {
      return Failure("has invalid base64 padding");
    }
    std::uint32_t values[4] = {0, 0, 0, 0};
    for (std::size_t i = 0; i < 4 - padding; ++i) {
      const auto value = sextet(group[i], lenient);
      if (!value) return Failure("has invalid base64 characters");
      values[i] = *value;
    }
    if (lenient && ((padding == 2 && (values[1] & 0x0f) != 0) || (padding == 1 && (values[2] & 0x03) != 0))) {
      return Failure("has non-canonical base64 padding");
    }
    const std::uint32_t packed = values[0] << 18 | values[1] << 12 | values[2] << 6 | values[3];
    bytes.push_back(static_cast<std::uint8_t>(packed >> 16));
    if (padding < 2) bytes.push_back(static_cast<std::uint8_t>(packed >> 8));
    if (padding < 1) bytes.push_back(static_cast<std::uint8_t>(packed));
  }
  return bytes;
}

struct Vector {
  std::size_t dimension = 0;
  std::string_view encoding;
};

Result<Vector, std::string> embedding_vector(const Json& row, std::size_t index) {
  const Json* vector = member(row, "embedding");
  if (!vector) return Failure(fmt::format("embedding row {} has no vector", index));
  if (vector->is_array()) {
    bool valid = !vector->empty();
    for (const auto& value : *vector) valid = valid && value.is_number() && std::isfinite(value.get<double>());
    if (!valid) return Failure(fmt::format("embedding row {} has an invalid numeric vector", index));
    return Vector{vector->size(), "float"};
  }
  if (vector->is_string()) {
    auto floats = decode_base64_float32(vector->get_ref<const std::string&>());
    if (!floats) return Failure(fmt::format("embedding row {} {}", index, floats.error()));
    return Vector{*floats, "base64"};
  }
  return Failure(fmt::format("embedding row {} has an invalid vector type", index));
}

}  // namespace

Result<std::size_t, std::string> decode_base64_float32(std::string_view text, Float32Base64 rules) {
  auto bytes = decode_base64_bytes(text, rules);
  if (!bytes) return Failure(std::move(bytes).error());
  if (bytes->empty() || bytes->size() % 4 != 0) return Failure("does not contain whole float32 values");
  for (std::size_t at = 0; at < bytes->size(); at += 4) {
    const std::uint32_t bits = std::uint32_t{(*bytes)[at]} | std::uint32_t{(*bytes)[at + 1]} << 8 |
                               std::uint32_t{(*bytes)[at + 2]} << 16 | std::uint32_t{(*bytes)[at + 3]} << 24;
    if (!std::isfinite(std::bit_cast<float>(bits))) return Failure("contains a non-finite float32 value");
  }
  return bytes->size() / 4;
}

Result<Json, std::string> check_chat_response(const Json& response) {
  const Json* choices = member(response, "choices");
  if (!choices || !choices->is_array() || choices->empty()) return Failure("chat response has no choices");
  const Json* message = member(choices->front(), "message");
  if (!message || !message->is_object()) return Failure("chat response first choice has no assistant message");
  if (const Json* role = member(*message, "role"); role && !(role->is_string() && *role == "assistant")) {
    return Failure("chat response first message is not from the assistant");
  }
  const Json* content = member(*message, "content");
  if (content && !(content->is_null() || content->is_string() || content->is_array())) {
    return Failure("chat response assistant content has an invalid type");
  }
  const Json* tool_calls = member(*message, "tool_calls");
  if (tool_calls && !tool_calls->is_array()) return Failure("chat response assistant tool_calls is not an array");
  const Json* function_call = member(*message, "function_call");
  if (function_call && !(function_call->is_null() || function_call->is_object())) {
    return Failure("chat response assistant function_call is not an object");
  }
  if (!function_call && !content && !tool_calls)
    return Failure("chat response assistant message has no content or tool calls");
  Json metadata = counted("chat");
  metadata["choices"] = json::json_unsigned(choices->size());
  metadata["toolCalls"] = json::json_unsigned(tool_calls ? tool_calls->size() : 0);
  return metadata;
}

Result<Json, std::string> check_embedding_response(const Json& response) {
  const Json* rows = member(response, "data");
  if (!rows || !rows->is_array() || rows->empty()) return Failure("embedding response has no data rows");
  Vector first;
  for (std::size_t index = 0; index < rows->size(); ++index) {
    auto vector = embedding_vector((*rows)[index], index);
    if (!vector) return Failure(std::move(vector).error());
    if (index == 0) {
      first = *vector;
      continue;
    }
    if (vector->dimension != first.dimension) {
      return Failure(
          fmt::format("embedding row {} changed dimension from {} to {}", index, first.dimension, vector->dimension));
    }
    if (vector->encoding != first.encoding) {
      return Failure(
          fmt::format("embedding row {} changed encoding from {} to {}", index, first.encoding, vector->encoding));
    }
  }
  Json metadata = counted("embedding");
  metadata["rows"] = json::json_unsigned(rows->size());
  metadata["dimensions"] = json::json_unsigned(first.dimension);
  metadata["encoding"] = std::string(first.encoding);
  return metadata;
}

Result<Json, std::string> check_transcription_response(const Json& response) {
  const Json* text = member(response, "text");
  if (!text || !text->is_string()) return Failure("transcription response text is missing or is not a string");
  Json metadata = counted("transcription");
  metadata["characters"] = json::json_unsigned(utf8_length(text->get_ref<const std::string&>()));
  return metadata;
}

}  // namespace wexo::runtime
