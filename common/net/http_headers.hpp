#pragma once
// An ordered list of HTTP header fields with case-insensitive lookup by name.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wexo::net {

// True when `a` and `b` are equal ignoring ASCII case.
bool equals_ignore_case(std::string_view a, std::string_view b);

// A header name is an RFC 9110 token; a value holds no CR, LF or NUL.
bool is_valid_header_name(std::string_view name);
bool is_valid_header_value(std::string_view value);

class HttpHeaders {
 public:
  using Field = std::pair<std::string, std::string>;

  HttpHeaders() = default;
  HttpHeaders(std::initializer_list<Field> fields) : fields_(fields) {}

  // The first value of `name`, if any.
  std::optional<std::string_view> get(std::string_view name) const;
  // Every value of `name`, in order.
  std::vector<std::string_view> get_all(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }

  // Replaces every field named `name` by one field.
  void set(std::string name, std::string value);
  // Appends a field, keeping earlier ones of the same name.
  void add(std::string name, std::string value);
  // Room for `count` fields in all, so that adding up to that many does not move the earlier ones.
  void reserve(std::size_t count) { fields_.reserve(count); }
  // Removes every field named `name`; returns how many were removed.
  std::size_t remove(std::string_view name);

  // The first field that is not a valid name/value pair, if any.
  const Field* first_invalid() const;

  const std::vector<Field>& fields() const { return fields_; }
  std::size_t size() const { return fields_.size(); }
  bool empty() const { return fields_.empty(); }
  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }

 private:
  std::vector<Field> fields_;
};

}  // namespace wexo::net
