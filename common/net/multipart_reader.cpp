/*
 * Reads a multipart/form-data body one part at a time, without copying it up front.
 * MultipartReader::open() takes the boundary from the content type, next_part() parses a part's
 * headers and finds where its data ends, and then read_bytes() or read_text() may take that data
 * once. The reader only views the body, so the caller must keep it alive while reading. Text is
 * decoded by the part's charset, and bytes that do not fit it are an error rather than being
 * replaced.
 */
#include "common/net/multipart_reader.hpp"

#include <vector>

#include "common/net/http_headers.hpp"
#include "common/text/unicode.hpp"
#include "common/url/percent_decode.hpp"

namespace wexo::net {
namespace {

constexpr std::size_t kMaxBoundaryBytes = 70;

MultipartError malformed(std::string message) { return MultipartError{MultipartErrc::malformed, std::move(message)}; }

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

struct HeaderParameter {
  std::string name;  // as written
  std::string value;
};

// "type; a=1; b=\"x;y\"": the type, then each parameter, quoted values unquoted. Inside quotes a
// backslash escapes only '"' and '\' (a browser leaves a Windows path's backslashes unescaped).
std::string_view split_parameters(std::string_view value, std::vector<HeaderParameter>& out) {
  const auto first = value.find(';');
  const std::string_view type = trim_blanks(value.substr(0, first));
  if (first == std::string_view::npos) return type;
  std::string_view rest = value.substr(first + 1);
  while (!rest.empty()) {
    const auto eq = rest.find_first_of("=;");
    // A parameter without a value is skipped up to its semicolon: in "form-data; flag; name=x",
    // flag is dropped and name is still found.
    if (eq == std::string_view::npos || rest[eq] == ';') {
      rest.remove_prefix(eq == std::string_view::npos ? rest.size() : eq + 1);
      continue;
    }
    HeaderParameter parameter{std::string(trim_blanks(rest.substr(0, eq))), {}};
    rest = trim_blanks(rest.substr(eq + 1));
    if (rest.starts_with('"')) {
      std::size_t i = 1;
      for (; i < rest.size() && rest[i] != '"'; ++i) {
        // So "C:\dir\a.txt" keeps its backslashes, while \" gives a plain quote that does not end
        // the value.
        if (rest[i] == '\\' && i + 1 < rest.size() && (rest[i + 1] == '"' || rest[i + 1] == '\\')) ++i;
        parameter.value += rest[i];
      }
      // The minimum covers a missing closing quote, where i is already the size. Anything between
      // the closing quote and the next semicolon is then dropped.
      rest.remove_prefix(std::min(rest.size(), i + 1));
      const auto next = rest.find(';');
      rest.remove_prefix(next == std::string_view::npos ? rest.size() : next + 1);
    } else {
      const auto next = rest.find(';');
      parameter.value = std::string(trim_blanks(rest.substr(0, next)));
      rest.remove_prefix(next == std::string_view::npos ? rest.size() : next + 1);
    }
    out.push_back(std::move(parameter));
  }
  return type;
}

// The last parameter of that name wins. The result points into the vector, so it is valid only
// while the vector is unchanged.
const HeaderParameter* find_parameter(const std::vector<HeaderParameter>& parameters, std::string_view name) {
  const HeaderParameter* found = nullptr;
  for (const HeaderParameter& p : parameters) {
    if (equals_ignore_case(p.name, name)) found = &p;
  }
  return found;
}

// RFC 5987 ext-value: charset'language'percent-encoded bytes, in UTF-8 or ISO-8859-1.
std::optional<std::string> decode_extended_value(std::string_view value) {
  // For example, UTF-8''na%C3%AFve.txt gives naïve.txt. Without both quote marks there is no
  // result, and next_part() keeps the plain filename.
  const auto first = value.find('\'');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = value.find('\'', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string charset(value.substr(0, first));
  // Other charsets have to be turned away here, because charset_of() would take an unknown label
  // for UTF-8.
  if (!equals_ignore_case(charset, "utf-8") && !equals_ignore_case(charset, "iso-8859-1")) return std::nullopt;
  return decode_charset_text(percent_decode(value.substr(second + 1)), charset);
}

enum class Charset { utf8, ascii, latin1 };

// A missing or unknown label counts as UTF-8; the bytes must then still pass the UTF-8 check.
Charset charset_of(const std::optional<std::string>& label) {
  if (!label) return Charset::utf8;
  const std::string_view name = trim_blanks(*label);
  for (std::string_view ascii : {"us-ascii", "ascii"}) {
    if (equals_ignore_case(name, ascii)) return Charset::ascii;
  }
  for (std::string_view latin : {"iso-8859-1", "iso8859-1", "iso_8859-1", "latin1", "latin-1", "l1"}) {
    if (equals_ignore_case(name, latin)) return Charset::latin1;
  }
  return Charset::utf8;
}

const char* charset_name(Charset charset) {
  switch (charset) {
    case Charset::ascii: return "US-ASCII";
    case Charset::latin1: return "ISO-8859-1";
    default: return "UTF-8";
  }
}

}  // namespace

std::optional<std::string> decode_charset_text(std::string_view bytes, const std::optional<std::string>& charset) {
  switch (charset_of(charset)) {
    case Charset::ascii:
      for (const char c : bytes) {
        // The cast matters where char is signed: a byte such as 0xE9 would be negative and pass as
        // ASCII.
        if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
      }
      return std::string(bytes);
    case Charset::latin1: {
      std::string out;
      out.reserve(bytes.size());
      // A Latin-1 byte is its own code point, so this cannot fail: 0xE9 becomes U+00E9, two bytes
      // in UTF-8. The output can thus outgrow the size reserved.
      for (const char c : bytes) append_utf8(out, static_cast<unsigned char>(c));
      return out;
    }
    default:
      if (!is_valid_utf8(bytes)) return std::nullopt;
      return std::string(bytes);
  }
}

Result<MultipartReader, MultipartError> MultipartReader::open(std::string_view content_type, std::string_view body) {
  std::vector<HeaderParameter> parameters;
  const std::string_view type = split_parameters(content_type, parameters);
  if (!equals_ignore_case(type, "multipart/form-data")) return unexpected(malformed("not a multipart/form-data body"));
  const HeaderParameter* boundary = find_parameter(parameters, "boundary");
  if (boundary == nullptr || boundary->value.empty())
    return unexpected(malformed("the content type names no boundary"));
  // Measured after unquoting, so the quotes around a boundary do not count.
  if (boundary->value.size() > kMaxBoundaryBytes)
    return unexpected(malformed("the boundary is longer than 70 characters"));
  // The delimiter starts with the line break before the boundary, which keeps that line break out
  // of the part's data.
  return MultipartReader(body, "\r\n--" + boundary->value);
}

// Returns an empty optional at the closing delimiter and on every call after it. A part may be
// skipped by calling this again without reading it, since pos_ already marks the end of its data.
Result<std::optional<MultipartPartHead>, MultipartError> MultipartReader::next_part() {
  if (finished_) return std::optional<MultipartPartHead>();
  std::size_t at;
  if (!started_) {
    started_ = true;
    // The first delimiter may open the body without the line break before it.
    const std::string_view dash_boundary = std::string_view(delimiter_).substr(2);
    if (body_.starts_with(dash_boundary)) {
      at = dash_boundary.size();
    } else {
      // Text before the first delimiter is skipped.
      const auto found = body_.find(delimiter_);
      if (found == std::string_view::npos) return unexpected(malformed("the body holds no boundary"));
      at = found + delimiter_.size();
    }
  } else {
    // Here pos_ is the start of the delimiter that ended the previous part.
    at = pos_ + delimiter_.size();
  }
  // Cleared before parsing, so that after an error the previous part's data can no longer be read.
  in_part_ = false;
  std::string_view rest = body_.substr(at);
  if (rest.starts_with("--")) {
    finished_ = true;  // what follows the closing delimiter is ignored
    return std::optional<MultipartPartHead>();
  }
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  if (rest.empty()) return unexpected(malformed("the body ends before its closing boundary"));
  if (!rest.starts_with("\r\n")) return unexpected(malformed("a boundary line holds more than the boundary"));
  rest.remove_prefix(2);

  std::string_view head;
  // The boundary line followed directly by an empty line means that there are no headers to look
  // for.
  if (rest.starts_with("\r\n")) {
    rest.remove_prefix(2);  // a part without headers
  } else {
    // The search stops at the limit, so a huge body without an empty line is not scanned to its
    // end. The 4 extra bytes let a header block of exactly the limit still be found with its empty
    // line.
    const auto end = rest.substr(0, kMaxPartHeaderBytes + 4).find("\r\n\r\n");
    if (end == std::string_view::npos) {
      if (rest.size() < kMaxPartHeaderBytes) return unexpected(malformed("the body ends inside a part's headers"));
      return unexpected(malformed("a part's headers exceed 16384 bytes"));
    }
    // The last line keeps its line break, so the search for eol below always succeeds.
    head = rest.substr(0, end + 2);
    rest.remove_prefix(end + 4);
  }

  MultipartPartHead part;
  while (!head.empty()) {
    const auto eol = head.find("\r\n");
    const std::string_view line = head.substr(0, eol);
    head.remove_prefix(eol + 2);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return unexpected(malformed("a part header line has no name"));
    const std::string_view name = trim_blanks(line.substr(0, colon));
    const std::string_view value = trim_blanks(line.substr(colon + 1));
    std::vector<HeaderParameter> parameters;
    if (equals_ignore_case(name, "content-disposition")) {
      const std::string_view disposition = split_parameters(value, parameters);
      if (!equals_ignore_case(disposition, "form-data")) continue;  // no field of the form
      if (const auto* field = find_parameter(parameters, "name")) part.name = field->value;
      if (const auto* file = find_parameter(parameters, "filename")) part.filename = file->value;
      // Looked at after filename, so it wins whichever of the two came first. If it cannot be
      // decoded, the plain file name stays.
      if (const auto* extended = find_parameter(parameters, "filename*")) {
        if (auto decoded = decode_extended_value(extended->value)) part.filename = std::move(decoded);
      }
    } else if (equals_ignore_case(name, "content-type")) {
      part.content_type = std::string(value);
      split_parameters(value, parameters);
      if (const auto* charset = find_parameter(parameters, "charset")) {
        part.charset = charset->value;
      } else {
        // With a repeated Content-Type the last one counts, so a charset from an earlier one must
        // not remain.
        part.charset.reset();
      }
    }
  }

  // rest is always a tail of body_, so the difference in size is its position: 100 bytes with 60
  // left means that the data starts at 40. For an empty part the delimiter is found right there.
  const std::size_t data_start = body_.size() - rest.size();
  const auto data_end = body_.find(delimiter_, data_start);
  if (data_end == std::string_view::npos) return unexpected(malformed("the body ends inside a part"));
  data_ = body_.substr(data_start, data_end - data_start);
  // The reader's state is set only now that the whole part has been checked. The charset is copied
  // before part is moved into the result.
  pos_ = data_end;
  in_part_ = true;
  data_taken_ = false;
  charset_ = part.charset;
  return std::optional<MultipartPartHead>(std::move(part));
}

// Gives out a part's data once, as a view into the body. Data of exactly limit bytes is accepted.
// A part refused for its size does not count as read, so it can be asked for again with a higher
// limit.
Result<std::string_view, MultipartError> MultipartReader::take_data(std::size_t limit) {
  if (!in_part_) return unexpected(malformed("no part is being read"));
  if (data_taken_) return unexpected(malformed("the part was already read"));
  if (data_.size() > limit) {
    return unexpected(MultipartError{MultipartErrc::too_large, "the part exceeds " + std::to_string(limit) + " bytes"});
  }
  data_taken_ = true;
  return data_;
}

// Copies the bytes as they are, whatever charset the part names.
Result<Bytes, MultipartError> MultipartReader::read_bytes(std::size_t limit) {
  WEXO_TRY(const std::string_view data, take_data(limit));
  return Bytes(data.begin(), data.end());
}

// The part counts as read before it is decoded, so after a decoding error read_bytes() cannot
// fetch it either.
Result<std::string, MultipartError> MultipartReader::read_text(std::size_t limit) {
  WEXO_TRY(const std::string_view data, take_data(limit));
  auto decoded = decode_charset_text(data, charset_);
  if (!decoded) {
    // Names the charset that was applied, not the label sent: an unknown label is reported as
    // UTF-8.
    return unexpected(MultipartError{MultipartErrc::undecodable,
                                     std::string("the field is not valid ") + charset_name(charset_of(charset_))});
  }
  return std::move(*decoded);
}

}  // namespace wexo::net
