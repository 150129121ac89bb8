// The decoder's sources (text, value, query) and its reads of single values and containers.
#include "common/json/decoder.hpp"

#include "common/json/messages.hpp"
#include "common/text/decimal_integer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace wexo::json {
namespace {

constexpr auto kData = JsonErrorKind::data;
constexpr auto kSyntax = JsonErrorKind::syntax;
constexpr auto kEof = JsonErrorKind::eof;

using detail::Number;

// Sorts a parsed node into the same three kinds the text source yields, so the readers below need
// one switch for both. A node of another type returns false and leaves `n` as it was.
bool number_of(const Json& value, Number& n) {
  switch (value.type()) {
    case Json::value_t::number_unsigned:
      n.kind = Number::Kind::u64;
      n.u = value.get<std::uint64_t>();
      return true;
    case Json::value_t::number_integer: {
      const auto v = value.get<std::int64_t>();
      // A signed node that is not negative joins the unsigned kind: a stored 5 becomes u64 5,
      // while -5 stays i64. Without this the same number could be judged by different rules
      // depending on how its node was built.
      if (v >= 0) {
        n.kind = Number::Kind::u64;
        n.u = static_cast<std::uint64_t>(v);
      } else {
        n.kind = Number::Kind::i64;
        n.i = v;
      }
      return true;
    }
    case Json::value_t::number_float:
      n.kind = Number::Kind::f64;
      n.f = value.get<double>();
      return true;
    default: return false;
  }
}

// Parses the text of a query value as a double: the sign is taken off first, then the spelled-out
// names are tried without regard to case, then the digits. On failure `error` holds the message
// and `out` is not written.
bool parse_float_text(std::string_view text, double& out, std::string& error) {
  if (text.empty()) {
    error = "cannot parse float from empty string";
    return false;
  }
  std::string_view body = text;
  bool negative = false;
  if (body[0] == '+' || body[0] == '-') {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  std::string lower(body);
  // The lambda takes an unsigned char because std::tolower is undefined for negative values, which
  // a plain char holding a non-ASCII byte can be.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "inf" || lower == "infinity") {
    out = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return true;
  }
  if (lower == "nan") {
    out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  // std::from_chars also accepts spellings of its own such as "nan(1)", so text with other
  // characters is turned away before it gets there. An empty body, left by a lone "+" or "-",
  // fails here too.
  const bool plain = !body.empty() && std::all_of(body.begin(), body.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
  });
  double value = 0;
  const auto r = plain ? std::from_chars(body.data(), body.data() + body.size(), value)
                       : std::from_chars_result{body.data(), std::errc::invalid_argument};
  // std::from_chars reports too large and too small alike and leaves `value` unset, so the
  // exponent's sign picks the result: "1e999" becomes infinity and "1e-999" becomes 0.
  if (r.ec == std::errc::result_out_of_range) {
    value = std::numeric_limits<double>::infinity();  // the caller's range decides; tiny values are 0
    const auto e = body.find_first_of("eE");
    if (e != std::string_view::npos && e + 1 < body.size() && body[e + 1] == '-') value = 0;
  } else if (r.ec != std::errc() || r.ptr != body.data() + body.size()) {
    // A parse that stops early ends here as well: "1.2.3" reads as 1.2 with ".3" left over.
    error = "invalid float literal";
    return false;
  }
  // The sign goes on last, so it also reaches the out-of-range results: "-1e999" gives minus
  // infinity, and "-0" keeps its negative zero.
  out = negative ? -value : value;
  return true;
}

}  // namespace

// Keeps a view and not a copy: the caller's text must outlive the decoder, since take_error still
// needs it after reading has stopped.
Decoder::Decoder(std::string_view text) : source_(Source::text), text_(text) { cursor_.emplace(text, failure_); }

// Borrows the value, which must stay alive and unchanged while the decoder holds pointers into it.
Decoder::Decoder(const Json& value) : source_(Source::value), current_(&value) {}

