/*
 * Decides whether an embeddings body may go on to a provider, and condenses an accepted body into
 * counts for the trace. The input takes one of four forms: a text, an array of texts, an array of
 * tokens or an array of token arrays. The summary tells them apart with looser tests than the
 * validation, so it relies on the validation having passed.
 */
#include "server/api/invocation/embeddings_request.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>

#include "common/json/member.hpp"
#include "common/json/writer.hpp"
#include "common/text/unicode.hpp"
#include "server/api/invocation/invocation_admission.hpp"

namespace wexo::server::api {

namespace {

constexpr std::string_view kInputMessage = "input must be text, text arrays, token arrays, or arrays of token arrays";

// A token: an integer 0..2^63-1 the reader kept as an integer (no fraction, no exponent).
bool is_token(const Json& value) {
  // A negative number is not unsigned and 1.0 is a float, so both fail; 9223372036854775808 fails
  // the upper bound.
  return value.is_number_unsigned() &&
         value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

// True for an empty array, so callers that must refuse one test for it themselves.
bool all_of(const Json& array, bool (*test)(const Json&)) { return std::all_of(array.begin(), array.end(), test); }

bool is_string(const Json& value) { return value.is_string(); }

bool is_token_array(const Json& value) { return value.is_array() && !value.empty() && all_of(value, is_token); }

// An empty string passes, an empty array does not.
bool is_valid_input(const Json& input) {
  if (input.is_string()) return true;
  if (!input.is_array() || input.empty()) return false;
  // Each alternative must hold for the whole array: ["a", "b"] and [[1, 2], [3]] pass, while ["a",
  // 1] and [[1], []] do not.
  return all_of(input, is_string) || all_of(input, is_token) || all_of(input, is_token_array);
}

bool is_valid_model(const Json* model) {
  const std::string_view text =
      model != nullptr && model->is_string() ? trim_whitespace(model->get_ref<const std::string&>()) : "";
  // The limit counts bytes after trimming, not characters: 64 two-byte characters just fit into
  // 128.
  return !text.empty() && text.size() <= kMaxModelBytes && text.find('\0') == std::string_view::npos;
}

// Refuses 0, and also 256.0, which is held as a float.
bool is_positive_integer(const Json& value) { return value.is_number_unsigned() && value.get<std::uint64_t>() >= 1; }

}  // namespace

Result<void, ApiError> validate_embeddings_request(const Json& body) {
  if (!body.is_object()) return unexpected(ApiError::invalid("request body must be an object"));
  if (!is_valid_model(json::find_member(body, "model"))) return unexpected(ApiError::invalid("invalid model"));
  const Json* input = json::find_member(body, "input");
  if (input == nullptr) return unexpected(ApiError::invalid("input is required"));
  if (!is_valid_input(*input)) return unexpected(ApiError::invalid(std::string(kInputMessage)));
  if (const Json* format = json::find_member(body, "encoding_format");
      format != nullptr && !(format->is_string() && (*format == "float" || *format == "base64"))) {
    return unexpected(ApiError::invalid("encoding_format must be float or base64"));
  }
  if (const Json* dimensions = json::find_member(body, "dimensions");
      dimensions != nullptr && !is_positive_integer(*dimensions)) {
    return unexpected(ApiError::invalid("dimensions must be a positive integer"));
  }
  // Comes last because it writes the whole body out again. Exactly 524288 bytes still pass, and
  // whitespace between the members of the received text does not count.
  if (json::write_json(body).size() > kMaxEmbeddingsBodyBytes) {
    return unexpected(ApiError::invalid("request body is too large"));
  }
  return {};
}

// Keeps sizes and never the input itself. ["ab", "cde"] gives "text_batch" with inputCount 2 and
// textBytes 5; [7, 8, 9] gives "tokens" with inputCount 1 and suppliedTokens 3; [[1, 2], [3]]
// gives "token_batches" with inputCount 2 and suppliedTokens 3.
Json summarize_embeddings_request(const Json& body) {
  std::string_view form = "invalid";
  std::uint64_t input_count = 0;
  std::uint64_t supplied_tokens = 0;
  std::uint64_t text_bytes = 0;
  const Json* input = json::find_member(body, "input");
  if (input != nullptr && input->is_string()) {
    form = "text";
    input_count = 1;
    text_bytes = input->get_ref<const std::string&>().size();
  } else if (input != nullptr && input->is_array()) {
    // An empty array would also land here with a count of 0, but the validation refuses it
    // earlier.
    if (all_of(*input, is_string)) {
      form = "text_batch";
      input_count = input->size();
      for (const Json& text : *input) text_bytes += text.get_ref<const std::string&>().size();
    } else if (std::all_of(input->begin(), input->end(), [](const Json& v) { return v.is_number(); })) {
      form = "tokens";
      // A flat token array is one input, however many tokens it holds.
      input_count = 1;
      supplied_tokens = input->size();
    } else {
      form = "token_batches";
      input_count = input->size();
      for (const Json& batch : *input) {
        if (batch.is_array()) supplied_tokens += batch.size();
      }
    }
  }
  const Json* model = json::find_member(body, "model");
  const Json* format = json::find_member(body, "encoding_format");
  Json summary = Json::object();
  // An absent format is recorded as "float".
  summary["encodingFormat"] = format != nullptr && format->is_string() ? *format : Json("float");
  summary["inputCount"] = json::json_unsigned(input_count);
  summary["inputFormat"] = form;
  // Recorded as sent, including any surrounding spaces that the validation ignored.
  summary["model"] = model != nullptr && model->is_string() ? *model : Json(nullptr);
  summary["suppliedTokens"] = json::json_unsigned(supplied_tokens);
  summary["textBytes"] = json::json_unsigned(text_bytes);
  return summary;
}

}  // namespace wexo::server::api
