#pragma once
// The record codec: a type is described once, by a table, and reading, writing and every error
// message come from that description.
//
// ---- Records -------------------------------------------------------------------------------------
//   struct EndpointDefinition {
//     std::string name;
//     std::optional<std::string> note;
//     std::uint64_t timeoutMs = 0;
//   };
//   template <>
//   struct wexo::json::RecordTraits<EndpointDefinition> {
//     static constexpr std::string_view name = "EndpointDefinition";  // "struct EndpointDefinition"
//     static constexpr auto unknown_keys = UnknownKeys::skip;         // optional; default: refuse
//     static constexpr auto fields = std::tuple{                      // declared order = written order
//         field("name", &EndpointDefinition::name),                   // required
//         optional("note", &EndpointDefinition::note),                // absent or null: none
//         with_default("timeoutMs", &EndpointDefinition::timeoutMs, 30000)};
//   };
//
//   auto endpoint = decode_record<EndpointDefinition>(text);   // Result<EndpointDefinition, JsonError>
//   std::string body = encode_record(*endpoint);               // {"name":"a","timeoutMs":30000}
//   Json value = to_value(*endpoint);                          // keys sorted, as every Json
//
// Field kinds and what they take:
//   field(name, &T::m)             required: absent is "missing field `name`"; the member's kind
//                                  decides about null (only a Json member takes it).
//   optional(name, &T::m)          a std::optional member: absent or null give none; in the array
//                                  form its element must be there (null for none); written only
//                                  when it has a value.
//   with_default(name, &T::m[, v]) absent (from the object or the end of the array form) gives v,
//                                  or a value-initialised member without v. v may be a value or a
//                                  function returning one: with_default("tags", &T::tags, [] {...}).
// Modifiers, chained: .alias("other")  another accepted key (never written; listed with its field
//                                      in ascending byte order in "unknown field" messages)
//                     .trailing()      the array form may end before this field (optional: none)
//                     .array_required() the array form must hold this field (with_default)
//                     .null_refused()  optional: null is an error of the inner kind, not none
//                     .write_null()    optional: none is written as null (views)
//                     .omit_none()     optional: none is left out (the default)
//                     .omit_if(pred)   leave the member out when pred(member) is true
// Record options (all optional): unknown_keys (refuse | skip), array_form (default true),
// write_none (WriteNone::omit | WriteNone::null: default for the optional fields of the record),
// and a hook that runs after the fields are read and may refuse the record:
//   static Result<void, std::string> after_decode(T& record);   // error text -> data failure
//
// Member kinds: std::string, bool, every integer width (range errors such as "invalid value:
// integer `4294967296`, expected u32"), double, Json (any value), std::optional<U>,
// std::vector<U> ("a sequence"), std::map<std::string, U> ("a map"; a repeated key keeps the last
// value), records, enumerations, tagged variants and types with their own JsonCodec.
//
// ---- Enumerations --------------------------------------------------------------------------------
//   enum class Status { completed, cancelled };
//   template <> struct wexo::json::EnumTraits<Status> {
//     static constexpr std::array words = {word("completed", Status::completed),
//                                          word("cancelled", Status::cancelled)};
//   };
// Read from "completed" or {"completed":null}; written as "completed".
//
// ---- Internally tagged variants ------------------------------------------------------------------
//   using Scope = std::variant<AllAgents, SelectedAgents>;       // each alternative is a record
//   template <> struct wexo::json::TaggedTraits<Scope> {
//     static constexpr std::string_view name = "Scope";           // "internally tagged enum Scope"
//     static constexpr std::string_view tag = "mode";
//     static constexpr std::array<std::string_view, 2> words = {"all", "selected"};  // per alternative
//   };
// {"mode":"selected","profileIds":[...]} reads as SelectedAgents; the tag is written first. The
// tag may stand anywhere in the object; the other members are read by the alternative's own table
// (its unknown_keys apply, the tag is not one of its fields) under buffered-content rules, and their
// failures are reported at the tagged object itself: no deeper path, the position of its end (no
// position when the tagged value is the whole text). A tagged value nested in buffered content may
// also name its alternative by position: {"mode":1} (a larger number: "invalid value: integer `2`,
// expected variant index 0 <= i < 2").
// The array form is read too: ["selected",[...]] holds the tag first and then the alternative's
// fields in declared order (an empty array is "missing field `mode`", the missing tag); it is never
// written.
//
// ---- Own codecs ----------------------------------------------------------------------------------
//   template <> struct wexo::json::JsonCodec<Uuid> {
//     static bool decode(Decoder& d, Uuid& out);   // see decoder.hpp
//     static void encode(Encoder& e, const Uuid& value) { e.write_string(value.to_string()); }
//   };
//
// Any codec type can be the top-level value: decode_record<std::vector<X>>(text) works too.
// Declare the traits right after the type, before any use. Decoded types must be default
// constructible. Errors carry the path ("allocations[0].weightBps") and, from text, the position;
// the first fault in document order wins.

