#pragma once
// The rows a statement returned, read by column name or position.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/result.hpp"
#include "common/sql/sql_error.hpp"
#include "common/sql/sql_type.hpp"
#include "common/sql/value.hpp"

namespace wexo::sql {

// Where the cells of a result live (the driver's result, or a copy of it).
class CellStore {
 public:
  virtual ~CellStore() = default;
  virtual std::size_t row_count() const = 0;
  virtual Cell cell(std::size_t row, std::size_t column) const = 0;
};

class ResultSet;

// One row of a ResultSet; valid while the ResultSet lives.
class Row {
 public:
  Row(const ResultSet& set, std::size_t index) : set_(&set), index_(index) {}

  std::size_t size() const;
  Cell cell(std::size_t column) const;
  // The index of the column with exactly this name.
  std::optional<std::size_t> column_index(std::string_view name) const;

  // The value of the named column; a missing column, a NULL (unless T is optional) or a value of
  // another kind fails with `ErrorKind::decode` naming the column.
  template <typename T>
  Result<T, SqlError> get(std::string_view column) const {
    auto index = column_index(column);
    if (!index) return unexpected(SqlError::make(ErrorKind::decode, fmt::format("no column named `{}`", column)));
    return with_column(SqlType<T>::from_cell(cell(*index)), column);
  }
  // The value at a position, for results that are bare values or tuples.
  template <typename T>
  Result<T, SqlError> at(std::size_t index) const {
    if (index >= size()) {
      return unexpected(SqlError::make(ErrorKind::decode, fmt::format("no column at index {}", index)));
    }
    return with_column(SqlType<T>::from_cell(cell(index)), column_name(index));
  }

  std::string_view column_name(std::size_t index) const;

 private:
  template <typename T>
  static Result<T, SqlError> with_column(Result<T, SqlError> r, std::string_view column) {
    if (!r) r.error().message = fmt::format("column `{}`: {}", column, r.error().message);
    return r;
  }

  const ResultSet* set_;
  std::size_t index_;
};

class ResultSet {
 public:
  ResultSet() = default;
  ResultSet(Dialect dialect, std::vector<std::string> columns, std::shared_ptr<const CellStore> cells,
            std::int64_t rows_affected)
      : dialect_(dialect), columns_(std::move(columns)), cells_(std::move(cells)), rows_affected_(rows_affected) {}

  Dialect dialect() const { return dialect_; }
  std::size_t size() const { return cells_ ? cells_->row_count() : 0; }
  bool empty() const { return size() == 0; }
  Row row(std::size_t index) const { return Row(*this, index); }
  Row operator[](std::size_t index) const { return row(index); }
  const std::vector<std::string>& columns() const { return columns_; }
  // Rows changed by an INSERT, UPDATE or DELETE (0 for other statements).
  std::int64_t rows_affected() const { return rows_affected_; }

  class Iterator {
   public:
    Iterator(const ResultSet* set, std::size_t index) : set_(set), index_(index) {}
    Row operator*() const { return Row(*set_, index_); }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    bool operator==(const Iterator& other) const { return index_ == other.index_; }

   private:
    const ResultSet* set_;
    std::size_t index_;
  };
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, size()); }

 private:
  friend class Row;
  Dialect dialect_ = Dialect::sqlite;
  std::vector<std::string> columns_;
  std::shared_ptr<const CellStore> cells_;
  std::int64_t rows_affected_ = 0;
};

inline std::size_t Row::size() const { return set_->columns_.size(); }
inline Cell Row::cell(std::size_t column) const { return set_->cells_->cell(index_, column); }
inline std::string_view Row::column_name(std::size_t index) const { return set_->columns_[index]; }
inline std::optional<std::size_t> Row::column_index(std::string_view name) const {
  const auto& columns = set_->columns_;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i] == name) return i;
  }
  return std::nullopt;
}

}  // namespace wexo::sql