Decoder::Decoder(Json&& value) : source_(Source::value), owned_(std::move(value)), consuming_(true) {
  // Points at the member and not at the argument, whose content has just been moved away. The
  // deleted copy operations keep this pointer from ending up in another object.
  current_ = &owned_;
}

// The pairs are owned and not changed afterwards, so `query_value_` can point into them.
Decoder::Decoder(QuerySource query) : source_(Source::query), pairs_(std::move(query.pairs)) {}

Decoder::~Decoder() = default;

// The one place where a failure picks up its position: the cursor supplies it for text, the other
// sources have none to give.
bool Decoder::fail_here(JsonErrorKind kind, std::string message) {
  if (source_ == Source::text) return cursor_->fail_here(kind, std::move(message));
  return failure_.set(kind, std::move(message), detail::kNoPosition);
}

bool Decoder::fail_data(std::string message) { return fail_here(kData, std::move(message)); }

bool Decoder::fail_duplicate(std::string_view name) {
  // The key has just been read, so white space after it is passed before the failure is recorded
  // at the cursor.
  if (source_ == Source::text) cursor_->peek_ws();
  return fail_data(duplicate_field_message(name));
}

// For a query, the whole source counts as a map until begin_object opens it, and after that each
// value counts as a string. Between those two states next_key must have delivered a pair, because
// `query_value_` is null until then.
bool Decoder::fail_invalid_type(std::string_view expected) {
  switch (source_) {
    case Source::text: return cursor_->fail_invalid_type(expected);
    case Source::value: return fail_data(invalid_type_message(describe_found(current()), expected));
    case Source::query: break;
  }
  const std::string found = query_depth_ == 0 ? std::string("map") : describe_found_string(*query_value_);
  return fail_data(invalid_type_message(found, expected));
}

// Consumes no part of the value. In text the first byte alone decides, so "nope" is reported as
// null and fails only when it is read.
bool Decoder::peek_kind(Kind& kind) {
  switch (source_) {
    case Source::text: {
      const int c = cursor_->peek_ws();
      switch (c) {
        case -1: return cursor_->fail_peek(kEof, "EOF while parsing a value");
        case 'n': kind = Kind::null; return true;
        case 't':
        case 'f': kind = Kind::boolean; return true;
        case '"': kind = Kind::string; return true;
        case '[': kind = Kind::array; return true;
        case '{': kind = Kind::object; return true;
        default: break;
      }
      if (c == '-' || (c >= '0' && c <= '9')) {
        kind = Kind::number;
        return true;
      }
      return cursor_->fail_peek(kSyntax, "expected value");
    }
    case Source::value:
      switch (current().type()) {
        case Json::value_t::boolean: kind = Kind::boolean; break;
        case Json::value_t::number_unsigned:
        case Json::value_t::number_integer:
        case Json::value_t::number_float: kind = Kind::number; break;
        case Json::value_t::string: kind = Kind::string; break;
        case Json::value_t::array: kind = Kind::array; break;
        case Json::value_t::object: kind = Kind::object; break;
        // Binary and discarded nodes are reported as null along with real nulls.
        default: kind = Kind::null; break;
      }
      return true;
    case Source::query: kind = query_depth_ == 0 ? Kind::object : Kind::string; return true;
  }
  return false;
}

bool Decoder::read_string(std::string& out, std::string_view expected) {
  switch (source_) {
    case Source::text: {
      const int c = cursor_->peek_ws();
      if (c == '"') {
        cursor_->eat();
        out.clear();
        return cursor_->parse_string(out);
      }
      if (c < 0) return cursor_->fail_peek(kEof, "EOF while parsing a value");
      return cursor_->fail_invalid_type(expected);
    }
    case Source::value:
      if (!current().is_string()) return fail_invalid_type(expected);
      // Casting const away is allowed here because a consuming decoder points into its own
      // `owned_`, which is not const. A borrowed value has to be copied instead.
      if (consuming_) {
        // Each value is read once: the node is left empty behind the reader.
        out = std::move(const_cast<Json&>(current()).get_ref<std::string&>());
      } else {
        out = current().get_ref<const std::string&>();
      }
      return true;
    case Source::query:
      if (query_depth_ == 0) return fail_invalid_type(expected);
      out = *query_value_;
      return true;
  }
  return false;
}

