#include "gateway/telemetry/redaction.hpp"

#include "common/json/reader.hpp"
#include "common/text/credential_markers.hpp"
#include "common/text/unicode.hpp"
#include "common/text/utf8_length.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace wexo::telemetry {
namespace {

constexpr std::string_view kDeepArray = "<array omitted>";
constexpr std::string_view kDeepObject = "<object omitted>";
constexpr std::string_view kBinaryMember = "_wexoBinary";
constexpr std::string_view kMediaPrefix = "<media/binary omitted: ";
constexpr std::string_view kMediaSuffix = " chars>";
constexpr std::string_view kOmittedSuffix = " omitted>";
// The end of a cut string: U+2026, " <", the original length, " chars total>".
constexpr std::string_view kCutLead = "\xE2\x80\xA6 <";
constexpr std::string_view kCutTail = " chars total>";
// An object's member that says the object was cut short, when it holds true.
constexpr std::string_view kTruncationFlagMember = "truncated";

constexpr std::array<std::string_view, 11> kSensitiveEndings = {
    "authorization", "apikey",     "accesstoken", "refreshtoken", "token",    "secret",
    "password",      "credential", "cookie",      "session",      "sessionid"};
constexpr std::array<std::string_view, 5> kMediaWords = {"image", "audio", "media", "binary", "base64"};

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Each byte folded: an ASCII letter lowercased, a digit as it is, anything else 0 (dropped).
constexpr auto kFolded = [] {
  std::array<char, 256> folded{};
  for (int c = 0; c < 256; ++c) {
    if (ascii_alnum(static_cast<char>(c))) folded[c] = ascii_lower(static_cast<char>(c));
  }
  return folded;
}();

// Whether a folded name ends with one of kSensitiveEndings, looked up by its last letter
// ("accesstoken" and "refreshtoken" end with "token"; the static_assert below holds the two
// together).
constexpr bool has_sensitive_ending(std::string_view folded) {
  if (folded.empty()) return false;
  switch (folded.back()) {
    case 'n': return folded.ends_with("token") || folded.ends_with("session") || folded.ends_with("authorization");
    case 'y': return folded.ends_with("apikey");
    case 't': return folded.ends_with("secret");
    case 'd': return folded.ends_with("password") || folded.ends_with("sessionid");
    case 'l': return folded.ends_with("credential");
    case 'e': return folded.ends_with("cookie");
    default: return false;
  }
}

// Whether a folded name holds one of kMediaWords, found in one pass over it (each word is at
// least five letters long and starts with i, a, m or b).
constexpr bool has_media_word(std::string_view folded) {
  for (std::size_t i = 0; i + 5 <= folded.size(); ++i) {
    const std::string_view rest = folded.substr(i);
    switch (folded[i]) {
      case 'i':
        if (rest.starts_with("image")) return true;
        break;
      case 'a':
        if (rest.starts_with("audio")) return true;
        break;
      case 'm':
        if (rest.starts_with("media")) return true;
        break;
      case 'b':
        if (rest.starts_with("binary") || rest.starts_with("base64")) return true;
        break;
      default: break;
    }
  }
  return false;
}

// The two lookups above answer as the word lists do: each listed word is found, alone and inside
// a longer name, and near misses are not.
constexpr bool lookups_follow_lists() {
  for (const auto ending : kSensitiveEndings) {
    if (!has_sensitive_ending(ending)) return false;
  }
  for (const std::string_view longer : {"xauthorization", "xapikey", "xaccesstoken", "xrefreshtoken", "xsecret",
                                        "xpassword", "xcredential", "xcookie", "xsession", "xsessionid"}) {
    if (!has_sensitive_ending(longer)) return false;
  }
  for (const std::string_view miss : {"", "n", "tokens", "sessions", "author", "apikeys", "passwords", "secrets",
                                      "cookies", "credentials", "authorizations", "sessionids", "tokenx", "oken"}) {
    if (has_sensitive_ending(miss)) return false;
  }
  for (const auto word : kMediaWords) {
    if (!has_media_word(word)) return false;
  }
  for (const std::string_view longer : {"ximagex", "xaudiox", "xmediax", "xbinaryx", "xbase64x", "imagimage"}) {
    if (!has_media_word(longer)) return false;
  }
  for (const std::string_view miss :
       {"", "imag", "audi", "medi", "binar", "base6", "base46", "imagx", "data", "mxedia"}) {
    if (has_media_word(miss)) return false;
  }
  return true;
}
static_assert(lookups_follow_lists());

bool iequals(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower(text[i]) != lower[i]) return false;
  }
  return true;
}

