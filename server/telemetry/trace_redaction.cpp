#include "server/telemetry/trace_redaction.hpp"

#include <array>
#include <bit>
#include <cstdint>

#include "common/json/writer.hpp"
#include "common/text/credential_markers.hpp"
#include "common/text/unicode.hpp"
#include "server/api/text_routines.hpp"

namespace wexo::server::telemetry {

namespace {

constexpr std::array<std::string_view, 11> kSensitiveKeyWords = {
    "authorization", "apikey",     "accesstoken", "refreshtoken", "token",    "secret",
    "password",      "credential", "cookie",      "session",      "sessionid"};

// For each ASCII character, the words (bit i: kSensitiveKeyWords[i]) that end with it.
constexpr auto kWordsEndingWith = [] {
  std::array<std::uint16_t, 128> words{};
  for (std::size_t i = 0; i < kSensitiveKeyWords.size(); ++i) {
    words[static_cast<unsigned char>(kSensitiveKeyWords[i].back())] |= static_cast<std::uint16_t>(1u << i);
  }
  return words;
}();

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when the ASCII letters and digits of key[0, end), lower-cased, end with `word`, compared
// from the back one character at a time: most words differ from a key within a character or two.
bool alnum_text_ends_with(std::string_view key, std::size_t end, std::string_view word) {
  std::size_t left = word.size();
  while (left > 0) {
    char c = 0;
    do {
      if (end == 0) return false;
      c = key[--end];
    } while (!is_ascii_alnum(c));
    if (ascii_lower(c) != word[--left]) return false;
  }
  return true;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Walks the characters of `text`; bytes that are not UTF-8 count as one character each.
template <typename F>
void for_each_char(std::string_view text, F on_char) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    auto decoded = decode_utf8(text, pos);
    char32_t c = 0xFFFD;
    if (decoded) {
      c = *decoded;
    } else {
      pos = start + 1;
    }
    if (!on_char(c, text.substr(start, pos - start))) return;
  }
}

}  // namespace

bool is_sensitive_key(std::string_view key) {
  // A key is sensitive when its ASCII letters and digits, lower-cased, end with one of the words:
  // only that text's end matters, so it is read from the end of the key without being built.
  std::size_t end = key.size();
  while (end > 0 && !is_ascii_alnum(key[end - 1])) --end;
  if (end == 0) return false;
  // Most keys end with a letter no word ends with, or differ from the words that do at once.
  const auto last = static_cast<unsigned char>(ascii_lower(key[end - 1]));
  for (unsigned words = kWordsEndingWith[last]; words != 0; words &= words - 1) {
    if (alnum_text_ends_with(key, end, kSensitiveKeyWords[static_cast<std::size_t>(std::countr_zero(words))])) {
      return true;
    }
  }
  return false;
}

Json redact_json_value(const Json& value, std::size_t depth) {
  if (depth >= kRedactionDepthLimit) return Json(std::string(kDeepValueText));
  if (value.is_string()) {
    return is_sensitive_text(value.get_ref<const std::string&>()) ? Json(std::string(kSensitiveValueText)) : value;
  }
  if (value.is_array()) {
    Json out = Json::array();
    auto& elements = out.get_ref<Json::array_t&>();
    elements.reserve(value.size());
    for (const Json& element : value) elements.push_back(redact_json_value(element, depth + 1));
    return out;
  }
  if (value.is_object()) {
    Json out = Json::object();
    auto& members = out.get_ref<Json::object_t&>();
    // The members come in the map's own order: each goes in at the end without a search.
    for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
      members.emplace_hint(members.end(), key,
                           is_sensitive_key(key) ? Json(std::string(kRedactedKeyText))
                                                 : redact_json_value(member, depth + 1));
    }
    return out;
  }
  return value;
}

bool redaction_changes(const Json& value, std::size_t depth) {
  if (depth >= kRedactionDepthLimit) return true;
  if (value.is_string()) return is_sensitive_text(value.get_ref<const std::string&>());
  if (value.is_array()) {
    for (const Json& element : value) {
      if (redaction_changes(element, depth + 1)) return true;
    }
    return false;
  }
  if (value.is_object()) {
    for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
      if (is_sensitive_key(key) || redaction_changes(member, depth + 1)) return true;
    }
  }
  return false;
}

std::string redact_trace_error(std::string_view error) {
  if (is_sensitive_text(error)) return std::string(kSensitiveErrorText);
  std::string out;
  std::size_t kept = 0;
  for_each_char(error, [&](char32_t c, std::string_view bytes) {
    if (is_control(c) && c != U'\t' && c != U'\n') return true;
    out.append(bytes);
    return ++kept < kTraceErrorCharLimit;
  });
  return out;
}

std::string redact_provider_error_text(std::string_view text) {
  if (kProviderErrorMarkers.found_in(text)) {
    return "Provider failed; sensitive details were redacted";
  }
  std::string out;
  api::push_sanitized_chars(text, 240, out);
  return out;
}

std::string stored_json_text(const Json& value) {
  if (!redaction_changes(value, 0)) return json::write_json(value);
  return json::write_json(redact_json_value(value, 0));
}

}  // namespace wexo::server::telemetry
