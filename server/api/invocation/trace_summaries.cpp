/*
 * Replaces image URLs in a chat body with a fixed text and a small record, so a trace can tell
 * which image was sent without holding it. Both public functions go through
 * for_each_summarized_image, which keeps the yes-or-no check in step with the rewrite.
 */
#include "server/api/invocation/trace_summaries.hpp"

#include <string>

#include "common/crypto/sha.hpp"
#include "common/encoding/base64.hpp"
#include "common/json/member.hpp"
#include "server/api/models/invocation_models.hpp"

namespace wexo::server::api {

namespace {

// The 32 digest bytes become 43 characters without padding.
std::string digest_text(ByteView bytes) { return base64_encode(crypto::sha256(bytes), Base64::standard_no_pad); }

Json image_trace_record(std::string_view url) {
  Json record = Json::object();
  const auto parts = parse_base64_data_url(url);
  if (!parts) {
    record["source"] = "reference";
    record["sha256"] = digest_text(as_bytes(url));
    return record;
  }
  // The payload "aGk=" gives 4 encoded and 2 decoded bytes, and the digest covers the decoded
  // ones. If decoding fails, `decodedBytes` is null and the digest covers the payload text.
  record["source"] = "data";
  record["mediaType"] = std::string(parts->media_type);
  record["encodedBytes"] = json::json_unsigned(parts->payload.size());
  auto decoded = base64_decode(parts->payload, Base64::standard);
  if (decoded) {
    record["decodedBytes"] = json::json_unsigned(decoded->size());
    record["sha256"] = digest_text(*decoded);
  } else {
    record["decodedBytes"] = nullptr;
    record["sha256"] = digest_text(as_bytes(parts->payload));
  }
  return record;
}

}  // namespace

namespace {

// Calls `f(image_url)` on the `image_url` object of each image part of the body's messages (the
// parts summarize_chat_input rewrites), until it returns false.
template <typename J, typename F>
void for_each_summarized_image(J& body, F f) {
  // `auto*` follows the constness of `J`, so one walk serves both the rewriting and the read-only
  // caller. Parts of an unexpected shape are skipped.
  auto* messages = json::find_member(body, "messages");
  if (messages == nullptr || !messages->is_array()) return;
  for (auto& message : *messages) {
    auto* content = json::find_member(message, "content");
    if (content == nullptr || !content->is_array()) continue;
    for (auto& part : *content) {
      const Json* type = json::find_member(part, "type");
      if (type == nullptr || !type->is_string() || type->get_ref<const std::string&>() != "image_url") continue;
      auto* image_url = json::find_member(part, "image_url");
      if (image_url == nullptr || !image_url->is_object()) continue;
      if (!f(*image_url)) return;
    }
  }
}

}  // namespace

Json summarize_chat_input(const Json& body) {
  Json copy = body;
  for_each_summarized_image(copy, [](Json& image_url) {
    const Json* url = json::find_member(image_url, "url");
    // Built before the overwrite below, because `url` points into the object being changed.
    Json record = image_trace_record(url != nullptr && url->is_string() ? url->get_ref<const std::string&>() : "");
    image_url["url"] = std::string(kImageContentOmitted);
    image_url["trace"] = std::move(record);
    return true;
  });
  return copy;
}

bool summarizing_changes_chat_input(const Json& body) {
  bool changes = false;
  for_each_summarized_image(body, [&](const Json&) {
    changes = true;
    // One matching part settles the answer, so the walk stops there and nothing is copied or
    // hashed.
    return false;
  });
  return changes;
}

}  // namespace wexo::server::api
