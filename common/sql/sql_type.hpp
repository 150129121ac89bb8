#pragma once
// How C++ types bind as parameters and read from result cells. Specialise `SqlType<T>` for a new
// type with `static Param to_param(const T&)` and/or `static Result<T, SqlError> from_cell(const Cell&)`.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/bytes.hpp"
#include "common/json/value.hpp"
#include "common/result.hpp"
#include "common/sql/cell_decode.hpp"
#include "common/sql/sql_error.hpp"
#include "common/sql/value.hpp"
#include "common/uuid.hpp"

namespace wexo::sql {

template <typename T, typename = void>
struct SqlType;

template <>
struct SqlType<bool> {
  static Param to_param(bool v) { return Param::boolean(v); }
  static Result<bool, SqlError> from_cell(const Cell& c) { return read_bool(c); }
};
template <>
struct SqlType<std::int32_t> {
  static Param to_param(std::int32_t v) { return Param::int32(v); }
  static Result<std::int32_t, SqlError> from_cell(const Cell& c) { return read_int32(c); }
};
template <>
struct SqlType<std::int64_t> {
  static Param to_param(std::int64_t v) { return Param::int64(v); }
  static Result<std::int64_t, SqlError> from_cell(const Cell& c) { return read_int64(c); }
};
template <>
struct SqlType<std::uint32_t> {
  static Param to_param(std::uint32_t v) { return Param::int64(v); }
};
template <>
struct SqlType<double> {
  static Param to_param(double v) { return Param::float64(v); }
  static Result<double, SqlError> from_cell(const Cell& c) { return read_double(c); }
};
template <>
struct SqlType<std::string> {
  static Param to_param(const std::string& v) { return Param::text(v); }
  static Result<std::string, SqlError> from_cell(const Cell& c) { return read_text(c); }
};
template <>
struct SqlType<std::string_view> {
  static Param to_param(std::string_view v) { return Param::text(std::string(v)); }
};
template <>
struct SqlType<const char*> {
  static Param to_param(const char* v) { return v ? Param::text(v) : Param::null_of(Param::Type::text); }
};
template <>
struct SqlType<std::nullptr_t> {
  static Param to_param(std::nullptr_t) { return Param::null_of(Param::Type::untyped_null); }
};
template <>
struct SqlType<Bytes> {
  static Param to_param(const Bytes& v) { return Param::bytes(std::string(v.begin(), v.end())); }
  static Result<Bytes, SqlError> from_cell(const Cell& c) {
    return read_bytes(c).transform([](std::string s) { return Bytes(s.begin(), s.end()); });
  }
};
template <>
struct SqlType<ByteView> {
  static Param to_param(ByteView v) { return Param::bytes(std::string(v.begin(), v.end())); }
};
// UUIDs: 16-byte BLOB / UUID.
template <>
struct SqlType<Uuid> {
  static Param to_param(const Uuid& v) { return Param::uuid_bytes(wexo::to_string(v.view())); }
  static Result<Uuid, SqlError> from_cell(const Cell& c) {
    WEXO_TRY(std::string bytes, read_uuid_bytes(c));
    return Uuid(*Uuid::from_slice(as_bytes(bytes)));
  }
};
// Lists of UUIDs: PostgreSQL UUID[] (`id = ANY($1)`). SQLite has no list parameter: build
// `IN ($1, $2, ...)` with one placeholder per id (SqlBuilder).
template <>
struct SqlType<std::vector<Uuid>> {
  static Param to_param(const std::vector<Uuid>& v) {
    std::vector<std::string> items;
    items.reserve(v.size());
    for (const auto& id : v) items.push_back(wexo::to_string(id.view()));
    return Param::uuid_list(std::move(items));
  }
  static Result<std::vector<Uuid>, SqlError> from_cell(const Cell& c) {
    WEXO_TRY(std::vector<std::string> items, read_uuid_bytes_list(c));
    std::vector<Uuid> out;
    out.reserve(items.size());
    for (const auto& item : items) out.push_back(*Uuid::from_slice(as_bytes(item)));
    return out;
  }
};
// Lists of texts: SQLite JSON array text, PostgreSQL TEXT[].
template <>
struct SqlType<std::vector<std::string>> {
  static Param to_param(const std::vector<std::string>& v) { return Param::text_list(v); }
  static Result<std::vector<std::string>, SqlError> from_cell(const Cell& c);
};
// Fixed-size byte strings (digests): bind as bytes, read back only when the length matches.
template <std::size_t N>
struct SqlType<std::array<std::uint8_t, N>> {
  static Param to_param(const std::array<std::uint8_t, N>& v) { return Param::bytes(std::string(v.begin(), v.end())); }
  static Result<std::array<std::uint8_t, N>, SqlError> from_cell(const Cell& c) {
    WEXO_TRY(std::string bytes, read_bytes(c));
    if (bytes.size() != N) return unexpected(SqlError::make(ErrorKind::decode, "byte string has the wrong length"));
    std::array<std::uint8_t, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<std::uint8_t>(bytes[i]);
    return out;
  }
};
// Any UTC time point binds as a timestamp (SQLite keeps milliseconds, PostgreSQL microseconds);
// reading gives a Timestamp.
template <typename D>
struct SqlType<std::chrono::sys_time<D>> {
  static Param to_param(std::chrono::sys_time<D> v) {
    return Param::timestamp(std::chrono::floor<Timestamp::duration>(v));
  }
  static Result<Timestamp, SqlError> from_cell(const Cell& c) requires std::is_same_v<D, Timestamp::duration> {
    return read_timestamp(c);
  }
};
// JSON documents: SQLite JSON text, PostgreSQL JSONB (JSON columns read too). Written and read with
// the project's own JSON writer and reader. Typed records stored as JSON convert through Json.
template <>
struct SqlType<Json> {
  static Param to_param(const Json& v);
  static Result<Json, SqlError> from_cell(const Cell& c);
};

// Optional values: none binds as a NULL of the inner type and reads from NULL.
template <typename T>
struct SqlType<std::optional<T>> {
  static Param to_param(const std::optional<T>& v) {
    if (v) return SqlType<T>::to_param(*v);
    auto typed = SqlType<T>::to_param(T{});
    return Param::null_of(typed.type);
  }
  static Result<std::optional<T>, SqlError> from_cell(const Cell& c) {
    if (c.null) return std::optional<T>();
    return SqlType<T>::from_cell(c).transform([](T v) { return std::optional<T>(std::move(v)); });
  }
};

// Converts one argument to its bound form; arrays of char and string literals bind as text.
template <typename A>
Param to_param(const A& value) {
  using T = std::decay_t<A>;
  if constexpr (std::is_same_v<T, char*>) {
    return SqlType<const char*>::to_param(value);
  } else if constexpr (std::is_same_v<T, int> && !std::is_same_v<int, std::int32_t>) {
    return SqlType<std::int64_t>::to_param(value);
  } else {
    return SqlType<T>::to_param(value);
  }
}

// A parameter that is already in bound form passes through unchanged.
template <>
struct SqlType<Param> {
  static Param to_param(const Param& p) { return p; }
};

template <typename... A>
Params make_params(const A&... args) {
  Params params;
  params.reserve(sizeof...(A));
  (params.push_back(to_param(args)), ...);
  return params;
}

}  // namespace wexo::sql
