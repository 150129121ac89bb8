#pragma once
// Row records: described once by a column table, decoded in full or not at all.
//
//   struct ProjectRow { Uuid id; std::string slug; bool enabled; Timestamp created_at; };
//   template <> struct sql::RowTraits<ProjectRow> {
//     static constexpr auto columns = std::tuple{
//         sql::column("id", &ProjectRow::id), sql::column("slug", &ProjectRow::slug),
//         sql::column("enabled", &ProjectRow::enabled), sql::column("created_at", &ProjectRow::created_at)};
//   };
//
// A RowTraits may instead give `static Result<T, SqlError> decode(const Row&)` for rows that need
// more than a column table. Without RowTraits, a std::tuple / std::pair is read by position and a
// single value type (std::int64_t, std::string, ...) from the first column.

#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "common/result.hpp"
#include "common/sql/result_set.hpp"
#include "common/sql/sql_error.hpp"

namespace wexo::sql {

template <typename T>
struct RowTraits;

template <typename Record, typename Field>
struct ColumnField {
  std::string_view name;
  Field Record::*member;
};

template <typename Record, typename Field>
constexpr ColumnField<Record, Field> column(std::string_view name, Field Record::*member) {
  return {name, member};
}

namespace detail {

template <typename T>
concept HasRowDecode = requires(const Row& row) {
  {RowTraits<T>::decode(row)};
};
template <typename T>
concept HasColumnTable = requires {
  RowTraits<T>::columns;
};
template <typename T>
concept ReadsFromCell = requires(const Cell& cell) {
  {SqlType<T>::from_cell(cell)};
};
template <typename T>
struct is_tuple_like : std::false_type {};
template <typename... A>
struct is_tuple_like<std::tuple<A...>> : std::true_type {};
template <typename A, typename B>
struct is_tuple_like<std::pair<A, B>> : std::true_type {};

template <typename T, std::size_t... I>
Result<T, SqlError> decode_positional(const Row& row, std::index_sequence<I...>) {
  T out{};
  std::optional<SqlError> failure;
  auto read = [&](auto& slot, std::size_t index) {
    if (failure) return;
    auto value = row.at<std::decay_t<decltype(slot)>>(index);
    if (value) {
      slot = std::move(value).value();
    } else {
      failure = std::move(value).error();
    }
  };
  (read(std::get<I>(out), I), ...);
  if (failure) return unexpected(std::move(*failure));
  return out;
}

}  // namespace detail

template <typename T>
Result<T, SqlError> decode_row(const Row& row) {
  if constexpr (detail::HasRowDecode<T>) {
    return RowTraits<T>::decode(row);
  } else if constexpr (detail::HasColumnTable<T>) {
    T out{};
    std::optional<SqlError> failure;
    std::apply(
        [&](const auto&... field) {
          auto read = [&](const auto& f) {
            if (failure) return;
            using Field = std::decay_t<decltype(out.*(f.member))>;
            auto value = row.get<Field>(f.name);
            if (value) {
              out.*(f.member) = std::move(value).value();
            } else {
              failure = std::move(value).error();
            }
          };
          (read(field), ...);
        },
        RowTraits<T>::columns);
    if (failure) return unexpected(std::move(*failure));
    return out;
  } else if constexpr (detail::is_tuple_like<T>::value) {
    return detail::decode_positional<T>(row, std::make_index_sequence<std::tuple_size_v<T>>{});
  } else {
    static_assert(detail::ReadsFromCell<T>, "give the row type a RowTraits (columns or decode)");
    return row.at<T>(0);
  }
}

// The first row of `rows` decoded; none when there is no row.
template <typename T>
Result<std::optional<T>, SqlError> decode_first_row(const ResultSet& rows) {
  if (rows.empty()) return std::optional<T>();
  auto decoded = decode_row<T>(rows.row(0));
  if (!decoded) return unexpected(std::move(decoded).error());
  return std::optional<T>(std::move(decoded).value());
}

}  // namespace wexo::sql
