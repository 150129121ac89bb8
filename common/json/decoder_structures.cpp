// The decoder's walk over records, enumeration words and internally tagged variants.
#include "common/json/decoder.hpp"

#include "common/json/messages.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

namespace wexo::json {
namespace {

// Index that no field or alternative can have. find_field returns it for an unknown key, and the
// tagged readers start `chosen` with it to tell whether the tag has been seen.
constexpr std::size_t kNoField = static_cast<std::size_t>(-1);

std::vector<std::string_view> accepted_names(const detail::RecordOps& record) {
  std::vector<std::string_view> names;
  for (std::size_t i = 0; i < record.count; ++i) {
    const auto& f = record.fields[i];
    const std::size_t first = names.size();
    names.push_back(f.name);
    names.insert(names.end(), f.aliases, f.aliases + f.alias_count);
    // Sorted within one field's group only, so the groups stay in declared order: a field `z` with
    // alias `b`, followed by a field `a`, gives b, z, a.
    std::sort(names.begin() + static_cast<std::ptrdiff_t>(first), names.end());
  }
  return names;
}

// Linear search by exact bytes. Fields are tried in declared order, a field's name before its
// aliases, so the first match wins if two fields share a key.
std::size_t find_field(const detail::RecordOps& record, std::string_view key) {
  for (std::size_t i = 0; i < record.count; ++i) {
    const auto& f = record.fields[i];
    if (f.name == key) return i;
    for (std::size_t a = 0; a < f.alias_count; ++a) {
      if (f.aliases[a] == key) return i;
    }
  }
  return kNoField;
}

std::string sequence_expectation(std::size_t count) {
  return fmt::format("{} element{} in sequence", count, count == 1 ? "" : "s");
}

std::string struct_expectation(std::string_view name) { return fmt::format("struct {}", name); }

}  // namespace

// --- Records ---

bool Decoder::decode_record(const detail::RecordOps& record, void* out) {
  // For text, the next byte alone decides the route. Anything but a brace or bracket stays
  // Kind::null, which only means that neither route applies; fail_invalid_type then looks at the
  // value itself to describe it.
  Kind kind = Kind::null;
  if (source_ == Source::text) {
    const int c = cursor_->peek_ws();
    if (c < 0) return cursor_->fail_peek(JsonErrorKind::eof, "EOF while parsing a value");
    kind = c == '{' ? Kind::object : c == '[' ? Kind::array : Kind::null;
  } else if (!peek_kind(kind)) {
    return false;
  }
  if (kind == Kind::object) return decode_record_object(record, out, {});
  if (kind == Kind::array && record.array_form && source_ != Source::query) {
    return decode_record_array(record, out);
  }
  return fail_invalid_type(struct_expectation(record.name));
}

bool Decoder::decode_record_object(const detail::RecordOps& record, void* out, std::string_view ignored_key) {
  if (!begin_object({})) return false;  // the caller has seen the brace
  // One flag per field, zeroed in both forms: the braces clear the local array and make_unique
  // value-initializes the heap one. Records of up to 32 fields need no allocation.
  char small_seen[32] = {};
  std::unique_ptr<char[]> large_seen;
  char* seen = small_seen;
  if (record.count > sizeof small_seen) {
    large_seen = std::make_unique<char[]>(record.count);
    seen = large_seen.get();
  }
  std::string key;
  for (;;) {
    bool more = false;
    if (!next_key(key, more)) return false;
    if (!more) break;
    // The ignored key is tested before the fields, so a field of the same name as the tag is not
    // filled from it, and it is also exempt from UnknownKeys::refuse. An empty ignored_key ignores
    // nothing.
    const bool ignored = !ignored_key.empty() && key == ignored_key;
    const std::size_t index = ignored ? kNoField : find_field(record, key);
    if (index == kNoField) {
      if (record.unknown_keys == UnknownKeys::refuse && !ignored) {
        const auto names = accepted_names(record);
        fail_data(unknown_field_message(key, names));
        add_key_segment(key);
        return false;
      }
      if (!member_value()) return false;
      if (!skip_value()) {
        add_key_segment(key);
        return false;
      }
      continue;
    }
    const auto& field = record.fields[index];
    // Flags belong to fields, not spellings: a field given once by name and once by alias is a
    // duplicate too, and the message carries the declared name.
    if (seen[index]) return fail_duplicate(field.name);
    seen[index] = 1;
    if (!member_value()) return false;
    if (!field.decode(*this, out)) {
      add_key_segment(key);
      return false;
    }
  }
  // The object is closed before absent fields are looked at, so a syntax error at its end is
  // reported ahead of a missing field.
  if (!end_object()) return false;
  for (std::size_t i = 0; i < record.count; ++i) {
    if (seen[i]) continue;
    const auto& field = record.fields[i];
    // Object and array forms have separate rules for absence (map_absent here, array_absent in
    // decode_record_elements). The first refused field in declared order is the one reported.
    if (field.map_absent == Absent::refuse) return fail_data(missing_field_message(field.name));
    field.set_absent(out);
  }
  return record.after_decode == nullptr || record.after_decode(*this, out);
}

bool Decoder::decode_record_array(const detail::RecordOps& record, void* out) {
  if (!begin_array({})) return false;  // the caller has seen the bracket
  return decode_record_elements(record, out, 0);
}

// Shared by plain arrays (`taken` 0) and tagged arrays (`taken` 1, the tag having been read). The
// caller has opened the array; this closes it on success. Elements fill the fields in declared
// order.
bool Decoder::decode_record_elements(const detail::RecordOps& record, void* out, std::size_t taken) {
  for (std::size_t i = 0; i < record.count; ++i) {
    const auto& field = record.fields[i];
    bool more = false;
    if (!next_element(more)) return false;
    if (more) {
      if (!field.decode(*this, out)) {
        // The index counts from the start of the array: with `taken` 1, field 0 is element 1.
        add_index_segment(taken + i);
        return false;
      }
      continue;
    }
    // A short array may still be complete. In text, next_element does not consume the closing
    // bracket, so it keeps answering that there is no more, and each remaining field takes its
    // absent value until one refuses.
    if (field.array_absent == Absent::refuse) {
      // The array is closed before the failure is reported (its position is after the bracket).
      std::string message = invalid_length_message(i, struct_length_expectation(record.name, record.count));
      if (!end_array()) return false;
      return fail_data(std::move(message));
    }
    field.set_absent(out);
  }
  if (!end_record_array(record, taken)) return false;
  return record.after_decode == nullptr || record.after_decode(*this, out);
}

// Closes the array after the last field and deals with surplus elements. Text in buffered mode
// counts them to report the full length, other text leaves them to end_array, and the remaining
// sources compare sizes.
bool Decoder::end_record_array(const detail::RecordOps& record, std::size_t taken) {
  if (source_ == Source::text) {
    if (!content_) return end_array();
    std::size_t extra = 0;
    for (;;) {
      bool more = false;
      if (!next_element(more)) return false;
      if (!more) break;
      if (!skip_value()) return false;
      ++extra;
    }
    if (!end_array()) return false;
    if (extra == 0) return true;
    // With 2 fields and 5 elements, `extra` is 3 and the message gives length 5.
    return fail_data(invalid_length_message(record.count + extra, sequence_expectation(record.count)));
  }
  // Both figures leave out the elements taken before the fields, and are read before end_array is
  // called because they come from the open frame. A tagged array of 4 elements whose alternative
  // has 2 fields gives total 3 and read 2, hence a failure with length 3.
  const std::size_t total = frames_.back().node->size() - taken;
  const std::size_t read = frames_.back().index - taken;
  end_array();
  if (read == total) return true;
  if (content_) return fail_data(invalid_length_message(total, sequence_expectation(record.count)));
  return fail_data(invalid_length_message(total, "fewer elements in array"));
}

// --- Enumerations ---

bool Decoder::match_word(const detail::EnumOps& enumeration, const std::string& word, std::size_t& index) {
  // `index` is written only on a match. The comparison is exact, including case.
  for (std::size_t i = 0; i < enumeration.count; ++i) {
    if (enumeration.words[i] == word) {
      index = i;
      return true;
    }
  }
  return fail_data(unknown_variant_message(word, {enumeration.words, enumeration.count}));
}

bool Decoder::read_text_word(std::string& word) {
  const int c = cursor_->peek_ws();
  if (c == '"') {
    cursor_->eat();
    word.clear();
    return cursor_->parse_string(word);
  }
  if (c < 0) return cursor_->fail_peek(JsonErrorKind::eof, "EOF while parsing a value");
  return cursor_->fail_invalid_type("variant identifier");
}

bool Decoder::decode_enum_value(const detail::EnumOps& enumeration, const Json& value, std::size_t& index) {
  if (value.is_string()) return match_word(enumeration, value.get_ref<const std::string&>(), index);
  if (!value.is_object()) return fail_data(invalid_type_message(describe_found(value), "string or map"));
  if (value.size() != 1) return fail_data(invalid_value_message("map", "map with a single key"));
  const auto& [word, unit] = *value.get_ref<const Json::object_t&>().begin();
  if (!match_word(enumeration, word, index)) return false;
  // An empty object also counts as the unit, but only in buffered content.
  if (unit.is_null() || (content_ && unit.is_object() && unit.empty())) return true;
  fail_data(invalid_type_message(describe_found(unit), "unit"));
  add_key_segment(word);
  return false;
}

bool Decoder::decode_enum(const detail::EnumOps& enumeration, std::size_t& index) {
  if (source_ == Source::value) return decode_enum_value(enumeration, current(), index);
  if (source_ == Source::query) {
    if (query_depth_ == 0) return fail_invalid_type("string or map");
    return match_word(enumeration, *query_value_, index);
  }
  const int c = cursor_->peek_ws();
  if (c == '"') {
    std::string word;
    return read_text_word(word) && match_word(enumeration, word, index);
  }
  if (c == '{' && content_) {
    // Buffered content: the members are counted before the word is looked at.
    if (!cursor_->enter()) return false;
    cursor_->eat();
    // Members are kept as an array of pairs because an object would merge repeated keys: {"a":
    // null, "a": null} must count as 2 and be refused.
    Json members = Json::array();
    bool first = true;
    std::string key;
    for (;;) {
      bool more = false;
      if (!cursor_->next_key(first, more, key)) return false;
      if (!more) break;
      Json value;
      if (!cursor_->object_colon() || !cursor_->parse_value(&value)) return false;
      members.push_back(Json::array({key, std::move(value)}));
    }
    cursor_->leave();
    if (!cursor_->end_map()) return false;
    if (members.size() != 1) return fail_data(invalid_value_message("map", "map with a single key"));
    Json single = Json::object();
    // With the count known to be one, the pair is rebuilt as an object so that decode_enum_value
    // applies the same checks as for a value source.
    single[members[0][0].get<std::string>()] = std::move(members[0][1]);
    return decode_enum_value(enumeration, single, index);
  }
  // Plain text is checked as it is read, so an unknown word is reported before its value or any
  // second member is seen.
  if (c == '{') {
    if (!cursor_->enter()) return false;
    cursor_->eat();
    std::string word;
    if (!read_text_word(word) || !match_word(enumeration, word, index)) return false;
    if (!cursor_->object_colon()) return false;
    // Only null is accepted as the unit. The `n` is consumed here and parse_ident checks the
    // remaining letters.
    if (cursor_->peek_ws() == 'n') {
      cursor_->eat();
      if (!cursor_->parse_ident("ull")) {
        add_key_segment(word);
        return false;
      }
    } else {
      cursor_->fail_invalid_type("unit");
      add_key_segment(word);
      return false;
    }
    cursor_->leave();
    const int close = cursor_->peek_ws();
    if (close == '}') {
      cursor_->eat();
      return true;
    }
    if (close < 0) return cursor_->fail_here(JsonErrorKind::eof, "EOF while parsing an object");
    return cursor_->fail_here(JsonErrorKind::syntax, "expected value");
  }
  if (c < 0) return cursor_->fail_peek(JsonErrorKind::eof, "EOF while parsing a value");
  if (content_) return cursor_->fail_invalid_type("string or map");
  return cursor_->fail_peek(JsonErrorKind::syntax, "expected value");
}

// --- Internally tagged variants ---

namespace {

// In buffered content a tagged value may name its alternative by position, as a non-negative
// integer. None when the next value is no number; else whether it named an alternative (a failure
// is recorded on `d`).
std::optional<bool> read_tag_index(detail::TextCursor& cursor, Decoder& d, std::size_t count, std::size_t& chosen) {
  const int c = cursor.peek_ws();
  // A minus sign or the end of input (-1) is outside the range too, so a negative number goes on
  // to read_text_word and fails there as a wrong type.
  if (c < '0' || c > '9') return std::nullopt;
  Json number;
  // This false is wrapped in an engaged optional, so the caller sees a failure and not the absence
  // of a number.
  if (!cursor.parse_value(&number)) return false;
  // A fraction, an exponent or a value beyond 64 bits is parsed as a float and is refused here;
  // 1.0 does not name alternative 1.
  if (!number.is_number_unsigned())
    return d.fail_data(invalid_type_message(describe_found(number), "variant identifier"));
  const auto index = number.get<std::uint64_t>();
  if (index >= count) {
    return d.fail_data(invalid_value_message(describe_found(number), fmt::format("variant index 0 <= i < {}", count)));
  }
  chosen = static_cast<std::size_t>(index);
  return true;
}

}  // namespace

// A tagged object whose first member is the tag naming an alternative, as the encoders write it,
// read in one pass: the alternative from the members, the tag skipped. Taken only when nothing
// but that tag was skipped, so that every other member was read by the same calls as in the two
// passes, which then accept the same text and read the same alternative. False leaves the reading
// to the two passes (the caller rewinds and clears what this recorded).
bool Decoder::decode_tagged_tag_first(const detail::TaggedOps& tagged, void* out) {
  const std::size_t start = cursor_->pos();
  if (!cursor_->enter()) return false;
  cursor_->eat();
  bool first = true;
  bool more = false;
  std::string word;
  if (!cursor_->next_key(first, more, word) || !more || word != tagged.tag) return false;
  // Only a string tag is handled here. A tag given by position, or a word that matches nothing, is
  // left to the two passes, which also produce the error.
  if (!cursor_->object_colon() || cursor_->peek_ws() != '"' || !read_text_word(word)) return false;
  std::size_t chosen = kNoField;
  for (std::size_t i = 0; i < tagged.count && chosen == kNoField; ++i) {
    if (tagged.words[i] == word) chosen = i;
  }
  if (chosen == kNoField) return false;
  // Undoes enter() and returns to the brace, so begin_object starts at the same depth and position
  // as if nothing had been read.
  cursor_->leave();
  cursor_->set_pos(start);
  const bool was_content = content_;
  content_ = true;
  const std::size_t skipped = skipped_;
  const bool ok = decode_record_object(*tagged.alternatives[chosen], tagged.emplace(out, chosen), tagged.tag);
  content_ = was_content;
  // Skipping the tag adds one. If another unknown member was skipped the difference is 2 or more,
  // and the result is discarded even though decoding succeeded.
  return ok && skipped_ == skipped + 1;
}

bool Decoder::decode_tagged(const detail::TaggedOps& tagged, void* out) {
  if ((source_ == Source::text && cursor_->peek_ws() == '[') || (source_ == Source::value && current().is_array())) {
    return decode_tagged_array(tagged, out);
  }
  if (source_ == Source::text && cursor_->peek_ws() == '{') {
    // The attempt may stop midway, so the cursor and the size of first_ are noted and put back.
    const detail::TextCursor::Mark mark = cursor_->mark();
    const std::size_t open = first_.size();
    if (decode_tagged_tag_first(tagged, out)) return true;
    cursor_->rewind(mark);
    first_.resize(open);
    // Failure::set keeps the first failure, so a leftover one would hide whatever the two passes
    // report.
    failure_ = detail::Failure{};
  }
  const auto expected = [&] { return fmt::format("internally tagged enum {}", tagged.name); };
  const detail::EnumOps words{tagged.words, tagged.count};
  std::size_t chosen = kNoField;
  std::size_t end = detail::kNoPosition;
  // The members of a tagged value that is the whole text are read after the text was scanned: their
  // failures carry no position. Nested in a record, they are reported at the tagged value's end.
  const bool whole_text =
      source_ == Source::text && cursor_->peek_ws() >= 0 && text_.find_first_not_of(" \t\n\r") == cursor_->pos();
  if (source_ == Source::text) {
    // First pass: find the tag, check the other members are well-formed.
    const int c = cursor_->peek_ws();
    if (c != '{') {
      if (c < 0) return cursor_->fail_peek(JsonErrorKind::eof, "EOF while parsing a value");
      return cursor_->fail_invalid_type(expected());
    }
    const std::size_t start = cursor_->pos();
    if (!cursor_->enter()) return false;
    cursor_->eat();
    bool first = true;
    std::string key;
    for (;;) {
      bool more = false;
      if (!cursor_->next_key(first, more, key)) {
        failure_.add_unknown();
        return false;
      }
      if (!more) break;
      if (key == tagged.tag) {
        // An alternative already chosen means the tag came earlier. decode_tagged_tag_first skips
        // a second tag as well, which makes its count differ and brings the text here.
        if (chosen != kNoField) return fail_duplicate(tagged.tag);
        if (!cursor_->object_colon()) return false;
        const std::optional<bool> by_index =
            content_ ? read_tag_index(*cursor_, *this, words.count, chosen) : std::nullopt;
        std::string word;
        if (by_index ? !*by_index : (!read_text_word(word) || !match_word(words, word, chosen))) {
          add_key_segment(key);
          return false;
        }
      } else {
        if (!cursor_->object_colon()) return false;
        // A null target checks the syntax without building a value; decode_record_object reads the
        // member later.
        if (!cursor_->parse_value(nullptr)) {
          add_key_segment(key);
          return false;
        }
      }
    }
    cursor_->leave();
    if (!cursor_->end_map()) return false;
    if (chosen == kNoField) return fail_data(missing_field_message(tagged.tag));
    // `end` is just past the closing brace. The cursor then goes back to the opening one for the
    // second pass, with the depth already restored by leave().
    end = cursor_->pos();
    cursor_->set_pos(start);
  } else if (source_ == Source::value) {
    if (!current().is_object()) return fail_invalid_type(expected());
    const auto& object = current().get_ref<const Json::object_t&>();
    const auto it = object.find(tagged.tag);
    if (it == object.end()) return fail_data(missing_field_message(tagged.tag));
    if (!it->second.is_string()) {
      fail_data(invalid_type_message(describe_found(it->second), "variant identifier"));
      add_key_segment(tagged.tag);
      return false;
    }
    if (!match_word(words, it->second.get_ref<const std::string&>(), chosen)) {
      add_key_segment(tagged.tag);
      return false;
    }
  } else {
    return fail_invalid_type(expected());
  }
  // Second pass: the chosen alternative from the same members, under the rules of buffered content.
  // Its failures are reported at the tagged object itself (no deeper path, the position of its end).
  const bool was_content = content_;
  content_ = true;
  const std::size_t mark = failure_.segments.size();
  void* alternative = tagged.emplace(out, chosen);
  const bool ok = decode_record_object(*tagged.alternatives[chosen], alternative, tagged.tag);
  content_ = was_content;
  if (!ok) {
    // Only segments added inside the alternative are dropped; the callers add theirs afterwards,
    // while unwinding.
    failure_.segments.resize(mark);
    if (end != detail::kNoPosition) failure_.at = whole_text ? detail::kNoPosition : end;
    return false;
  }
  return true;
}

// The array form: the tag first, then the alternative's fields in declared order. Read in one pass,
// under the rules of buffered content; failures in the fields are reported at the array itself.
bool Decoder::decode_tagged_array(const detail::TaggedOps& tagged, void* out) {
  const detail::EnumOps words{tagged.words, tagged.count};
  const bool whole_text =
      source_ == Source::text && cursor_->peek_ws() >= 0 && text_.find_first_not_of(" \t\n\r") == cursor_->pos();
  if (!begin_array({})) return false;
  bool more = false;
  if (!next_element(more)) return false;
  if (!more) {
    // No element holds the variant name: the tag is missing, as in an object without it.
    if (!end_array()) return false;
    return fail_data(missing_field_message(tagged.tag));
  }
  std::size_t chosen = kNoField;
  std::string word;
  bool tag_read = false;
  std::optional<bool> by_index;
  if (source_ == Source::text && content_) by_index = read_tag_index(*cursor_, *this, words.count, chosen);
  if (by_index) {
    tag_read = *by_index;
  } else if (source_ == Source::text) {
    tag_read = read_text_word(word) && match_word(words, word, chosen);
  } else if (current().is_string()) {
    word = current().get_ref<const std::string&>();
    tag_read = true;
  } else {
    fail_data(invalid_type_message(describe_found(current()), "variant identifier"));
  }
  // Text has already matched its word or index above; the word copied from a value is matched
  // here.
  if (!tag_read || (source_ == Source::value && !match_word(words, word, chosen))) {
    add_index_segment(0);
    return false;
  }
  const detail::RecordOps& alternative = *tagged.alternatives[chosen];
  if (!alternative.array_form) return fail_invalid_type(struct_expectation(alternative.name));
  const bool was_content = content_;
  content_ = true;
  const std::size_t mark = failure_.segments.size();
  const bool ok = decode_record_elements(alternative, tagged.emplace(out, chosen), 1);
  content_ = was_content;
  if (!ok) {
    failure_.segments.resize(mark);
    if (whole_text && failure_.kind == JsonErrorKind::data) failure_.at = detail::kNoPosition;
  }
  return ok;
}

}  // namespace wexo::json