// In text the first letter settles the result and the remaining letters are then checked: "true"
// is `t` followed by "rue". Query text must match exactly, so "TRUE" and "1" are refused.
bool Decoder::read_bool(bool& out) {
  static constexpr std::string_view kExpected = "a boolean";
  switch (source_) {
    case Source::text: {
      const int c = cursor_->peek_ws();
      if (c == 't' || c == 'f') {
        cursor_->eat();
        out = c == 't';
        return cursor_->parse_ident(out ? "rue" : "alse");
      }
      if (c < 0) return cursor_->fail_peek(kEof, "EOF while parsing a value");
      return cursor_->fail_invalid_type(kExpected);
    }
    case Source::value:
      if (!current().is_boolean()) return fail_invalid_type(kExpected);
      out = current().get<bool>();
      return true;
    case Source::query:
      if (query_depth_ == 0) return fail_invalid_type(kExpected);
      if (*query_value_ == "true" || *query_value_ == "false") {
        out = *query_value_ == "true";
        return true;
      }
      return fail_data("provided string was not `true` or `false`");
  }
  return false;
}

// Reads the number ahead; `is_number` false (nothing consumed) when no number is ahead.
#define WEXO_JSON_READ_NUMBER(n, expected)                            \
  do {                                                                \
    if (source_ == Source::text) {                                    \
      const int c = cursor_->peek_ws();                               \
      if (c == '-' || (c >= '0' && c <= '9')) {                       \
        if (!cursor_->parse_number(n)) return false;                  \
      } else if (c < 0) {                                             \
        return cursor_->fail_peek(kEof, "EOF while parsing a value"); \
      } else {                                                        \
        return cursor_->fail_invalid_type(expected);                  \
      }                                                               \
    } else if (!number_of(current(), n)) {                            \
      return fail_invalid_type(expected);                             \
    }                                                                 \
  } while (0)

// With a `max` of 255, both 300 and -1 are integers out of range and fail as "invalid value",
// while 3.0 is a double and fails as "invalid type" although it is whole. Query text takes its
// messages from the integer parser instead.
bool Decoder::read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected) {
  if (source_ == Source::query) {
    if (query_depth_ == 0) return fail_invalid_type(expected);
    bool negative = false;
    const IntParse r = parse_decimal_integer(*query_value_, false, 0, max, out, negative);
    if (r != IntParse::ok) return fail_data(int_parse_message(r));
    return true;
  }
  Number n;
  // The macro returns from this function on failure, so the switch below runs only with `n` filled
  // in.
  WEXO_JSON_READ_NUMBER(n, expected);
  switch (n.kind) {
    case Number::Kind::u64:
      if (n.u > max) return fail_data(invalid_value_message(detail::describe_number(n), expected));
      out = n.u;
      return true;
    case Number::Kind::i64: return fail_data(invalid_value_message(detail::describe_number(n), expected));
    case Number::Kind::f64: break;
  }
  return fail_data(invalid_type_message(detail::describe_number(n), expected));
}

