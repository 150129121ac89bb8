/*
 * Keeps number kinds consistent between values built in code and values read from text, and
 * compares trees without depending on how an integer is stored. The builders choose the kind up
 * front, normalize_numbers repairs an existing tree, and both json_equal overloads share one
 * recursive template.
 */
#include "common/json/value.hpp"

#include <cmath>

namespace wexo::json {

Json json_integer(std::int64_t value) {
  // json_integer(5) is stored unsigned, json_integer(-5) signed.
  if (value >= 0) return Json(static_cast<std::uint64_t>(value));
  return Json(value);
}

Json json_unsigned(std::uint64_t value) { return Json(value); }

Json json_float(double value) {
  if (!std::isfinite(value)) return Json(nullptr);
  return Json(value);
}

void normalize_numbers(Json& value) {
  switch (value.type()) {
    case Json::value_t::number_integer: {
      auto v = value.get<std::int64_t>();
      if (v >= 0) value = static_cast<std::uint64_t>(v);
      break;
    }
    case Json::value_t::array:
    case Json::value_t::object:
      // Iterating an object yields its member values, so one loop serves arrays and objects; the
      // reference makes the change in place.
      for (auto& element : value) normalize_numbers(element);
      break;
    default: break;
  }
}

namespace {

template <class J>
bool is_integer(const J& v) {
  return v.is_number_integer();  // true for both signed and unsigned kinds
}

template <class J>
bool integers_equal(const J& a, const J& b) {
  const bool a_neg = a.is_number_unsigned() ? false : a.template get<std::int64_t>() < 0;
  const bool b_neg = b.is_number_unsigned() ? false : b.template get<std::int64_t>() < 0;
  // Signs are compared before any cast; otherwise -1 would convert to 18446744073709551615 and
  // equal that unsigned value.
  if (a_neg != b_neg) return false;
  if (a_neg) return a.template get<std::int64_t>() == b.template get<std::int64_t>();
  auto as_unsigned = [](const J& v) {
    return v.is_number_unsigned() ? v.template get<std::uint64_t>()
                                  : static_cast<std::uint64_t>(v.template get<std::int64_t>());
  };
  return as_unsigned(a) == as_unsigned(b);
}

template <class J>
bool equal_impl(const J& a, const J& b) {
  // Integers are settled before the type test, which would call a signed 5 and an unsigned 5
  // different. An integer against any other kind is unequal.
  if (is_integer(a) || is_integer(b)) return is_integer(a) && is_integer(b) && integers_equal(a, b);
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case J::value_t::null:
    case J::value_t::discarded: return true;
    case J::value_t::boolean: return a.template get<bool>() == b.template get<bool>();
    // Plain double comparison: 0.0 equals -0.0, and NaN does not equal itself.
    case J::value_t::number_float: return a.template get<double>() == b.template get<double>();
    case J::value_t::string:
      return a.template get_ref<const typename J::string_t&>() == b.template get_ref<const typename J::string_t&>();
    case J::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!equal_impl(a[i], b[i])) return false;
      }
      return true;
    }
    case J::value_t::object: {
      if (a.size() != b.size()) return false;
      // Members are looked up by key, so their order does not matter, even for OrderedJson. With
      // equal sizes and unique keys, finding every key of a in b proves that the key sets match.
      for (auto it = a.begin(); it != a.end(); ++it) {
        auto other = b.find(it.key());
        if (other == b.end() || !equal_impl(it.value(), *other)) return false;
      }
      return true;
    }
    case J::value_t::binary: return a.get_binary() == b.get_binary();
    default: return false;
  }
}

}  // namespace

bool json_equal(const Json& a, const Json& b) { return equal_impl(a, b); }
bool json_equal(const OrderedJson& a, const OrderedJson& b) { return equal_impl(a, b); }

}  // namespace wexo::json
