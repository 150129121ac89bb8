#pragma once
// Reading a multipart/form-data body part by part. Each part's head (name, file name, content type,
// charset) comes first; its data is then read with a byte limit, as bytes or as text in the part's
// charset, or skipped by moving on. A part over the limit, and a skipped part, is never copied.
//
//   WEXO_TRY(MultipartReader reader, MultipartReader::open(content_type, body));
//   for (;;) {
//     WEXO_TRY(std::optional<MultipartPartHead> head, reader.next_part());
//     if (!head) break;                       // the closing boundary
//     if (head->name == "file") WEXO_TRY(Bytes audio, reader.read_bytes(limit));
//   }
//
// Every error carries a short text meant to be quoted after a caller's own prefix.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "common/result.hpp"

namespace wexo::net {

struct MultipartPartHead {
  std::optional<std::string> name;          // Content-Disposition "name"; none when absent
  std::optional<std::string> filename;      // "filename*" (RFC 5987) when readable, else "filename"
  std::optional<std::string> content_type;  // the Content-Type header's whole value
  std::optional<std::string> charset;       // its `charset` parameter, unquoted
};

enum class MultipartErrc {
  malformed,    // the body does not follow the multipart layout (or ends too early)
  too_large,    // a part's data is over the limit its reader gave
  undecodable,  // a text part is not valid in its charset
};

struct MultipartError {
  MultipartErrc code = MultipartErrc::malformed;
  std::string message;
};

class MultipartReader {
 public:
  // Headers of one part larger than this are refused.
  static constexpr std::size_t kMaxPartHeaderBytes = 16 * 1024;

  // A reader of `body`, which must stay alive and unchanged while the reader is used. The content
  // type must be multipart/form-data with a non-empty `boundary` of at most 70 characters.
  static Result<MultipartReader, MultipartError> open(std::string_view content_type, std::string_view body);

  // The next part's head, skipping whatever of the current part was not read; none once the
  // closing boundary is reached. A body that ends before it is `malformed`.
  Result<std::optional<MultipartPartHead>, MultipartError> next_part();

  // The current part's data when it is at most `limit` bytes; `too_large` otherwise, with nothing
  // copied. Each part can be read once.
  Result<Bytes, MultipartError> read_bytes(std::size_t limit);

  // The current part's data as UTF-8 text, decoded from its charset: UTF-8, US-ASCII or
  // ISO-8859-1; no charset, or any other, is read as UTF-8. Bytes not valid in that charset are
  // `undecodable`. The limit applies to the raw bytes.
  Result<std::string, MultipartError> read_text(std::size_t limit);

 private:
  MultipartReader(std::string_view body, std::string delimiter) : body_(body), delimiter_(std::move(delimiter)) {}

  Result<std::string_view, MultipartError> take_data(std::size_t limit);

  std::string_view body_;
  std::string delimiter_;  // "\r\n--" + boundary
  std::size_t pos_ = 0;    // where the next delimiter (or, before the first part, the preamble) starts
  std::string_view data_;  // the current part's data
  bool started_ = false;
  bool in_part_ = false;
  bool data_taken_ = false;
  bool finished_ = false;
  std::optional<std::string> charset_;
};

// Decodes `bytes` of the named charset into UTF-8 (see MultipartReader::read_text); none when a
// byte is not valid in it.
std::optional<std::string> decode_charset_text(std::string_view bytes, const std::optional<std::string>& charset);

}  // namespace wexo::net