// A name with only its ASCII letters and digits, letters lowercased: folded once for every check
// of it, in place when it is short (as member names are).
class FoldedName {
 public:
  explicit FoldedName(std::string_view name) {
    char* out = inline_.data();
    if (name.size() > inline_.size()) {
      long_.resize(name.size());
      out = long_.data();
    }
    std::size_t length = 0;
    for (const char c : name) {
      const char folded = kFolded[static_cast<unsigned char>(c)];
      out[length] = folded;
      length += folded != 0 ? 1 : 0;
    }
    text_ = std::string_view(out, length);
  }
  FoldedName(const FoldedName&) = delete;
  FoldedName& operator=(const FoldedName&) = delete;

  std::string_view text() const { return text_; }

 private:
  std::array<char, 64> inline_;
  std::string long_;
  std::string_view text_;
};

bool is_sensitive_name(const FoldedName& name) { return has_sensitive_ending(name.text()); }

// What a context name decides, worked out once per name (array elements share their array's).
struct Context {
  bool present = false;
  bool arguments = false;   // "args" / "arguments": JSON text is opened, depth 5 to 7 walked
  bool function = false;    // "function": depth 5 and 6 walked
  bool tool_calls = false;  // "tool_calls" / "toolcalls": depth 5 walked
  bool media = false;       // strings are media

  static Context of(std::optional<std::string_view> name) {
    if (!name) return Context{};
    return of(*name, FoldedName(*name));
  }

  // `folded` is `name` folded.
  static Context of(std::string_view name, const FoldedName& folded) {
    Context context;
    context.present = true;
    context.arguments = iequals(name, "args") || iequals(name, "arguments");
    context.function = iequals(name, "function");
    context.tool_calls = iequals(name, "tool_calls") || iequals(name, "toolcalls");
    const std::string_view text = folded.text();
    context.media = text == "data" || has_media_word(text);
    return context;
  }

  bool walks_deep(std::size_t depth) const {
    return (arguments && depth <= 7) || (function && depth <= 6) || (tool_calls && depth == 5);
  }
};

// `trimmed` is a text without white space at either end (trim_whitespace): the string is looked at
// trimmed by the credential, data URL and base64 tests alike, so it is trimmed once for all three.
bool trimmed_starts_with_data_url(std::string_view trimmed) {
  return trimmed.size() >= 5 && iequals(trimmed.substr(0, 5), "data:");
}

bool trimmed_looks_like_base64(std::string_view trimmed);

// JSON text of an array or object, as an "args"/"arguments" string may hold.
std::optional<Json> parse_arguments_text(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t\n\r");
  if (start == std::string_view::npos || (text[start] != '[' && text[start] != '{')) return std::nullopt;
  auto parsed = json::read_json(text);
  if (!parsed || !(parsed->is_array() || parsed->is_object())) return std::nullopt;
  return std::move(parsed).value();
}

std::string media_placeholder(std::size_t length) {
  return std::string(kMediaPrefix) + std::to_string(length) + std::string(kMediaSuffix);
}

// The first characters of a string longer than the limit, and the suffix naming its length.
std::string cut_string(std::string_view text, std::size_t length) {
  std::string suffix = std::string(kCutLead) + std::to_string(length) + std::string(kCutTail);
  const std::size_t suffix_chars = utf8_length(suffix);
  const std::size_t keep = MAX_REDACTED_STRING_CHARS > suffix_chars ? MAX_REDACTED_STRING_CHARS - suffix_chars : 0;
  std::string out(utf8_prefix(text, keep));
  out += suffix;
  return out;
}