#include "common/json/codec_ops.hpp"
#include "common/json/decoder.hpp"
#include "common/json/encoder.hpp"
#include "common/json/error.hpp"
#include "common/json/value.hpp"
#include "common/result.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace wexo::json {

template <class T>
struct RecordTraits;
template <class T>
struct EnumTraits;
template <class T>
struct TaggedTraits;
template <class T>
struct JsonCodec;

// How the optional fields of a record write none.
enum class WriteNone : std::uint8_t { omit, null };

template <class E>
struct Word {
  std::string_view text;
  E value;
};
template <class E>
constexpr Word<E> word(std::string_view text, E value) {
  return {text, value};
}

namespace detail {

struct NoDefault {};
struct ValueInit {};
enum class FieldWrite : std::uint8_t { record_default, omit, null };

template <class T>
inline constexpr bool is_optional_v = false;
template <class U>
inline constexpr bool is_optional_v<std::optional<U>> = true;
template <class T>
inline constexpr bool is_vector_v = false;
template <class U, class A>
inline constexpr bool is_vector_v<std::vector<U, A>> = true;
template <class T>
inline constexpr bool is_string_map_v = false;
template <class U, class C, class A>
inline constexpr bool is_string_map_v<std::map<std::string, U, C, A>> = true;
template <class>
inline constexpr bool always_false = false;

}  // namespace detail

template <class T, class M, class D = detail::NoDefault>
struct Field {
  using default_type = D;

  std::string_view name;
  M T::*member;
  D fallback{};
  Absent map_absent = Absent::refuse;
  Absent array_absent = Absent::refuse;
  bool null_is_none = true;
  detail::FieldWrite write_none = detail::FieldWrite::record_default;
  std::array<std::string_view, 4> aliases{};
  std::size_t alias_count = 0;
  bool (*omit_when)(const M&) = nullptr;

  constexpr Field alias(std::string_view other) const {
    Field f = *this;
    f.aliases[f.alias_count++] = other;
    return f;
  }
  constexpr Field trailing() const {
    Field f = *this;
    f.array_absent = f.map_absent;
    return f;
  }
  constexpr Field array_required() const {
    Field f = *this;
    f.array_absent = Absent::refuse;
    return f;
  }
  constexpr Field null_refused() const {
    Field f = *this;
    f.null_is_none = false;
    return f;
  }
  constexpr Field write_null() const {
    Field f = *this;
    f.write_none = detail::FieldWrite::null;
    return f;
  }
  constexpr Field omit_none() const {
    Field f = *this;
    f.write_none = detail::FieldWrite::omit;
    return f;
  }
  constexpr Field omit_if(bool (*predicate)(const M&)) const {
    Field f = *this;
    f.omit_when = predicate;
    return f;
  }
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view name, M T::*member) {
  static_assert(!detail::is_optional_v<M>, "use optional(...) for a std::optional member");
  return Field<T, M>{name, member};
}

