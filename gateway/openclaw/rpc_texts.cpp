#include "gateway/openclaw/rpc_texts.hpp"

#include "common/json/member.hpp"
#include "common/json/pointer.hpp"
#include "common/text/unicode.hpp"

namespace wexo::openclaw {
namespace {

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool usable_request_id(std::string_view id) {
  if (id.empty() || id.size() > 128 || !is_ascii_alnum(id.front())) return false;
  for (const char c : id) {
    if (!is_ascii_alnum(c) && c != '-' && c != '.' && c != ':' && c != '_') return false;
  }
  return true;
}

}  // namespace

std::string openclaw_ws_url(const OpenClawEndpoint& endpoint) {
  const bool bracketed = endpoint.host.find(':') != std::string::npos;
  std::string url = "ws://";
  if (bracketed) url.push_back('[');
  url += endpoint.host;
  if (bracketed) url.push_back(']');
  url += ':' + std::to_string(endpoint.port) + '/';
  return url;
}

std::string sanitize_rpc_error_message(std::string_view text) {
  std::string kept;
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < text.size() && count < kMaxRpcErrorMessageChars) {
    const std::size_t start = pos;
    const auto code_point = decode_utf8(text, pos);
    if (!code_point) {  // not UTF-8: a lone byte counts as one character of its own
      pos = start + 1;
      kept.push_back(text[start]);
      ++count;
      continue;
    }
    if (is_control(*code_point)) continue;
    kept.append(text.substr(start, pos - start));
    ++count;
  }
  return std::string(trim_whitespace(kept));
}

std::string openclaw_connect_error_message(const Json& frame, std::string_view message) {
  const Json* id = json::find_pointer(frame, "/error/details/requestId");
  if (id != nullptr && id->is_string()) {
    const std::string_view trimmed = trim_whitespace(id->get_ref<const std::string&>());
    if (usable_request_id(trimmed)) {
      return "OpenClaw connect failed: device pairing required. Run `openclaw devices approve " + std::string(trimmed) +
             "` on the OpenClaw host, then retry";
    }
  }
  return "OpenClaw connect failed: " + std::string(message);
}

Result<Json, std::string> tools_invoke_output(const Json& result) {
  const Json* ok = json::find_member(result, "ok");
  if (ok != nullptr && ok->is_boolean() && ok->get<bool>()) {
    const Json* output = json::find_member(result, "output");
    return output != nullptr ? *output : Json();
  }
  std::string message;
  const Json* raw = json::find_pointer(result, "/error/message");
  if (raw != nullptr && raw->is_string()) message = sanitize_rpc_error_message(raw->get_ref<const std::string&>());
  if (message.empty()) message = kToolInvocationRejected;
  return unexpected("OpenClaw tools.invoke failed: " + message);
}

}  // namespace wexo::openclaw
