/*
 * Reads JSON text byte by byte from a single position that the methods advance. parse_value builds
 * a Json tree, or only checks the text when given no target, while ignore_value and the skip
 * helpers walk past a value without storing it. Containers are read in a fixed order: enter,
 * consume the bracket, next_element or next_key with object_colon per member, then leave and
 * end_seq or end_map. A method that fails records the failure through the shared failure_ and
 * returns false; while the calls unwind, parse_value adds the path segments.
 */
#include "common/json/detail/text_cursor.hpp"

#include "common/json/detail/word_scan.hpp"
#include "common/json/messages.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

namespace wexo::json::detail {
namespace {

constexpr auto kSyntax = JsonErrorKind::syntax;
constexpr auto kEof = JsonErrorKind::eof;

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// 0 plain ASCII, 1 quote, 2 backslash, 3 control character, 4 start of a multi-byte sequence.
constexpr std::array<std::uint8_t, 256> make_string_classes() {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 3;
  for (int c = 0x80; c < 0x100; ++c) table[c] = 4;
  table['"'] = 1;
  table['\\'] = 2;
  return table;
}
constexpr std::array<std::uint8_t, 256> kStringClass = make_string_classes();

// Length of the well-formed UTF-8 sequence at p (first byte >= 0x80), or 0.
std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = p[0];
  auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return p + i < end && p[i] >= lo && p[i] <= hi;
  };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  // The narrowed second byte keeps out overlong forms after E0 and F0, surrogates after ED and
  // values above U+10FFFF after F4. C0, C1 and F5 upwards match no case and give 0.
  if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

// Appends cp as UTF-8. Callers pass no surrogate and nothing above U+10FFFF, which is not checked
// here. U+20AC takes the three-byte branch: E2, 82, AC.
void push_code_point(std::uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// For a number token that does not fit a double: true when it is too large (rather than too small).
bool magnitude_overflows(std::string_view token) {
  std::size_t i = 0;
  if (i < token.size() && token[i] == '-') ++i;
  long long magnitude = 0;
  bool found = false;
  long long int_digits = 0;
  for (; i < token.size() && is_digit(token[i]); ++i) {
    if (!found && token[i] != '0') {
      found = true;
      int_digits = 0;
    }
    if (found) ++int_digits;
  }
  if (found) {
    magnitude = int_digits - 1;
  }
  if (i < token.size() && token[i] == '.') {
    ++i;
    long long position = 0;
    for (; i < token.size() && is_digit(token[i]); ++i) {
      ++position;
      if (!found && token[i] != '0') {
        found = true;
        magnitude = -position;
      }
    }
  }
  long long exponent = 0;
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
    for (; i < token.size() && is_digit(token[i]); ++i) {
      // Further digits are dropped once the exponent reaches 1000000000, so a long run of digits
      // cannot overflow it.
      if (exponent < 1000000000) exponent = exponent * 10 + (token[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return found && magnitude + exponent > 0;
}

}  // namespace

std::string describe_number(const Number& n) {
  switch (n.kind) {
    case Number::Kind::u64: return fmt::format("integer `{}`", n.u);
    case Number::Kind::i64: return fmt::format("integer `{}`", n.i);
    case Number::Kind::f64: break;
  }
  return describe_found_float(n.f);
}

// Moves past blanks but leaves the byte it returns unread. The cast keeps bytes from 0x80 up
// positive, so only the end of the text gives -1.
int TextCursor::peek_ws() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
    ++pos_;
  }
  return -1;
}

// Consumes a byte, or returns 0 at the end without moving; 0 fails the digit tests that follow.
int TextCursor::next_or_nul() {
  if (pos_ >= text_.size()) return 0;
  return static_cast<unsigned char>(text_[pos_++]);
}

bool TextCursor::fail_here(JsonErrorKind kind, std::string message) {
  return failure_->set(kind, std::move(message), pos_);
}

// For a byte that was looked at but not consumed: the offset counts it as read, limited to the
// text's size. fail_here is for bytes already consumed.
bool TextCursor::fail_peek(JsonErrorKind kind, std::string message) {
  return failure_->set(kind, std::move(message), std::min(text_.size(), pos_ + 1));
}

// A limit of 3 allows two open containers; the third brings the count to 0. The count is put back
// on failure, so a leave() is due only after success.
bool TextCursor::enter() {
  if (--remaining_depth_ == 0) {
    ++remaining_depth_;
    return fail_peek(kSyntax, "recursion limit exceeded");
  }
  return true;
}

bool TextCursor::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ >= text_.size()) return fail_here(kEof, "EOF while parsing a value");
    // The byte is consumed before the comparison, so the failure's position includes the wrong
    // letter.
    if (text_[pos_++] != expected) return fail_here(kSyntax, "expected ident");
  }
  return true;
}