template <class T, class U>
constexpr Field<T, std::optional<U>> optional(std::string_view name, std::optional<U> T::*member) {
  Field<T, std::optional<U>> f{name, member};
  f.map_absent = Absent::none;
  return f;
}

template <class T, class M>
constexpr Field<T, M, detail::ValueInit> with_default(std::string_view name, M T::*member) {
  Field<T, M, detail::ValueInit> f{name, member};
  f.map_absent = Absent::fallback;
  f.array_absent = Absent::fallback;
  return f;
}

template <class T, class M, class D>
constexpr Field<T, M, D> with_default(std::string_view name, M T::*member, D fallback) {
  Field<T, M, D> f{name, member, fallback};
  f.map_absent = Absent::fallback;
  f.array_absent = Absent::fallback;
  return f;
}

template <class T>
concept Record = requires {
  RecordTraits<T>::fields;
};
template <class T>
concept Enumeration = requires {
  EnumTraits<T>::words;
};
template <class T>
concept TaggedVariant = requires {
  TaggedTraits<T>::tag;
};
template <class T>
concept HasJsonCodec = requires(Decoder& d, T& out, Encoder& e, const T& in) {
  JsonCodec<T>::decode(d, out);
  JsonCodec<T>::encode(e, in);
};

namespace detail {

template <class T>
bool decode_value(Decoder& d, T& out);
template <class T>
void encode_value(Encoder& e, const T& value);

template <class M, class D>
M make_fallback(const D& fallback) {
  if constexpr (std::is_same_v<D, ValueInit>) {
    return M{};
  } else if constexpr (std::is_invocable_v<const D&>) {
    return M(fallback());
  } else {
    return M(fallback);
  }
}

template <class T>
struct RecordMeta {
  using Traits = RecordTraits<T>;
  static constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(Traits::fields)>>;
  static constexpr UnknownKeys unknown_keys() {
    if constexpr (requires { Traits::unknown_keys; }) {
      return Traits::unknown_keys;
    } else {
      return UnknownKeys::refuse;
    }
  }
  static constexpr bool array_form() {
    if constexpr (requires { Traits::array_form; }) {
      return Traits::array_form;
    } else {
      return true;
    }
  }
  static constexpr WriteNone write_none() {
    if constexpr (requires { Traits::write_none; }) {
      return Traits::write_none;
    } else {
      return WriteNone::omit;
    }
  }
};

template <class T, std::size_t I>
bool decode_field(Decoder& d, void* record) {
  constexpr const auto& f = std::get<I>(RecordTraits<T>::fields);
  auto& member = static_cast<T*>(record)->*(f.member);
  using M = std::remove_reference_t<decltype(member)>;
  if constexpr (is_optional_v<M>) {
    if constexpr (f.null_is_none) {
      bool was_null = false;
      if (!d.take_null(was_null)) return false;
      if (was_null) {
        member.reset();
        return true;
      }
    }
    return decode_value(d, member.emplace());
  } else {
    return decode_value(d, member);
  }
}

template <class T, std::size_t I>
void set_absent(void* record) {
  constexpr const auto& f = std::get<I>(RecordTraits<T>::fields);
  auto& member = static_cast<T*>(record)->*(f.member);
  using M = std::remove_reference_t<decltype(member)>;
  using D = typename std::remove_cvref_t<decltype(f)>::default_type;
  if constexpr (!std::is_same_v<D, NoDefault>) {
    member = make_fallback<M>(f.fallback);
  } else if constexpr (is_optional_v<M>) {
    member.reset();
  }
}

template <class T, std::size_t I>
bool omit_field(const void* record) {
  constexpr const auto& f = std::get<I>(RecordTraits<T>::fields);
  const auto& member = static_cast<const T*>(record)->*(f.member);
  using M = std::remove_cvref_t<decltype(member)>;
  if (f.omit_when != nullptr && f.omit_when(member)) return true;
  if constexpr (is_optional_v<M>) {
    constexpr bool omit_none = f.write_none == FieldWrite::omit || (f.write_none == FieldWrite::record_default &&
                                                                    RecordMeta<T>::write_none() == WriteNone::omit);
    return omit_none && !member.has_value();
  }
  return false;
}

template <class T, std::size_t I>
void encode_field(Encoder& e, const void* record) {
  constexpr const auto& f = std::get<I>(RecordTraits<T>::fields);
  encode_value(e, static_cast<const T*>(record)->*(f.member));
}

template <class T, std::size_t I>
constexpr FieldOps field_ops() {
  constexpr const auto& f = std::get<I>(RecordTraits<T>::fields);
  return FieldOps{f.name,
                  f.aliases.data(),
                  f.alias_count,
                  f.map_absent,
                  f.array_absent,
                  &decode_field<T, I>,
                  &set_absent<T, I>,
                  &omit_field<T, I>,
                  &encode_field<T, I>};
}

template <class T, std::size_t... I>
constexpr std::array<FieldOps, sizeof...(I)> make_field_table(std::index_sequence<I...>) {
  return {field_ops<T, I>()...};
}

template <class T>
bool run_after_decode(Decoder& d, void* record) {
  auto result = RecordTraits<T>::after_decode(*static_cast<T*>(record));
  if (!result.has_value()) return d.fail_data(std::move(result).error());
  return true;
}

template <class T>
constexpr bool (*after_decode_hook())(Decoder&, void*) {
  if constexpr (requires(T & record) { RecordTraits<T>::after_decode(record); }) {
    return &run_after_decode<T>;
  } else {
    return nullptr;
  }
}

template <class T>
inline constexpr auto record_fields = make_field_table<T>(std::make_index_sequence<RecordMeta<T>::count>{});

template <class T>
inline constexpr RecordOps record_ops{RecordTraits<T>::name,       RecordMeta<T>::unknown_keys(),
                                      RecordMeta<T>::array_form(), record_fields<T>.data(),
                                      RecordMeta<T>::count,        after_decode_hook<T>()};

template <class E>
struct EnumMeta {
  static constexpr std::size_t count = EnumTraits<E>::words.size();
  static constexpr std::array<std::string_view, count> texts = [] {
    std::array<std::string_view, count> out{};
    for (std::size_t i = 0; i < count; ++i) out[i] = EnumTraits<E>::words[i].text;
    return out;
  }();
};

template <class E>
inline constexpr EnumOps enum_ops{EnumMeta<E>::texts.data(), EnumMeta<E>::count};

template <class V>
struct TaggedMeta {
  static constexpr std::size_t count = std::variant_size_v<V>;
  static_assert(TaggedTraits<V>::words.size() == count, "one tag word per alternative");
  static constexpr std::array<std::string_view, count> words = [] {
    std::array<std::string_view, count> out{};
    for (std::size_t i = 0; i < count; ++i) out[i] = TaggedTraits<V>::words[i];
    return out;
  }();
  static constexpr std::array<const RecordOps*, count> alternatives = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<const RecordOps*, count>{&record_ops<std::variant_alternative_t<I, V>>...};
  }
  (std::make_index_sequence<count>{});