// The kept text of a string that cut_string produced, or none.
std::optional<std::string_view> kept_text_of_cut_string(std::string_view text, std::size_t length) {
  if (length != MAX_REDACTED_STRING_CHARS || !text.ends_with(kCutTail)) return std::nullopt;
  const std::size_t lead = text.rfind(kCutLead);
  if (lead == std::string_view::npos) return std::nullopt;
  const std::size_t digits_at = lead + kCutLead.size();
  const std::string_view digits = text.substr(digits_at, text.size() - kCutTail.size() - digits_at);
  std::uint64_t original = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), original);
  if (error != std::errc() || end != digits.data() + digits.size() || original <= MAX_REDACTED_STRING_CHARS ||
      std::to_string(original) != digits) {
    return std::nullopt;
  }
  return text.substr(0, lead);
}

class Redactor {
 public:
  // `signs`, when given, is set when the result shows truncation in a way `changed` does not
  // tell (see redact_trace_io_root_noting_truncation).
  Redactor(bool again, bool& changed, bool* signs = nullptr) : again_(again), changed_(changed), signs_(signs) {}

  Json walk(const Json& value, std::size_t depth, const Context& context) {
    if ((value.is_array() || value.is_object()) && depth > MAX_REDACTION_DEPTH && !context.walks_deep(depth)) {
      return flag(value.is_array() ? kDeepArray : kDeepObject);
    }
    switch (value.type()) {
      case Json::value_t::string: return walk_string(value.get_ref<const std::string&>(), depth, context);
      case Json::value_t::array: return walk_array(value.get_ref<const Json::array_t&>(), depth, context);
      case Json::value_t::object: return walk_object(value.get_ref<const Json::object_t&>(), depth);
      default: return value;
    }
  }

 private:
  Json flag(std::string_view placeholder) {
    changed_ = true;
    return Json(placeholder);
  }

  Json walk_string(const std::string& text, std::size_t depth, const Context& context) {
    if (context.arguments) {
      if (auto parsed = parse_arguments_text(text)) return walk(*parsed, depth, context);
    }
    if (is_redaction_placeholder(text)) {
      changed_ = true;
      return Json(text);
    }
    const std::size_t length = utf8_length(text);
    const std::string_view trimmed = trim_whitespace(text);
    std::string_view searched = trimmed;
    if (again_) {
      if (auto kept = kept_text_of_cut_string(text, length)) searched = trim_whitespace(*kept);
    }
    if (kTelemetryValueMarkers.found_in(searched)) return flag(SENSITIVE_VALUE_PLACEHOLDER);
    if (context.media || trimmed_starts_with_data_url(trimmed) || trimmed_looks_like_base64(trimmed)) {
      changed_ = true;
      return Json(media_placeholder(length));
    }
    if (length >= MAX_REDACTED_STRING_CHARS) changed_ = true;
    if (length > MAX_REDACTED_STRING_CHARS) return Json(cut_string(text, length));
    // Kept as it is: of the signs of truncation, only the cut mark can be in it unannounced.
    if (signs_ != nullptr && !*signs_ && text.find(kCutTail) != std::string::npos) *signs_ = true;
    return Json(text);
  }

