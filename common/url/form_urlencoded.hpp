#pragma once
// The application/x-www-form-urlencoded serializer browsers use for query strings and form bodies:
// ASCII letters, digits, "*", "-", "." and "_" stay as they are, a space becomes "+", and every other
// byte becomes "%" and two upper-case hexadecimal digits. Pairs are written name=value, joined by "&".
//
//   form_urlencode("http://127.0.0.1:6790");   // "http%3A%2F%2F127.0.0.1%3A6790"
//   form_urlencode_pairs({{"a", "x y"}, {"b", "1+1"}});   // "a=x+y&b=1%2B1"

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace wexo {

struct FormPair {
  std::string_view name;
  std::string_view value;
};

// One name or value, encoded.
std::string form_urlencode(std::string_view text);

// The pairs in their order, each as encoded name, "=", encoded value, joined by "&".
std::string form_urlencode_pairs(std::span<const FormPair> pairs);
inline std::string form_urlencode_pairs(std::initializer_list<FormPair> pairs) {
  return form_urlencode_pairs(std::span<const FormPair>(pairs.begin(), pairs.size()));
}

}  // namespace wexo