// `max` must not be negative, because it is compared as an unsigned number both in the query
// branch and for the u64 kind.
bool Decoder::read_signed(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view expected) {
  if (source_ == Source::query) {
    if (query_depth_ == 0) return fail_invalid_type(expected);
    bool negative = false;
    std::uint64_t magnitude = 0;
    const IntParse r =
        parse_decimal_integer(*query_value_, true, min, static_cast<std::uint64_t>(max), magnitude, negative);
    if (r != IntParse::ok) return fail_data(int_parse_message(r));
    // Negating in unsigned arithmetic reaches the lowest value without signed overflow: a
    // magnitude of 2^63 wraps to itself and converts to -2^63, and 5 becomes 2^64 - 5, which
    // converts to -5.
    out = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
  }
  Number n;
  WEXO_JSON_READ_NUMBER(n, expected);
  switch (n.kind) {
    case Number::Kind::u64:
      // Comparing before the cast matters: 2^63 would otherwise turn into a negative number and
      // could pass as in range.
      if (n.u > static_cast<std::uint64_t>(max)) {
        return fail_data(invalid_value_message(detail::describe_number(n), expected));
      }
      out = static_cast<std::int64_t>(n.u);
      return true;
    case Number::Kind::i64:
      if (n.i < min || n.i > max) return fail_data(invalid_value_message(detail::describe_number(n), expected));
      out = n.i;
      return true;
    case Number::Kind::f64: break;
  }
  return fail_data(invalid_type_message(detail::describe_number(n), expected));
}

// Integers are accepted and converted, which rounds those a double cannot hold: 9007199254740993
// becomes 9007199254740992. Query text may also spell infinity and NaN, which JSON numbers cannot.
bool Decoder::read_float(double& out, std::string_view expected) {
  if (source_ == Source::query) {
    if (query_depth_ == 0) return fail_invalid_type(expected);
    std::string error;
    if (!parse_float_text(*query_value_, out, error)) return fail_data(std::move(error));
    return true;
  }
  Number n;
  WEXO_JSON_READ_NUMBER(n, expected);
  switch (n.kind) {
    case Number::Kind::u64: out = static_cast<double>(n.u); break;
    case Number::Kind::i64: out = static_cast<double>(n.i); break;
    case Number::Kind::f64: out = n.f; break;
  }
  return true;
}

#undef WEXO_JSON_READ_NUMBER

bool Decoder::read_any(Json& out) {
  switch (source_) {
    case Source::text: return cursor_->parse_value(&out);
    case Source::value:
      // Moving a node out leaves its parent container and the open frames intact, so reading goes
      // on with the next sibling.
      if (consuming_) {
        out = std::move(const_cast<Json&>(current()));
      } else {
        out = current();
      }
      // Applied to the result and not to the source, so a borrowed value stays as the caller gave
      // it.
      normalize_numbers(out);
      return true;
    case Source::query:
      if (query_depth_ == 0) return fail_invalid_type("any valid JSON value");
      // The text is not interpreted: a query value of 5 becomes the string "5", not a number.
      out = *query_value_;
      return true;
  }
  return false;
}

// Only text has bytes to get past. In the other sources the next call of next_element or next_key
// moves on by itself, whether or not the value was read.
bool Decoder::skip_value() {
  if (source_ == Source::text) {
    ++skipped_;
    return cursor_->ignore_value();
  }
  return true;
}

// The return value tells of failure, not of null. At the end of the text this succeeds with
// `was_null` false, and the read that follows reports the missing value.
bool Decoder::take_null(bool& was_null) {
  switch (source_) {
    case Source::text:
      was_null = cursor_->peek_ws() == 'n';
      if (!was_null) return true;
      cursor_->eat();
      return cursor_->parse_ident("ull");
    case Source::value: was_null = current().is_null(); return true;
    case Source::query: was_null = false; return true;
  }
  return false;
}

bool Decoder::open_text_container(char bracket, std::string_view expected) {
  const int c = cursor_->peek_ws();
  if (c == bracket) {
    // Entering comes before the bracket is eaten and the flag is pushed, so a refusal leaves
    // `first_` unchanged. Each success must be paired with end_array or end_object, which undo
    // both steps.
    if (!cursor_->enter()) return false;
    cursor_->eat();
    first_.push_back(true);
    return true;
  }
  if (c < 0) return cursor_->fail_peek(kEof, "EOF while parsing a value");
  return cursor_->fail_invalid_type(expected);
}