  Json walk_array(const Json::array_t& elements, std::size_t depth, const Context& context) {
    if (elements.size() >= MAX_REDACTED_ELEMENTS) changed_ = true;
    Json::array_t out;
    const std::size_t kept = std::min(elements.size(), MAX_REDACTED_ELEMENTS);
    out.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) out.push_back(walk(elements[i], depth + 1, context));
    return Json(std::move(out));
  }

  Json walk_object(const Json::object_t& members, std::size_t depth) {
    const auto binary = members.find(kBinaryMember);
    if (binary != members.end() && !binary->second.is_null()) return flag(BINARY_OBJECT_PLACEHOLDER);
    auto marker = members.end();
    if (again_) {
      marker = members.find(MORE_FIELDS_KEY);
      if (marker != members.end() &&
          !(marker->second.is_string() && marker->second.get_ref<const std::string&>() == MORE_FIELDS_PLACEHOLDER)) {
        marker = members.end();
      }
    }
    const std::size_t count = members.size() - (marker != members.end() ? 1 : 0);
    if (count >= MAX_REDACTED_MEMBERS) changed_ = true;
    Json::object_t out;
    std::size_t visited = 0;
    for (auto it = members.begin(); it != members.end(); ++it) {
      if (it == marker) continue;
      if (visited == MAX_REDACTED_MEMBERS) {
        out.insert_or_assign(std::string(MORE_FIELDS_KEY), Json(MORE_FIELDS_PLACEHOLDER));
        break;
      }
      ++visited;
      const auto& [name, member] = *it;
      const FoldedName folded(name);
      if (is_sensitive_name(folded)) {
        changed_ = true;
        out.insert_or_assign(out.end(), name, Json(REDACTED_PLACEHOLDER));
      } else {
        const auto placed = out.insert_or_assign(out.end(), name, walk(member, depth + 1, Context::of(name, folded)));
        if (signs_ != nullptr && name == kTruncationFlagMember && placed->second.is_boolean() &&
            placed->second.get<bool>()) {
          *signs_ = true;
        }
      }
    }
    if (marker != members.end()) {
      changed_ = true;
      out.insert_or_assign(std::string(MORE_FIELDS_KEY), Json(MORE_FIELDS_PLACEHOLDER));
    }
    return Json(std::move(out));
  }

  bool again_;
  bool& changed_;
  bool* signs_;
};

// Whether Redactor(again = true) gives a value back equal to itself, found without building the
// copy: each step below is the Redactor's, stopping at the first thing it would replace, cut or
// drop. What the Redactor keeps as it is (a placeholder string, a container of exactly the bound)
// is kept here too. With `signs`, the walk also sets it when a value it keeps shows truncation as
// json_value_shows_truncation finds it (set, never cleared; its answer only for a value kept whole).
class AgainKeeps {
 public:
  explicit AgainKeeps(bool* signs = nullptr) : signs_(signs) {}

  bool walk(const Json& value, std::size_t depth, const Context& context) const {
    if ((value.is_array() || value.is_object()) && depth > MAX_REDACTION_DEPTH && !context.walks_deep(depth)) {
      return false;
    }
    switch (value.type()) {
      case Json::value_t::string: return keeps_string(value.get_ref<const std::string&>(), context);
      case Json::value_t::array: {
        const auto& elements = value.get_ref<const Json::array_t&>();
        if (elements.size() > MAX_REDACTED_ELEMENTS) return false;
        if (elements.size() == MAX_REDACTED_ELEMENTS) sign();
        for (const Json& element : elements) {
          if (!walk(element, depth + 1, context)) return false;
        }
        return true;
      }
      case Json::value_t::object: return keeps_object(value.get_ref<const Json::object_t&>(), depth);
      default: return true;
    }
  }

 private:
  void sign() const {
    if (signs_ != nullptr) *signs_ = true;
  }

  bool keeps_string(const std::string& text, const Context& context) const {
    // JSON text there is opened up: a container (or its placeholder) in place of the string.
    if (context.arguments && parse_arguments_text(text)) return false;
    if (is_redaction_placeholder(text)) {
      sign();
      return true;
    }
    const std::size_t length = utf8_length(text);
    const std::string_view trimmed = trim_whitespace(text);
    std::string_view searched = trimmed;
    if (auto kept = kept_text_of_cut_string(text, length)) searched = trim_whitespace(*kept);
    if (kTelemetryValueMarkers.found_in(searched)) return false;
    if (context.media || trimmed_starts_with_data_url(trimmed) || trimmed_looks_like_base64(trimmed)) return false;
    if (length > MAX_REDACTED_STRING_CHARS) return false;
    if (signs_ != nullptr && !*signs_ &&
        (length == MAX_REDACTED_STRING_CHARS || text.find(kCutTail) != std::string::npos))
      *signs_ = true;
    return true;
  }