  template <std::size_t... I>
  static void* emplace_at(V& variant, std::size_t index, std::index_sequence<I...>) {
    void* out = nullptr;
    (void)((index == I && (out = &variant.template emplace<I>(), true)) || ...);
    return out;
  }
  static void* emplace(void* variant, std::size_t index) {
    return emplace_at(*static_cast<V*>(variant), index, std::make_index_sequence<count>{});
  }
  static std::size_t index(const void* variant) { return static_cast<const V*>(variant)->index(); }
  static const void* get(const void* variant) {
    return std::visit([](const auto& alternative) -> const void* { return &alternative; },
                      *static_cast<const V*>(variant));
  }
};

template <class V>
inline constexpr TaggedOps tagged_ops{TaggedTraits<V>::name,
                                      TaggedTraits<V>::tag,
                                      TaggedMeta<V>::words.data(),
                                      TaggedMeta<V>::count,
                                      TaggedMeta<V>::alternatives.data(),
                                      &TaggedMeta<V>::emplace,
                                      &TaggedMeta<V>::index,
                                      &TaggedMeta<V>::get};

template <class T>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}

template <class T>
bool decode_value(Decoder& d, T& out) {
  if constexpr (HasJsonCodec<T>) {
    return JsonCodec<T>::decode(d, out);
  } else if constexpr (Record<T>) {
    return d.decode_record(record_ops<T>, &out);
  } else if constexpr (Enumeration<T>) {
    std::size_t index = 0;
    if (!d.decode_enum(enum_ops<T>, index)) return false;
    out = EnumTraits<T>::words[index].value;
    return true;
  } else if constexpr (TaggedVariant<T>) {
    return d.decode_tagged(tagged_ops<T>, &out);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return d.read_string(out);
  } else if constexpr (std::is_same_v<T, bool>) {
    return d.read_bool(out);
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    static_assert(sizeof(T) <= 8 && !std::is_same_v<T, char>, "unsupported integer type");
    std::uint64_t value = 0;
    if (!d.read_unsigned(value, std::numeric_limits<T>::max(), integer_name<T>())) return false;
    out = static_cast<T>(value);
    return true;
  } else if constexpr (std::is_integral_v<T>) {
    static_assert(sizeof(T) <= 8 && !std::is_same_v<T, char>, "unsupported integer type");
    std::int64_t value = 0;
    if (!d.read_signed(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), integer_name<T>())) {
      return false;
    }
    out = static_cast<T>(value);
    return true;
  } else if constexpr (std::is_same_v<T, double>) {
    return d.read_float(out);
  } else if constexpr (std::is_same_v<T, Json>) {
    return d.read_any(out);
  } else if constexpr (is_optional_v<T>) {
    bool was_null = false;
    if (!d.take_null(was_null)) return false;
    if (was_null) {
      out.reset();
      return true;
    }
    return decode_value(d, out.emplace());
  } else if constexpr (is_vector_v<T>) {
    if (!d.begin_array("a sequence")) return false;
    out.clear();
    for (std::size_t index = 0;; ++index) {
      bool more = false;
      if (!d.next_element(more)) return false;
      if (!more) break;
      typename T::value_type element{};
      if (!decode_value(d, element)) {
        d.add_index_segment(index);
        return false;
      }
      out.push_back(std::move(element));
    }
    return d.end_array();
  } else if constexpr (is_string_map_v<T>) {
    if (!d.begin_object("a map")) return false;
    out.clear();
    std::string key;
    for (;;) {
      bool more = false;
      if (!d.next_key(key, more)) return false;
      if (!more) break;
      if (!d.member_value()) return false;
      typename T::mapped_type element{};
      if (!decode_value(d, element)) {
        d.add_key_segment(key);
        return false;
      }
      out.insert_or_assign(key, std::move(element));
    }
    return d.end_object();
  } else {
    static_assert(always_false<T>,
                  "no JSON codec for this type: declare RecordTraits, EnumTraits, TaggedTraits or JsonCodec");
    return false;
  }
}

