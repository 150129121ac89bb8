#pragma once
// What an HTTP API answers when a request body or query cannot be read: a status and a plain-text
// body ("text/plain; charset=utf-8"). The router maps these; the handler never runs.
//
//   415  "Expected request with `Content-Type: application/json`"   (missing or not a JSON type)
//   413  "Failed to buffer the request body: length limit exceeded"
//   400  "Failed to buffer the request body: <cause>"
//   400  "Failed to parse the request body as JSON: <detail>"        (syntax and end-of-input errors)
//   422  "Failed to deserialize the JSON body into the target type: <detail>"   (data errors)
//   400  "Failed to deserialize query string: <detail without position>"
//
// <detail> is JsonError::detail(): "allocations[0].weightBps: invalid value: integer `-1`, expected
// u32 at line 1 column 57".

#include "common/json/codec.hpp"
#include "common/json/error.hpp"
#include "common/json/reader.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace wexo::json {

struct Rejection {
  int status = 400;
  std::string text;
};

// A JSON media type: application/json or application/<anything>+json, parameters allowed, type and
// subtype compared without regard to case.
bool is_json_content_type(std::string_view header_value);

Rejection content_type_rejection();
Rejection body_too_large_rejection();
Rejection body_unreadable_rejection(std::string_view cause);
Rejection json_body_rejection(const JsonError& error);
Rejection query_rejection(const JsonError& error);

// Reads a JSON request body as any value (content type checked first; nullopt: no header).
Result<Json, Rejection> read_json_body(std::optional<std::string_view> content_type, std::string_view body);

// Reads a JSON request body into a record.
template <class T>
Result<T, Rejection> decode_json_body(std::optional<std::string_view> content_type, std::string_view body) {
  if (!content_type || !is_json_content_type(*content_type)) return unexpected(content_type_rejection());
  auto decoded = decode_record<T>(body);
  if (!decoded) return unexpected(json_body_rejection(decoded.error()));
  return std::move(decoded).value();
}

}  // namespace wexo::json
