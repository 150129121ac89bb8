#pragma once
// The one error type of the JSON layer: what went wrong, where in the document, and under which path.
//
//   message   the decoder's own text: "missing field `x`", "trailing characters", ...
//   path      where in the value it happened: "allocations[0].weightBps", "[1]", or empty
//   line/col  where reading stopped in the text (line from 1); 0/0 when decoded from a value
//
// text()   = message + " at line L column C" (when there is a position): reply bodies, files.
// detail() = path + ": " + text() (path only when there is one): the API's rejection texts.
// kind     = syntax/eof (malformed text: the API answers 400) or data (well-formed JSON of the wrong
//            shape: 422). is_syntax() covers both syntax and eof.

#include <cstddef>
#include <string>

namespace wexo::json {

enum class JsonErrorKind {
  syntax,  // not well-formed JSON, trailing characters, nesting too deep, a bad enumeration shape
  eof,     // the text ended in the middle of a value
  data,    // well-formed JSON that does not fit: wrong type, out of range, missing/unknown/duplicate key
};

struct JsonError {
  JsonErrorKind kind = JsonErrorKind::data;
  std::string message;
  std::string path;
  std::size_t line = 0;
  std::size_t column = 0;

  bool has_position() const { return line != 0; }
  bool is_syntax() const { return kind != JsonErrorKind::data; }
  std::string text() const;
  std::string detail() const;
};

}  // namespace wexo::json