bool Decoder::begin_array(std::string_view expected) {
  switch (source_) {
    case Source::text: return open_text_container('[', expected);
    case Source::value:
      if (!current().is_array()) return fail_invalid_type(expected);
      frames_.push_back({current_, 0, {}});
      return true;
    // Query values are plain text, so an array is refused at either depth.
    case Source::query: break;
  }
  return fail_invalid_type(expected);
}

bool Decoder::next_element(bool& more) {
  if (source_ == Source::text) {
    // An element of std::vector<bool> cannot bind to a bool reference, so the flag is copied out
    // for the cursor and stored back.
    bool first = first_.back();
    const bool ok = cursor_->next_element(first, more);
    first_.back() = first;
    return ok;
  }
  // For [7, 8] the first two calls point `current_` at 7 and 8. The third sets `more` to false and
  // leaves it on 8 until end_array.
  auto& frame = frames_.back();
  more = frame.index < frame.node->size();
  if (more) current_ = &(*frame.node)[frame.index++];
  return true;
}

bool Decoder::end_array() {
  if (source_ == Source::text) {
    first_.pop_back();
    cursor_->leave();
    return cursor_->end_seq();
  }
  // Returns to the array itself, undoing the moves of next_element. Elements not yet visited are
  // not looked for here.
  current_ = frames_.back().node;
  frames_.pop_back();
  return true;
}

bool Decoder::begin_object(std::string_view expected) {
  switch (source_) {
    case Source::text: return open_text_container('{', expected);
    case Source::value:
      if (!current().is_object()) return fail_invalid_type(expected);
      frames_.push_back({current_, 0, current().get_ref<const Json::object_t&>().begin()});
      return true;
    case Source::query:
      // A query has a single level: its pairs are the members, and a pair's value cannot be opened
      // as an object.
      if (query_depth_ != 0) return fail_invalid_type(expected);
      query_depth_ = 1;
      pair_index_ = 0;
      return true;
  }
  return false;
}

bool Decoder::next_key(std::string& key, bool& more) {
  switch (source_) {
    case Source::text: {
      bool first = first_.back();
      if (!cursor_->next_key(first, more, key)) {
        // No key was obtained, so the error path gets an unknown segment in its place.
        failure_.add_unknown();
        return false;
      }
      first_.back() = first;
      return true;
    }
    case Source::value: {
      auto& frame = frames_.back();
      more = frame.member != frame.node->get_ref<const Json::object_t&>().end();
      if (more) {
        key = frame.member->first;
        // The value is already current when the key is handed out. At the end of the object `key`
        // and `current_` both keep their last contents.
        current_ = &frame.member->second;
        ++frame.member;
      }
      return true;
    }
    case Source::query:
      // Pairs come in their given order and repeats are not merged: a=1&a=2 delivers the key `a`
      // twice, and the caller has to notice.
      more = pair_index_ < pairs_.size();
      if (more) {
        key = pairs_[pair_index_].first;
        query_value_ = &pairs_[pair_index_].second;
        ++pair_index_;
      }
      return true;
  }
  return false;
}

bool Decoder::member_value() {
  // Only text still has a colon between the key and its value; next_key has already selected the
  // value in the other sources.
  if (source_ == Source::text) return cursor_->object_colon();
  return true;
}

bool Decoder::end_object() {
  switch (source_) {
    case Source::text:
      first_.pop_back();
      cursor_->leave();
      return cursor_->end_map();
    case Source::value:
      current_ = frames_.back().node;
      frames_.pop_back();
      return true;
    // Back at depth 0 the source counts as an object again, and begin_object would start over at
    // the first pair.
    case Source::query: query_depth_ = 0; return true;
  }
  return false;
}

bool Decoder::finish_document() {
  if (source_ == Source::text) return cursor_->end_document();
  // A parsed value or a query is complete in itself, so nothing can follow it.
  return true;
}

// Moves the recorded failure out, so it is called once, as the last step after a read has failed.
JsonError Decoder::take_error() {
  return std::move(failure_).to_error(source_ == Source::text ? text_ : std::string_view());
}

}  // namespace wexo::json
