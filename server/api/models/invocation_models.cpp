/*
 * Helpers for the invocation routes: they bound realtime session lifetimes, find the image parts
 * of a chat body, and summarise that body for a trace. The walk yields pointers into the body, the
 * collector gathers them, and the summary takes that list to count images and add up their
 * estimated sizes. The body must therefore stay alive and unchanged until the summary is built.
 * Odd shapes count as nothing instead of failing.
 */
#include "server/api/models/invocation_models.hpp"

#include <algorithm>

#include "common/json/member.hpp"

namespace wexo::server::api {

namespace {

constexpr std::int64_t kDefaultRealtimeLifetimeSeconds = 300;
constexpr std::int64_t kMinRealtimeLifetimeSeconds = 60;
constexpr std::int64_t kMaxRealtimeLifetimeSeconds = 3600;

bool is_image_url_part(const Json& part) {
  const Json* type = json::find_member(part, "type");
  return type != nullptr && type->is_string() && type->get_ref<const std::string&>() == "image_url";
}

}  // namespace

std::int64_t realtime_session_lifetime_seconds(std::optional<std::int64_t> requested) {
  if (!requested) return kDefaultRealtimeLifetimeSeconds;
  return std::clamp(*requested, kMinRealtimeLifetimeSeconds, kMaxRealtimeLifetimeSeconds);
}

ImageUrlPartWalk::ImageUrlPartWalk(const Json& body) {
  const Json* messages = json::find_member(body, "messages");
  // For any other shape messages_ stays null and the walk ends at its first call.
  if (messages != nullptr && messages->is_array()) messages_ = messages;
}

// Resumes where the last call stopped: message_ and part_ hold the position between calls, and
// once the end is reached further calls keep returning null.
const Json* ImageUrlPartWalk::next_image_url_part() {
  if (messages_ == nullptr) return nullptr;
  while (message_ < messages_->size()) {
    const Json* content = json::find_member((*messages_)[message_], "content");
    if (content != nullptr && content->is_array()) {
      while (part_ < content->size()) {
        // Stepped past before the test, so the next call starts after the part returned here and
        // not on it again.
        const Json& part = (*content)[part_++];
        if (is_image_url_part(part)) return &part;
      }
    }
    ++message_;
    // Without this reset the next message would be entered at the old index and its first parts
    // missed.
    part_ = 0;
  }
  return nullptr;
}

std::vector<const Json*> collect_image_url_parts(const Json& body) {
  std::vector<const Json*> parts;
  ImageUrlPartWalk walk(body);
  while (const Json* part = walk.next_image_url_part()) parts.push_back(part);
  return parts;
}

std::optional<DataUrlParts> parse_base64_data_url(std::string_view url) {
  constexpr std::string_view kScheme = "data:";
  if (!url.starts_with(kScheme)) return std::nullopt;
  url.remove_prefix(kScheme.size());
  const auto comma = url.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view header = url.substr(0, comma);
  // Taken before the loop, which eats the header away. The payload is everything after the first
  // comma, later commas included.
  const DataUrlParts parts{header.substr(0, header.find(';')), url.substr(comma + 1)};
  while (true) {
    const auto semicolon = header.find(';');
    // Tested before the end check so the last segment counts too: "image/png;base64" fails on
    // "image/png", then matches on "base64". With no semicolon left, substr takes the whole rest.
    if (header.substr(0, semicolon) == "base64") return parts;
    if (semicolon == std::string_view::npos) return std::nullopt;
    header.remove_prefix(semicolon + 1);
  }
}

std::uint64_t image_part_media_bytes(const Json& part) {
  const Json* image_url = json::find_member(part, "image_url");
  const Json* url = image_url == nullptr ? nullptr : json::find_member(*image_url, "url");
  if (url == nullptr || !url->is_string()) return 0;
  const auto parts = parse_base64_data_url(url->get_ref<const std::string&>());
  if (!parts) return 0;
  const std::string_view payload = parts->payload;
  const std::uint64_t trailing = payload.ends_with("==") ? 2 : payload.ends_with('=') ? 1 : 0;
  // Divides first, so an incomplete last group adds nothing: 7 characters give 3 bytes. "QQ=="
  // gives 3, less 2 for the padding, so 1.
  const std::uint64_t decoded = payload.size() / 4 * 3;
  // The values are unsigned, so a payload of just "=" (0 decoded, 1 trailing) would wrap to a huge
  // number without this test.
  return decoded > trailing ? decoded - trailing : 0;
}

Json chat_trace_input_summary(const Json& body, const std::vector<const Json*>& image_parts) {
  const Json* model = json::find_member(body, "model");
  const Json* messages = json::find_member(body, "messages");
  std::uint64_t media_bytes = 0;
  // Count and bytes both come from the given list; the body is not walked again, so the list
  // should be the one collected from this body.
  for (const Json* part : image_parts) media_bytes += image_part_media_bytes(*part);
  Json summary = Json::object();  // members in key order
  json::append_member(summary, "imageCount", json::json_unsigned(image_parts.size()));
  json::append_member(summary, "mediaBytes", json::json_unsigned(media_bytes));
  json::append_member(summary, "messageCount",
                      json::json_unsigned(messages != nullptr && messages->is_array() ? messages->size() : 0));
  json::append_member(summary, "model", model != nullptr && model->is_string() ? *model : Json(nullptr));
  return summary;
}

}  // namespace wexo::server::api
