#pragma once
// The decoder the record codec reads through. It reads from one of three sources with one set of
// calls, so every codec is written once:
//
//   text   JSON text, read as it goes: a repeated key is "duplicate field", one array element too
//          many for a record is the syntax error "trailing characters", errors carry line/column.
//   value  an already parsed Json: repeated keys were collapsed to the last one by the reader, one
//          element too many is "invalid length N, expected fewer elements in array", no position.
//   query  the pairs of a URL query string: every value is text, integers are parsed from it.
//
// Content mode (set by the codec for the members of an internally tagged variant, and by
// decode_record_from_content) follows the rules of buffered content: one element too many is
// "invalid length N, expected M elements in sequence"; an enumeration also accepts {"word":{}} and
// reports other shapes as data errors ("string or map", "map with a single key").
//
// Custom codecs (JsonCodec<T>, see codec.hpp) use the reading calls below. Each returns false after
// recording the failure; return false straight away then, the caller adds the path.
//
//   static bool decode(Decoder& d, Uuid& out) {
//     std::string text;
//     if (!d.read_string(text, "a formatted UUID string")) return false;
//     auto parsed = parse_uuid(text);
//     if (!parsed) return d.fail_data("UUID parsing failed: " + parsed.error());
//     out = *parsed;
//     return true;
//   }

#include "common/json/codec_ops.hpp"
#include "common/json/detail/failure.hpp"
#include "common/json/detail/text_cursor.hpp"
#include "common/json/error.hpp"
#include "common/json/value.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wexo::json {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

class Decoder {
 public:
  enum class Kind : std::uint8_t { null, boolean, number, string, array, object };
  struct QuerySource {
    QueryPairs pairs;
  };

  explicit Decoder(std::string_view text);
  explicit Decoder(const Json& value);
  // Reads a value it takes apart: strings and free-form values move out instead of being copied.
  explicit Decoder(Json&& value);
  explicit Decoder(QuerySource query);
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  void set_content_mode(bool on) { content_ = on; }

  // --- Reading (for codecs) ---
  // The kind of the value ahead (fails at the end of the text or on a byte that starts no value).
  bool peek_kind(Kind& kind);
  bool read_string(std::string& out, std::string_view expected = "a string");
  bool read_bool(bool& out);
  // An integer in [0, max] / [min, max]; other integers are "invalid value", a double or another
  // type "invalid type". `expected` names the kind ("u32", "i64", ...).
  bool read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected);
  bool read_signed(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view expected);
  bool read_float(double& out, std::string_view expected = "f64");
  bool read_any(Json& out);
  bool skip_value();
  // Consumes a null if one is ahead; `was_null` tells.
  bool take_null(bool& was_null);

  bool begin_array(std::string_view expected = "a sequence");
  bool next_element(bool& more);  // more=false at the end of the array
  bool end_array();
  bool begin_object(std::string_view expected = "a map");
  bool next_key(std::string& key, bool& more);  // more=false at the end of the object
  bool member_value();                          // call between next_key and reading the value
  bool end_object();

  // --- Failing (all return false) ---
  bool fail_data(std::string message);
  // "invalid type: <the value ahead>, expected <expected>" (the value is read to describe it).
  bool fail_invalid_type(std::string_view expected);
  // Path segments are added while unwinding: the innermost first.
  void add_key_segment(std::string_view key) { failure_.add_key(key); }
  void add_index_segment(std::size_t index) { failure_.add_index(index); }

  bool failed() const { return failure_.failed; }

  // --- Used by the codec ---
  bool decode_record(const detail::RecordOps& record, void* out);
  bool decode_enum(const detail::EnumOps& enumeration, std::size_t& index);
  bool decode_tagged(const detail::TaggedOps& tagged, void* out);
  // After the top-level value: only whitespace may follow in text.
  bool finish_document();
  JsonError take_error();

 private:
  enum class Source : std::uint8_t { text, value, query };
  struct ValueFrame {
    const Json* node;
    std::size_t index;
    Json::object_t::const_iterator member;
  };

  bool decode_record_object(const detail::RecordOps& record, void* out, std::string_view ignored_key);
  bool decode_record_array(const detail::RecordOps& record, void* out);
  // The fields from the elements after the first `taken` ones of an open array; closes it.
  bool decode_record_elements(const detail::RecordOps& record, void* out, std::size_t taken);
  bool end_record_array(const detail::RecordOps& record, std::size_t taken);
  bool decode_tagged_array(const detail::TaggedOps& tagged, void* out);
  bool decode_tagged_tag_first(const detail::TaggedOps& tagged, void* out);
  bool match_word(const detail::EnumOps& enumeration, const std::string& word, std::size_t& index);
  bool decode_enum_value(const detail::EnumOps& enumeration, const Json& value, std::size_t& index);
  bool read_text_word(std::string& word);
  bool open_text_container(char bracket, std::string_view expected);
  bool fail_here(JsonErrorKind kind, std::string message);
  bool fail_duplicate(std::string_view name);
  const Json& current() const { return *current_; }

  Source source_;
  bool content_ = false;
  detail::Failure failure_;
  // text
  std::string_view text_;
  std::optional<detail::TextCursor> cursor_;
  std::vector<bool> first_;
  std::size_t skipped_ = 0;  // values skipped by skip_value
  // value
  const Json* current_ = nullptr;
  Json owned_;              // the value a consuming decoder reads
  bool consuming_ = false;  // current_ points into owned_, whose nodes may be moved from
  std::vector<ValueFrame> frames_;
  // query
  QueryPairs pairs_;
  std::size_t pair_index_ = 0;
  int query_depth_ = 0;
  const std::string* query_value_ = nullptr;
};

}  // namespace wexo::json
