#pragma once
// Internal: the pull reader over JSON text shared by read_json and the record decoder.
// Every failing call records the failure in the shared Failure and returns false.

#include "common/json/detail/failure.hpp"
#include "common/json/value.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace wexo::json::detail {

// Arrays and objects open at once; opening this many is refused.
inline constexpr int kDepthLimit = 128;

struct Number {
  enum class Kind : std::uint8_t { u64, i64, f64 };
  Kind kind = Kind::u64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

std::string describe_number(const Number& n);

class TextCursor {
 public:
  TextCursor(std::string_view text, Failure& failure) : text_(text), failure_(&failure) {}

  std::string_view text() const { return text_; }
  std::size_t pos() const { return pos_; }
  void set_pos(std::size_t pos) { pos_ = pos; }

  // Where the reading is (the position and the depth open), to read a value again from there.
  struct Mark {
    std::size_t pos;
    int remaining_depth;
  };
  Mark mark() const { return {pos_, remaining_depth_}; }
  void rewind(const Mark& m) {
    pos_ = m.pos;
    remaining_depth_ = m.remaining_depth;
  }

  // Skips whitespace; the next byte, or -1 at the end.
  int peek_ws();
  int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
  void eat() { ++pos_; }

  // Failure at the last byte read ("error") or at the next byte ("peek error").
  bool fail_here(JsonErrorKind kind, std::string message);
  bool fail_peek(JsonErrorKind kind, std::string message);
  Failure& failure() { return *failure_; }

  // Depth accounting around '[' / '{' (call before eating the bracket).
  bool enter();
  void leave() { ++remaining_depth_; }

  bool parse_ident(std::string_view rest);  // after the first letter
  bool parse_literal(int first);            // null, true or false, at its first letter
  bool parse_string(std::string& out);      // after the opening quote
  bool parse_number(Number& out);           // at '-' or a digit
  bool parse_value(Json* out);              // any value, depth-limited; out may be null (check only)
  bool ignore_value();                      // any value, iterative, no depth limit

  // Containers. `first` starts true after the opening bracket.
  bool next_element(bool& first, bool& more);                // more=false at ']' (not eaten)
  bool next_key(bool& first, bool& more, std::string& key);  // more=false at '}' (not eaten)
  bool object_colon();
  bool end_seq();       // ']' or "trailing characters"/"trailing comma"
  bool end_map();       // '}'
  bool end_document();  // only whitespace may follow

  // Fails with "invalid type: <the value ahead>, expected <expected>" (reads a scalar to describe
  // it), or with the syntax error met on the way.
  bool fail_invalid_type(std::string_view expected);

 private:
  bool skip_string();
  bool ignore_number();
  bool parse_escape(std::string& out);
  bool parse_unicode_escape(std::string& out);
  bool decode_hex_escape(std::uint16_t& out);
  int next_or_nul();
  int peek_or_nul() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : 0; }

  std::string_view text_;
  std::size_t pos_ = 0;
  int remaining_depth_ = kDepthLimit;
  Failure* failure_;
  static constexpr std::size_t kHandOverBytes = 4096;
  std::string scratch_;
};

}  // namespace wexo::json::detail
