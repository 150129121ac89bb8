/*
 * Judges a candidate output against the request and the baseline output, by rules chosen from the
 * kind of request. Each rule set runs its checks in order and returns the first failure as text,
 * so later checks can rely on what earlier ones established. The baseline sets the bar for chat
 * and transcription: what it lacks is mostly not demanded of the candidate. Embedding rules apply
 * one row count to both outputs, and chat rules end with the JSON format the request asked for.
 * The functions share no state.
 */
#include "cli/benchmark/output_verification.hpp"

#include <fmt/format.h>

#include "cli/benchmark/embedding_rows.hpp"
#include "cli/benchmark/json_lookup.hpp"
#include "cli/benchmark/structured_value.hpp"
#include "common/json/reader.hpp"
#include "common/text/unicode.hpp"

namespace wexo::benchmark {
namespace {

using Failure = Unexpected<std::string>;

bool is_blank(std::string_view text) { return trim_whitespace(text).empty(); }

bool present_and_not_blank(const std::optional<std::string>& text) { return text && !is_blank(*text); }

const Json* tool_calls_of(const Json& output) { return json_at(output, {"choices", "0", "message", "tool_calls"}); }

bool has_tool_calls(const Json& output) {
  const Json* calls = tool_calls_of(output);
  // An empty array counts as no tool calls, so a baseline with "tool_calls": [] demands none from
  // the candidate.
  return calls && calls->is_array() && !calls->empty();
}

// The request's JSON response format, when it asks for "json_object" or "json_schema".
const Json* requested_json_format(const Json& request) {
  const Json* format = json_member(request, "response_format");
  if (!format) format = json_member(request, "responseFormat");
  if (!format) return nullptr;
  const Json* type = json_member(*format, "type");
  if (!type || !type->is_string()) return nullptr;
  const auto& name = type->get_ref<const std::string&>();
  // The format is returned only once its "type" is known to be a string, which verify_json_format
  // depends on when it reads that member unchecked.
  return name == "json_object" || name == "json_schema" ? format : nullptr;
}

Result<void, std::string> verify_json_format(const Json& format, const Json& candidate,
                                             const std::optional<std::string>& text) {
  Json structured;
  // A "structured" member takes precedence over the assistant text, even when its value is null;
  // the text is parsed only when the member is absent.
  if (const Json* given = json_member(candidate, "structured")) {
    structured = *given;
  } else {
    auto parsed = json::read_json(text.value_or(""));
    if (!parsed) return Failure("chat output does not satisfy the requested JSON response format");
    structured = std::move(parsed).value();
  }
  if (json_member(format, "type")->get_ref<const std::string&>() == "json_object") return {};
  // The schema is looked for in three places and the first one found is used. With no schema,
  // being readable as JSON is enough.
  const Json* schema = json_at(format, {"json_schema", "schema"});
  if (!schema) schema = json_at(format, {"jsonSchema", "schema"});
  if (!schema) schema = json_member(format, "schema");
  if (!schema) return {};
  return validate_structured_value(*schema, structured, "$");
}

Result<void, std::string> verify_chat(const Json& request, const Json& baseline, const Json& candidate) {
  const std::optional<std::string> baseline_text = chat_output_text(baseline);
  const std::optional<std::string> candidate_text = chat_output_text(candidate);
  // Whitespace alone counts as no text on either side: a baseline of "Hi" rejects a candidate of "
  // ", while a blank baseline asks for nothing here.
  if (present_and_not_blank(baseline_text) && !present_and_not_blank(candidate_text)) {
    return Failure("chat output is missing assistant text required by the successful baseline");
  }
  const bool candidate_structured = json_member(candidate, "structured") != nullptr;
  // Without baseline tool calls the candidate needs just one of three things: a text, which may be
  // empty, a tool_calls array, which may also be empty, or a "structured" member. With them, a
  // text in place of the calls fails.
  if (!has_tool_calls(baseline)) {
    const Json* calls = tool_calls_of(candidate);
    if (!candidate_text && !(calls && calls->is_array()) && !candidate_structured) {
      return Failure("chat output has no compatible assistant content or tool calls");
    }
  } else if (!has_tool_calls(candidate)) {
    return Failure("chat output is missing tool calls required by the successful baseline");
  }
  if (json_member(baseline, "structured") && !candidate_structured) {
    return Failure("chat output is missing the requested structured value");
  }
  const Json* format = requested_json_format(request);
  if (!format) return {};
  return verify_json_format(*format, candidate, candidate_text);
}

Result<void, std::string> verify_transcription(const Json& baseline, const Json& candidate) {
  const Json* text = json_member(candidate, "text");
  if (!text || !text->is_string()) return Failure("transcription output text is missing or is not a string");
  const Json* speech = json_member(baseline, "text");
  // A baseline whose text is missing or blank lets an empty transcription pass, since silence is
  // then the expected answer.
  if (speech && speech->is_string() && !is_blank(speech->get_ref<const std::string&>()) &&
      is_blank(text->get_ref<const std::string&>())) {
    return Failure("transcription output is empty but the successful baseline contains speech");
  }
  return {};
}

Result<void, std::string> verify_embedding(const Json& request, const Json& baseline, const Json& candidate) {
  const std::size_t rows = expected_embedding_rows(request, baseline);
  // The baseline is read without an encoding constraint, so a float baseline can be compared with
  // a base64 candidate: only the dimensions must agree. A malformed baseline fails the
  // verification too, before the candidate is looked at.
  auto expected = parse_embedding_rows(baseline, rows, std::nullopt);
  if (!expected) return Failure(std::move(expected).error());
  auto actual = parse_embedding_rows(candidate, rows, requested_embedding_encoding(request));
  if (!actual) return Failure(std::move(actual).error());
  if (*actual != *expected)
    return Failure(fmt::format("embedding dimension changed from {} to {}", *expected, *actual));
  return {};
}

// null, boolean, number (of any kind), string, array, object.
int top_level_type(const Json& value) {
  if (value.is_null()) return 0;
  if (value.is_boolean()) return 1;
  if (value.is_number()) return 2;
  if (value.is_string()) return 3;
  if (value.is_array()) return 4;
  return 5;
}

// The text of one element of an array content.
std::optional<std::string> part_text(const Json& part) {
  if (part.is_string()) return part.get<std::string>();
  if (const Json* text = json_member(part, "text"); text && text->is_string()) return text->get<std::string>();
  if (const Json* value = json_at(part, {"text", "value"}); value && value->is_string())
    return value->get<std::string>();
  // A part without text, such as an image, yields none and is left out of the joined text.
  return std::nullopt;
}

}  // namespace

std::optional<std::string> chat_output_text(const Json& output) {
  const Json* content = json_at(output, {"choices", "0", "message", "content"});
  // The fallback applies when any step of the path is missing, for example with empty "choices". A
  // null content is found, so it does not fall back.
  if (!content) content = json_member(output, "text");
  if (!content) return std::nullopt;
  if (content->is_null()) return std::string();
  if (content->is_string()) return content->get<std::string>();
  if (!content->is_array()) return std::nullopt;
  std::string text;
  for (const Json& part : *content) {
    // Parts are joined without a separator: "Hel" and "lo" give "Hello". An array with no text
    // parts gives an empty text, not none.
    if (auto piece = part_text(part)) text += *piece;
  }
  return text;
}

Result<void, std::string> verify_candidate_output(std::string_view kind, const Json& request, const Json& baseline,
                                                  const Json& candidate) {
  // The kind is matched exactly, so "Chat" would get only the top-level type comparison.
  if (kind == "chat") return verify_chat(request, baseline, candidate);
  if (kind == "embedding") return verify_embedding(request, baseline, candidate);
  if (kind == "transcription") return verify_transcription(baseline, candidate);
  if (top_level_type(candidate) != top_level_type(baseline)) {
    return Failure("candidate output changed the top-level JSON type");
  }
  return {};
}

}  // namespace wexo::benchmark
