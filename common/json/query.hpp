#pragma once
// The query-string reader: a URL query read into a record described by RecordTraits, by the same
// field tables as JSON bodies.
//
// - The query is split at "&" into pairs, each pair at its first "=" (no "=": an empty value);
//   "+" is a space and percent-escapes are decoded in keys and values (form-urlencoded), invalid
//   UTF-8 becomes U+FFFD; empty pieces ("a=1&&b=2") are dropped.
// - Pairs are matched to the record's keys in order: unknown keys follow the record's policy, a
//   repeated known key is "duplicate field", a missing required one "missing field".
// - Every value is text: a string field takes it as it is (empty is the empty text, not absent), an
//   integer field parses it as a decimal integer with an optional leading "+" ("invalid digit found
//   in string", "cannot parse integer from empty string", "number too large to fit in target type"),
//   a bool field takes "true"/"false", custom codecs (UUIDs, times) read it with read_string. An
//   optional field that is present is never none.
// - Errors have no position; the path is the key that failed (or the unknown key).
//
//   auto q = decode_query<ComparisonListQuery>(query_of_target(target));
//   if (!q) return query_rejection(q.error());   // 400 "Failed to deserialize query string: ..."

#include "common/json/codec.hpp"

#include <string_view>

namespace wexo::json {

// The part of a request target after the first "?", or empty.
std::string_view query_of_target(std::string_view target);

// The decoded pairs of a query (the part after "?"), in order.
QueryPairs parse_query(std::string_view query);

template <class T>
Result<T, JsonError> decode_query(std::string_view query) {
  Decoder d(Decoder::QuerySource{parse_query(query)});
  T out{};
  if (!detail::decode_value(d, out)) return unexpected(d.take_error());
  return out;
}

}  // namespace wexo::json
