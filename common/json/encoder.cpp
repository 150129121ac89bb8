/*
 * Walks record descriptions through the Encoder interface and implements its two outputs, one
 * appending compact text and one building a JSON tree. The record writers emit a key, then let the
 * field's codec write the value through the same virtual calls. Neither output checks the call
 * order: every begin needs its matching end, and inside an object a value must follow its
 * write_key.
 */
#include "common/json/encoder.hpp"

#include "common/json/writer.hpp"

#include <charconv>
#include <cmath>

namespace wexo::json {

// Writes no braces, so write_tagged can put the tag in the same object ahead of the fields. An
// omitted field leaves no key behind.
void Encoder::write_record_members(const detail::RecordOps& record, const void* value) {
  for (std::size_t i = 0; i < record.count; ++i) {
    const auto& field = record.fields[i];
    if (field.omit(value)) continue;
    write_key(field.name);
    field.encode(*this, value);
  }
}

void Encoder::write_record(const detail::RecordOps& record, const void* value) {
  begin_object();
  write_record_members(record, value);
  end_object();
}

// One index selects both the tag word and the field table, so the two arrays must list the
// alternatives in the same order.
void Encoder::write_tagged(const detail::TaggedOps& tagged, const void* value) {
  const std::size_t index = tagged.index(value);
  begin_object();
  write_key(tagged.tag);
  write_string(tagged.words[index]);
  write_record_members(*tagged.alternatives[index], tagged.get(value));
  end_object();
}

// --- TextEncoder ---

TextEncoder::TextEncoder() : out_(own_) {}
TextEncoder::TextEncoder(std::string& out) : out_(out) {}
TextEncoder::~TextEncoder() = default;
std::string TextEncoder::take() { return std::move(own_); }

// For [1,2], begin_array clears comma_, 1 sets it, and 2 therefore gets the comma. write_key
// clears it again so that no comma follows the colon.
void TextEncoder::separate() {
  if (comma_) out_ += ',';
  comma_ = true;
}

void TextEncoder::write_null() {
  separate();
  out_ += "null";
}

void TextEncoder::write_bool(bool value) {
  separate();
  out_ += value ? "true" : "false";
}

void TextEncoder::write_unsigned(std::uint64_t value) {
  separate();
  // The longest 64-bit results take 20 characters, sign included, so to_chars cannot run out of
  // room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, r.ptr);
}

void TextEncoder::write_signed(std::int64_t value) {
  separate();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, r.ptr);
}

void TextEncoder::write_float(double value) {
  separate();
  append_json_float(out_, value);
}

void TextEncoder::write_string(std::string_view value) {
  separate();
  append_json_string(out_, value);
}

void TextEncoder::write_value(const Json& value) {
  separate();
  append_json(out_, value);
}

void TextEncoder::begin_array() {
  separate();
  out_ += '[';
  comma_ = false;
}

void TextEncoder::end_array() {
  out_ += ']';
  // Set even after an empty array, so a following sibling is still separated.
  comma_ = true;
}

void TextEncoder::begin_object() {
  separate();
  out_ += '{';
  comma_ = false;
}

void TextEncoder::write_key(std::string_view key) {
  separate();
  append_json_string(out_, key);
  out_ += ':';
  comma_ = false;
}

void TextEncoder::end_object() {
  out_ += '}';
  comma_ = true;
}

// --- BasicValueEncoder ---

template <class J>
BasicValueEncoder<J>::BasicValueEncoder() = default;
template <class J>
BasicValueEncoder<J>::~BasicValueEncoder() = default;
template <class J>
J BasicValueEncoder<J>::take() {
  return std::move(root_);
}

// Stores at the root, the end of the open array or under key_, and returns the stored element so
// begin_* can keep its address. Those addresses stay valid because only the innermost container
// grows while it is open.
template <class J>
J& BasicValueEncoder<J>::place(J value) {
  if (open_.empty()) {
    root_ = std::move(value);
    return root_;
  }
  J& container = *open_.back();
  if (container.is_array()) {
    container.push_back(std::move(value));
    return container.back();
  }
  J& slot = container[key_];
  slot = std::move(value);
  return slot;
}

template <class J>
void BasicValueEncoder<J>::write_null() {
  place(J(nullptr));
}

template <class J>
void BasicValueEncoder<J>::write_bool(bool value) {
  place(J(value));
}

template <class J>
void BasicValueEncoder<J>::write_unsigned(std::uint64_t value) {
  place(J(value));
}

template <class J>
void BasicValueEncoder<J>::write_signed(std::int64_t value) {
  // A signed 5 is thus stored the same way as an unsigned 5.
  if (value >= 0) {
    place(J(static_cast<std::uint64_t>(value)));
  } else {
    place(J(value));
  }
}

template <class J>
void BasicValueEncoder<J>::write_float(double value) {
  if (std::isfinite(value)) {
    place(J(value));
  } else {
    place(J(nullptr));
  }
}

template <class J>
void BasicValueEncoder<J>::write_string(std::string_view value) {
  place(J(std::string(value)));
}

template <class J>
void BasicValueEncoder<J>::write_value(const Json& value) {
  Json copy = value;
  normalize_numbers(copy);  // integers built in code get the kind a reader would give them
  if constexpr (std::is_same_v<J, Json>) {
    place(std::move(copy));
  } else {
    place(J(copy));
  }
}

template <class J>
void BasicValueEncoder<J>::begin_array() {
  open_.push_back(&place(J::array()));
}

template <class J>
void BasicValueEncoder<J>::end_array() {
  open_.pop_back();
}

template <class J>
void BasicValueEncoder<J>::begin_object() {
  open_.push_back(&place(J::object()));
}

template <class J>
void BasicValueEncoder<J>::write_key(std::string_view key) {
  // Nested objects may overwrite key_, since begin_object has already placed them under the outer
  // key.
  key_.assign(key);
}

template <class J>
void BasicValueEncoder<J>::end_object() {
  open_.pop_back();
}

template class BasicValueEncoder<Json>;
template class BasicValueEncoder<OrderedJson>;

}  // namespace wexo::json