bool TextCursor::parse_literal(int first) {
  eat();
  return parse_ident(first == 'n' ? "ull" : first == 't' ? "rue" : "alse");
}

bool TextCursor::decode_hex_escape(std::uint16_t& out) {
  // With fewer than four bytes left the position moves to the end, so the failure is reported
  // there.
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return fail_here(kEof, "EOF while parsing a string");
  }
  int value = 0;
  bool valid = true;
  for (int i = 0; i < 4; ++i) {
    const int h = hex_value(text_[pos_ + i]);
    if (h < 0) valid = false;
    value = value * 16 + (h < 0 ? 0 : h);
  }
  // All four bytes are consumed before validity is judged, so the position of an invalid escape is
  // after its fourth character.
  pos_ += 4;
  if (!valid) return fail_here(kSyntax, "invalid escape");
  out = static_cast<std::uint16_t>(value);
  return true;
}

bool TextCursor::parse_unicode_escape(std::string& out) {
  std::uint16_t n = 0;
  if (!decode_hex_escape(n)) return false;
  if (n >= 0xDC00 && n <= 0xDFFF) return fail_here(kSyntax, "lone leading surrogate in hex escape");
  if (n < 0xD800 || n > 0xDBFF) {
    push_code_point(n, out);
    return true;
  }
  for (char expected : {'\\', 'u'}) {
    if (pos_ >= text_.size()) return fail_here(kEof, "EOF while parsing a string");
    const bool matches = text_[pos_] == expected;
    ++pos_;
    if (!matches) return fail_here(kSyntax, "unexpected end of hex escape");
  }
  std::uint16_t n2 = 0;
  if (!decode_hex_escape(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_here(kSyntax, "lone leading surrogate in hex escape");
  push_code_point(((static_cast<std::uint32_t>(n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000, out);
  return true;
}

bool TextCursor::parse_escape(std::string& out) {
  if (pos_ >= text_.size()) return fail_here(kEof, "EOF while parsing a string");
  const char c = text_[pos_++];
  switch (c) {
    case '"': out += '"'; return true;
    case '\\': out += '\\'; return true;
    case '/': out += '/'; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'u': return parse_unicode_escape(out);
    default: return fail_here(kSyntax, "invalid escape");
  }
}

// Starts after the opening quote and ends after the closing one. Text is appended to `out` in runs
// between escapes, so a reused buffer must be cleared first, and after a failure it may hold part
// of the string.
bool TextCursor::parse_string(std::string& out) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(text_.data());
  const auto* const end = begin + text_.size();
  const auto* p = begin + pos_;
  const auto* run = p;
  // Ill-formed UTF-8 is remembered and reported only at the closing quote, so an unfinished
  // string, a bad escape or a control character later on is reported instead.
  bool bad_utf8 = false;
  for (;;) {
    p = reinterpret_cast<const unsigned char*>(
        skip_plain<true>(reinterpret_cast<const char*>(p), reinterpret_cast<const char*>(end)));
    while (p < end && kStringClass[*p] == 0) ++p;
    if (p == end) {
      pos_ = text_.size();
      return fail_here(kEof, "EOF while parsing a string");
    }
    switch (kStringClass[*p]) {
      case 1:  // closing quote
        out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        pos_ = static_cast<std::size_t>(p - begin) + 1;
        if (bad_utf8) return fail_here(kSyntax, "invalid unicode code point");
        return true;
      case 2:  // escape
        out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        // parse_escape works on pos_, so the local pointer is written back before the call and
        // reloaded after, and a new run starts behind the escape.
        pos_ = static_cast<std::size_t>(p - begin) + 1;
        if (!parse_escape(out)) return false;
        p = begin + pos_;
        run = p;
        break;
      case 3:
        pos_ = static_cast<std::size_t>(p - begin) + 1;
        return fail_here(kSyntax, "control character (\\u0000-\\u001F) found while parsing a string");
      default: {
        const std::size_t n = utf8_sequence(p, end);
        if (n == 0) {
          bad_utf8 = true;
          ++p;
        } else {
          p += n;
        }
      }
    }
  }
}

// Finds the end of a string, from after the opening quote to after the closing one, but stores
// nothing.
bool TextCursor::skip_string() {
  for (;;) {
    while (pos_ < text_.size() && kStringClass[static_cast<unsigned char>(text_[pos_])] != 1 &&
           kStringClass[static_cast<unsigned char>(text_[pos_])] != 2 &&
           kStringClass[static_cast<unsigned char>(text_[pos_])] != 3) {
      ++pos_;
    }
    if (pos_ >= text_.size()) return fail_here(kEof, "EOF while parsing a string");
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c != '\\') return fail_here(kSyntax, "control character (\\u0000-\\u001F) found while parsing a string");
    ++pos_;
    if (pos_ >= text_.size()) return fail_here(kEof, "EOF while parsing a string");
    const char e = text_[pos_++];
    switch (e) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't': break;
      case 'u': {
        std::uint16_t ignored = 0;
        if (!decode_hex_escape(ignored)) return false;
        break;
      }
      default: return fail_here(kSyntax, "invalid escape");
    }
  }
}

// Reads one number and picks its kind: u64 without a sign, i64 for negatives, f64 for a fraction,
// an exponent or an integer out of range. Integers are built digit by digit; floats are read again
// from the token as a whole.
bool TextCursor::parse_number(Number& out) {
  const std::size_t start = pos_;
  const bool negative = peek() == '-';
  if (negative) eat();
  std::uint64_t significand = 0;
  bool overflow = false;
  const int first = next_or_nul();
  if (first == '0') {
    if (is_digit(peek_or_nul())) return fail_peek(kSyntax, "invalid number");
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    while (is_digit(peek_or_nul())) {
      const auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
      // Tests before multiplying. kMax / 10 is 1844674407370955161 and the remainder 5, so
      // 18446744073709551615 still fits while a final 6 sets `overflow`. The remaining digits are
      // then only consumed, and the token is read as a float.
      if (!overflow && (significand > kMax / 10 || (significand == kMax / 10 && digit > kMax % 10))) {
        overflow = true;
      }
      if (!overflow) significand = significand * 10 + digit;
      eat();
    }
  } else {
    return fail_here(kSyntax, "invalid number");
  }
  bool is_float = overflow;
  if (peek_or_nul() == '.') {
    eat();
    bool any = false;
    while (is_digit(peek_or_nul())) {
      eat();
      any = true;
    }
    if (!any) {
      if (peek() >= 0) return fail_peek(kSyntax, "invalid number");
      return fail_peek(kEof, "EOF while parsing a value");
    }
    is_float = true;
  }
  if (peek_or_nul() == 'e' || peek_or_nul() == 'E') {
    eat();
    if (peek_or_nul() == '+' || peek_or_nul() == '-') eat();
    if (pos_ >= text_.size()) return fail_here(kEof, "EOF while parsing a value");
    if (!is_digit(text_[pos_++])) return fail_here(kSyntax, "invalid number");
    while (is_digit(peek_or_nul())) eat();
    is_float = true;
  }
  if (!is_float) {
    if (!negative) {
      out.kind = Number::Kind::u64;
      out.u = significand;
    } else if (significand == 0) {
      // An integer cannot hold the sign of -0, so it becomes a float.
      out.kind = Number::Kind::f64;
      out.f = -0.0;
    } else if (significand <= (std::uint64_t{1} << 63)) {
      out.kind = Number::Kind::i64;
      // The subtraction wraps: for 5 it gives 2^64 - 5, which converts to -5. The limit 2^63 is
      // included, as the smallest int64_t has that magnitude.
      out.i = static_cast<std::int64_t>(0 - significand);
    } else {
      out.kind = Number::Kind::f64;
      out.f = -static_cast<double>(significand);
    }
    return true;
  }
  const char* token_begin = text_.data() + start;
  const char* token_end = text_.data() + pos_;
  double value = 0;
  const auto result = std::from_chars(token_begin, token_end, value);
  // from_chars gives the same code for too large and too small and leaves `value` alone. 1e400
  // fails, 1e-400 becomes zero with the token's sign.
  if (result.ec == std::errc::result_out_of_range) {
    if (magnitude_overflows(std::string_view(token_begin, pos_ - start))) {
      return fail_here(kSyntax, "number out of range");
    }
    value = negative ? -0.0 : 0.0;
  } else if (result.ec != std::errc() || !std::isfinite(value)) {
    return fail_here(kSyntax, "number out of range");
  }
  out.kind = Number::Kind::f64;
  out.f = value;
  return true;
}

// Walks the number's grammar only; no value is computed, so there is no range check.
bool TextCursor::ignore_number() {
  if (peek() == '-') eat();
  const int first = next_or_nul();
  if (first == '0') {
    if (is_digit(peek_or_nul())) return fail_peek(kSyntax, "invalid number");
  } else if (first >= '1' && first <= '9') {
    while (is_digit(peek_or_nul())) eat();
  } else {
    return fail_here(kSyntax, "invalid number");
  }
  if (peek_or_nul() == '.') {
    eat();
    bool any = false;
    while (is_digit(peek_or_nul())) {
      eat();
      any = true;
    }
    if (!any) return fail_peek(kSyntax, "invalid number");
  }
  if (peek_or_nul() == 'e' || peek_or_nul() == 'E') {
    eat();
    if (peek_or_nul() == '+' || peek_or_nul() == '-') eat();
    if (!is_digit(next_or_nul())) return fail_here(kSyntax, "invalid number");
    while (is_digit(peek_or_nul())) eat();
  }
  return true;
}

// Recursive, with enter() bounding the depth. On failure `out` may hold a partly built tree.
bool TextCursor::parse_value(Json* out) {
  const int c = peek_ws();
  switch (c) {
    case -1: return fail_peek(kEof, "EOF while parsing a value");
    case 'n':
    case 't':
    case 'f':
      if (!parse_literal(c)) return false;
      if (out) *out = c == 'n' ? Json(nullptr) : Json(c == 't');
      return true;
    case '"': {
      eat();
      // Read into a reused buffer, then allocate the value's text once at its final size. A long
      // text that fills the buffer about exactly is handed over instead of copied (the buffer
      // starts again empty).
      scratch_.clear();
      if (!parse_string(scratch_)) return false;
      if (out) {
        // A text of 8000 bytes may have up to 1000 spare bytes of capacity and still be moved,
        // provided 8000 reaches kHandOverBytes. With more spare room the copy avoids keeping the
        // excess.
        if (scratch_.size() >= kHandOverBytes && scratch_.capacity() - scratch_.size() <= scratch_.size() / 8) {
          *out = std::move(scratch_);
          scratch_ = std::string();
        } else {
          *out = scratch_;
        }
      }
      return true;
    }
    case '[': {
      if (!enter()) return false;
      eat();
      Json::array_t* array = nullptr;
      if (out) {
        *out = Json::array();
        array = &out->get_ref<Json::array_t&>();
      }
      bool first = true;
      for (std::size_t index = 0;; ++index) {
        bool more = false;
        if (!next_element(first, more)) return false;
        if (!more) break;
        // emplace_back may move the elements, but the slot is used only until this element is
        // parsed, before the next one is added.
        Json* slot = array ? &array->emplace_back() : nullptr;
        if (!parse_value(slot)) {
          // Added after the inner call has failed, so inner segments come before outer ones.
          failure_->add_index(index);
          return false;
        }
      }
      leave();
      return end_seq();
    }
    case '{': {
      if (!enter()) return false;
      eat();
      Json::object_t* object = nullptr;
      if (out) {
        *out = Json::object();
        object = &out->get_ref<Json::object_t&>();
      }
      bool first = true;
      std::string key;
      for (;;) {
        bool more = false;
        if (!next_key(first, more, key)) {
          failure_->add_unknown();
          return false;
        }
        if (!more) break;
        if (!object_colon()) return false;
        Json* slot = nullptr;
        if (object) {
          // Keys often come in order: try the end first.
          const std::size_t before = object->size();
          // try_emplace leaves an existing member alone; the unchanged size tells that the key was
          // a repeat.
          auto it = object->try_emplace(object->end(), key);
          slot = &it->second;
          if (object->size() == before) *slot = nullptr;  // a repeated key keeps its last value
        }
        if (!parse_value(slot)) {
          failure_->add_key(key);
          return false;
        }
      }
      leave();
      return end_map();
    }
    default: break;
  }
  if (c == '-' || is_digit(c)) {
    Number n;
    if (!parse_number(n)) return false;
    if (out) {
      switch (n.kind) {
        case Number::Kind::u64: *out = n.u; break;
        case Number::Kind::i64: *out = n.i; break;
        case Number::Kind::f64: *out = n.f; break;
      }
    }
    return true;
  }
  return fail_peek(kSyntax, "expected value");
}

// Checks and skips a value without recursion: open containers are kept on `stack`, the innermost
// in `enclosing`, so enter() is not involved. For [1,{"a":2}], `[` is pushed when `{` opens; after
// 2 the inner loop closes `}`, pops `[`, closes `]` and finds the stack empty.
bool TextCursor::ignore_value() {
  std::vector<char> stack;
  char enclosing = 0;
  for (;;) {
    const int c = peek_ws();
    char frame = 0;
    switch (c) {
      case -1: return fail_peek(kEof, "EOF while parsing a value");
      case 'n':
      case 't':
      case 'f':
        if (!parse_literal(c)) return false;
        break;
      case '"':
        eat();
        if (!skip_string()) return false;
        break;
      case '[':
      case '{':
        if (enclosing != 0) stack.push_back(enclosing);
        enclosing = 0;
        eat();
        frame = static_cast<char>(c);
        break;
      default:
        if (c == '-' || is_digit(c)) {
          if (!ignore_number()) return false;
          break;
        }
        return fail_peek(kSyntax, "expected value");
    }
    // `accept_comma` is true after a finished value and false just after an opening bracket, where
    // either the first member or the closing bracket must follow.
    bool accept_comma = false;
    if (frame == 0) {
      if (enclosing != 0) {
        frame = enclosing;
      } else if (!stack.empty()) {
        frame = stack.back();
        stack.pop_back();
      } else {
        return true;
      }
      accept_comma = true;
    }
    // Closes as many containers as end here: in ]]} each bracket pops the next frame, until a
    // comma follows or the outermost one is closed.
    for (;;) {
      const int d = peek_ws();
      if (d == ',' && accept_comma) {
        eat();
        break;
      }
      const bool closes = (d == ']' && frame == '[') || (d == '}' && frame == '{');
      if (!closes) {
        if (d < 0) {
          return fail_peek(kEof, frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
        }
        if (accept_comma) {
          return fail_peek(kSyntax, frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
        }
        break;
      }
      eat();
      if (stack.empty()) return true;
      frame = stack.back();
      stack.pop_back();
      accept_comma = true;
    }
    // In an object, a key and colon must come before the next value, both for the first member and
    // after a comma.
    if (frame == '{') {
      int d = peek_ws();
      if (d != '"') {
        if (d < 0) return fail_peek(kEof, "EOF while parsing an object");
        return fail_peek(kSyntax, "key must be a string");
      }
      eat();
      if (!skip_string()) return false;
      d = peek_ws();
      if (d != ':') {
        if (d < 0) return fail_peek(kEof, "EOF while parsing an object");
        return fail_peek(kSyntax, "expected `:`");
      }
      eat();
    }
    enclosing = frame;
  }
}

// Consumes the comma but neither the closing bracket, which is left to end_seq, nor the element.
// `first` starts true, and the call clears it so that later elements need a comma.
bool TextCursor::next_element(bool& first, bool& more) {
  const int c = peek_ws();
  if (c < 0) return fail_peek(kEof, "EOF while parsing a list");
  if (c == ']') {
    more = false;
    return true;
  }
  if (first) {
    first = false;
    more = true;
    return true;
  }
  if (c != ',') return fail_peek(kSyntax, "expected `,` or `]`");
  eat();
  const int d = peek_ws();
  if (d == ']') return fail_peek(kSyntax, "trailing comma");
  if (d < 0) return fail_peek(kEof, "EOF while parsing a value");
  more = true;
  return true;
}

// Like next_element for objects, but also reads the key. `}` is left for end_map.
bool TextCursor::next_key(bool& first, bool& more, std::string& key) {
  int c = peek_ws();
  if (c == '}') {
    more = false;
    return true;
  }
  if (c < 0) return fail_peek(kEof, "EOF while parsing an object");
  if (c == ',' && !first) {
    eat();
    c = peek_ws();
  } else if (first) {
    // No comma is looked for before the first key, so a comma right after the brace ends in the
    // key test below.
    first = false;
  } else {
    return fail_peek(kSyntax, "expected `,` or `}`");
  }
  if (c == '"') {
    eat();
    key.clear();
    more = true;
    return parse_string(key);
  }
  if (c == '}') return fail_peek(kSyntax, "trailing comma");
  if (c < 0) return fail_peek(kEof, "EOF while parsing a value");
  return fail_peek(kSyntax, "key must be a string");
}

bool TextCursor::object_colon() {
  const int c = peek_ws();
  if (c == ':') {
    eat();
    return true;
  }
  if (c < 0) return fail_peek(kEof, "EOF while parsing an object");
  return fail_peek(kSyntax, "expected `:`");
}

bool TextCursor::end_seq() {
  const int c = peek_ws();
  if (c == ']') {
    eat();
    return true;
  }
  // Reached when a caller stops before the bracket, as with a record that has fewer fields than
  // elements; the byte after the comma picks the message.
  if (c == ',') {
    eat();
    if (peek_ws() == ']') return fail_peek(kSyntax, "trailing comma");
    return fail_peek(kSyntax, "trailing characters");
  }
  if (c < 0) return fail_peek(kEof, "EOF while parsing a list");
  return fail_peek(kSyntax, "trailing characters");
}

bool TextCursor::end_map() {
  const int c = peek_ws();
  if (c == '}') {
    eat();
    return true;
  }
  if (c == ',') return fail_peek(kSyntax, "trailing comma");
  if (c < 0) return fail_peek(kEof, "EOF while parsing an object");
  return fail_peek(kSyntax, "trailing characters");
}

bool TextCursor::end_document() {
  if (peek_ws() >= 0) return fail_peek(kSyntax, "trailing characters");
  return true;
}

// The result is always false. A scalar is read to be described in the message, which puts the
// position after it; a malformed one reports its own error. A list or object is named without
// being read.
bool TextCursor::fail_invalid_type(std::string_view expected) {
  const int c = peek_ws();
  std::string found;
  switch (c) {
    case 'n':
    case 't':
    case 'f':
      if (!parse_literal(c)) return false;
      found = c == 'n' ? "null" : c == 't' ? "boolean `true`" : "boolean `false`";
      break;
    case '"': {
      eat();
      std::string text;
      if (!parse_string(text)) return false;
      found = describe_found_string(text);
      break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default:
      if (c == '-' || is_digit(c)) {
        Number n;
        if (!parse_number(n)) return false;
        found = describe_number(n);
        break;
      }
      if (c < 0) return fail_peek(kEof, "EOF while parsing a value");
      return fail_peek(kSyntax, "expected value");
  }
  return fail_here(JsonErrorKind::data, invalid_type_message(found, expected));
}

}  // namespace wexo::json::detail
