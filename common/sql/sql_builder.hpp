#pragma once
// Statements assembled at run time: fixed SQL pieces and bound values, never input in the text.
//
//   SqlBuilder q("SELECT id FROM agent_profiles WHERE project_id = ");
//   q.bind(project_id).sql(" AND id IN (").bind_list(ids).sql(")");
//   co_await pool.fetch_all<Uuid>(q.text(), q.params());
//
// Each bound value gets the next `$n`; the SQLite layer rewrites them to `?n` like any statement.
// An empty list gives `IN ()`, which SQLite reads as the empty set and PostgreSQL refuses: PostgreSQL
// statements test membership with one array parameter (`id = ANY($2)`) instead.

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "common/sql/sql_type.hpp"
#include "common/sql/value.hpp"

namespace wexo::sql {

class SqlBuilder {
 public:
  SqlBuilder() = default;
  explicit SqlBuilder(std::string_view start) : text_(start) {}

  // Appends fixed SQL text. Never pass text that came from input.
  SqlBuilder& sql(std::string_view text) {
    text_ += text;
    return *this;
  }
  // Appends `$n` and binds the value to it.
  template <typename T>
  SqlBuilder& bind(const T& value) {
    params_.push_back(to_param(value));
    text_ += fmt::format("${}", params_.size());
    return *this;
  }
  // Appends `$n, $n+1, ...`, one placeholder per value.
  template <typename Range>
  SqlBuilder& bind_list(const Range& values) {
    bool first = true;
    for (const auto& value : values) {
      if (!first) text_ += ", ";
      first = false;
      bind(value);
    }
    return *this;
  }

  const std::string& text() const { return text_; }
  const Params& params() const { return params_; }
  Params take_params() { return std::move(params_); }

 private:
  std::string text_;
  Params params_;
};

}  // namespace wexo::sql