template <class T>
void encode_value(Encoder& e, const T& value) {
  if constexpr (HasJsonCodec<T>) {
    JsonCodec<T>::encode(e, value);
  } else if constexpr (Record<T>) {
    e.write_record(record_ops<T>, &value);
  } else if constexpr (Enumeration<T>) {
    for (const auto& w : EnumTraits<T>::words) {
      if (w.value == value) return e.write_string(w.text);
    }
    e.write_null();
  } else if constexpr (TaggedVariant<T>) {
    e.write_tagged(tagged_ops<T>, &value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    e.write_string(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    e.write_bool(value);
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    e.write_unsigned(value);
  } else if constexpr (std::is_integral_v<T>) {
    e.write_signed(value);
  } else if constexpr (std::is_same_v<T, double>) {
    e.write_float(value);
  } else if constexpr (std::is_same_v<T, Json>) {
    e.write_value(value);
  } else if constexpr (is_optional_v<T>) {
    if (value) {
      encode_value(e, *value);
    } else {
      e.write_null();
    }
  } else if constexpr (is_vector_v<T>) {
    e.begin_array();
    for (const auto& element : value) encode_value(e, element);
    e.end_array();
  } else if constexpr (is_string_map_v<T>) {
    e.begin_object();
    for (const auto& [key, element] : value) {
      e.write_key(key);
      encode_value(e, element);
    }
    e.end_object();
  } else {
    static_assert(always_false<T>,
                  "no JSON codec for this type: declare RecordTraits, EnumTraits, TaggedTraits or JsonCodec");
  }
}

// Drops the position of an error (content decoding reports none).
JsonError without_position(JsonError error);
Result<void, JsonError> check_document(std::string_view text);

}  // namespace detail

// From text (a reply body, a file, a request body): duplicate keys are errors, errors carry the
// position, nothing but whitespace may follow the value.
template <class T>
Result<T, JsonError> decode_record(std::string_view text) {
  Decoder d(text);
  T out{};
  if (!detail::decode_value(d, out) || !d.finish_document()) return unexpected(d.take_error());
  return out;
}

// From an already parsed value (frame payloads): repeated keys were already collapsed, no position.
template <class T>
Result<T, JsonError> decode_record_from_value(const Json& value) {
  Decoder d(value);
  T out{};
  if (!detail::decode_value(d, out)) return unexpected(d.take_error());
  return out;
}

// The same from a value it may take apart: strings and free-form members move into the record.
template <class T>
Result<T, JsonError> decode_record_from_value(Json&& value) {
  Decoder d(std::move(value));
  T out{};
  if (!detail::decode_value(d, out)) return unexpected(d.take_error());
  return out;
}

// From text under the rules of buffered content: the whole text is checked first (its syntax
// errors keep their position), then read with duplicate keys refused, one element too many as
// "invalid length N, expected M elements in sequence", enumerations also as {"word":{}}, and no
// position in the errors.
template <class T>
Result<T, JsonError> decode_record_from_content(std::string_view text) {
  if (auto checked = detail::check_document(text); !checked) return unexpected(std::move(checked).error());
  Decoder d(text);
  d.set_content_mode(true);
  T out{};
  if (!detail::decode_value(d, out)) return unexpected(detail::without_position(d.take_error()));
  return out;
}

// Compact text with record members in declared order (Json members sorted).
template <class T>
std::string encode_record(const T& value) {
  TextEncoder e;
  detail::encode_value(e, value);
  return e.take();
}

// The append-into-buffer form: appends the text to `out`, after making room for `size_hint` more
// bytes (see append_json), so a large record is not written into a buffer regrown from empty.
template <class T>
void encode_record_into(std::string& out, const T& value, std::size_t size_hint = 0) {
  out.reserve(out.size() + size_hint);
  TextEncoder e(out);
  detail::encode_value(e, value);
}

// A generic value: every object sorted by key, integers in the reader's kinds.
template <class T>
Json to_value(const T& value) {
  ValueEncoder e;
  detail::encode_value(e, value);
  return e.take();
}

// A value whose record objects keep their declared order (write it with write_json).
template <class T>
OrderedJson to_ordered_value(const T& value) {
  OrderedValueEncoder e;
  detail::encode_value(e, value);
  return e.take();
}

}  // namespace wexo::json