  bool keeps_object(const Json::object_t& members, std::size_t depth) const {
    const auto binary = members.find(kBinaryMember);
    if (binary != members.end() && !binary->second.is_null()) return false;
    auto marker = members.find(MORE_FIELDS_KEY);
    if (marker != members.end() &&
        !(marker->second.is_string() && marker->second.get_ref<const std::string&>() == MORE_FIELDS_PLACEHOLDER)) {
      marker = members.end();
    }
    // More members than the bound: some are dropped.
    if (members.size() - (marker != members.end() ? 1 : 0) > MAX_REDACTED_MEMBERS) return false;
    // The marker holds a placeholder, as a sensitive member kept does.
    if (members.size() >= MAX_REDACTED_MEMBERS || marker != members.end()) sign();
    for (auto it = members.begin(); it != members.end(); ++it) {
      if (it == marker) continue;
      const auto& [name, member] = *it;
      const FoldedName folded(name);
      if (is_sensitive_name(folded)) {
        if (!(member.is_string() && member.get_ref<const std::string&>() == REDACTED_PLACEHOLDER)) return false;
        sign();
      } else if (!walk(member, depth + 1, Context::of(name, folded))) {
        return false;
      } else if (name == kTruncationFlagMember && member.is_boolean() && member.get<bool>()) {
        sign();
      }
    }
    return true;
  }

  bool* signs_;
};

}  // namespace

Json redact_trace_io_value(const Json& value, std::size_t depth, std::optional<std::string_view> context,
                           bool& changed) {
  return Redactor(false, changed).walk(value, depth, Context::of(context));
}

Json redact_trace_io_root_noting_truncation(const Json& value, bool& changed, bool& shows_truncation) {
  // Every other sign of truncation in the result is something this walk replaced, cut or kept
  // at the bound, and each of those sets `changed`: a placeholder (made here or found), a string
  // of the limit's length or more, a container of 128 elements or members or more (the result's
  // are never larger than the value's).
  return Redactor(false, changed, &shows_truncation).walk(value, 0, Context{});
}

Json redact_trace_io_value_again(const Json& redacted, bool& changed) {
  return Redactor(true, changed).walk(redacted, 0, Context{});
}

bool redaction_again_keeps(const Json& redacted, bool* shows_truncation) {
  return AgainKeeps(shows_truncation).walk(redacted, 0, Context{});
}

bool is_redaction_placeholder(std::string_view text) {
  if (text == REDACTED_PLACEHOLDER || text == MORE_FIELDS_PLACEHOLDER || text == SENSITIVE_VALUE_PLACEHOLDER ||
      text == BINARY_OBJECT_PLACEHOLDER) {
    return true;
  }
  if (text.size() >= 9 && text.starts_with('<') && text.ends_with(kOmittedSuffix)) return true;
  return text.size() >= 23 && text.starts_with(kMediaPrefix) && text.ends_with(kMediaSuffix);
}

bool looks_like_base64(std::string_view text) { return trimmed_looks_like_base64(trim_whitespace(text)); }

namespace {

bool trimmed_looks_like_base64(std::string_view trimmed) {
  if (trimmed.size() < MIN_BASE64_CHARS || trimmed.size() % 4 != 0) return false;
  static constexpr auto alphabet = [] {
    std::array<bool, 256> in{};
    for (int c = 0; c < 256; ++c) in[c] = ascii_alnum(static_cast<char>(c)) || c == '+' || c == '/' || c == '=';
    return in;
  }();
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen at a time. As signed bytes, 0x80 and above are negative and fall outside every range.
  const auto within = [](__m128i v, char low, char high) {
    return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(low - 1))),
                         _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(high + 1))));
  };
  for (; i + 16 <= trimmed.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(trimmed.data() + i));
    const __m128i letters = _mm_or_si128(within(v, 'A', 'Z'), within(v, 'a', 'z'));
    const __m128i signs =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('+')), _mm_cmpeq_epi8(v, _mm_set1_epi8('/'))),
                     _mm_cmpeq_epi8(v, _mm_set1_epi8('=')));
    const __m128i in = _mm_or_si128(_mm_or_si128(letters, within(v, '0', '9')), signs);
    if (_mm_movemask_epi8(in) != 0xffff) return false;
  }
#endif
  return std::all_of(trimmed.begin() + static_cast<std::ptrdiff_t>(i), trimmed.end(),
                     [](char c) { return alphabet[static_cast<unsigned char>(c)]; });
}

}  // namespace

}  // namespace wexo::telemetry
