/*
 * Writes multipart/form-data bodies from the parts gathered in a MultipartForm, and parses a
 * received body into parts that own copies of their data. Encoding checks every header value
 * first, then draws a boundary that occurs in no part's data, then writes the parts in the order
 * they were added. Parsing walks the body from delimiter to delimiter and returns an error at the
 * first break in the structure, with no partial list.
 */
#include "common/net/multipart.hpp"

#include <openssl/rand.h>

#include "common/net/http_headers.hpp"

namespace wexo::net {
namespace {

NetError invalid(std::string message) { return NetError{NetErrc::invalid_argument, std::move(message)}; }

// Keeps a quote from ending the quoted value early: a"b is written as a%22b.
std::string escape_quotes(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '"') {
      out += "%22";
    } else {
      out += c;
    }
  }
  return out;
}

// Each byte gives two hex digits, 0xa7 becoming "a7", so the 14-character prefix and 16 bytes make
// a boundary of 46 characters.
std::string random_boundary() {
  unsigned char bytes[16];
  RAND_bytes(bytes, sizeof bytes);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "wexo-boundary-";
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The value of parameter `key` in "type; a=1; b=\"2\"", unquoted.
std::optional<std::string> header_parameter(std::string_view value, std::string_view key) {
  std::size_t at = value.find(';');
  // At the top of each round, at is the semicolon before the next parameter.
  while (at != std::string_view::npos) {
    value.remove_prefix(at + 1);
    const auto eq = value.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const auto name = trim(value.substr(0, eq));
    value.remove_prefix(eq + 1);
    value = trim(value);
    std::string parsed;
    if (value.starts_with('"')) {
      // Inside quotes a semicolon is part of the value, so "x;y" stays whole, and a backslash
      // makes the next character literal.
      std::size_t i = 1;
      for (; i < value.size() && value[i] != '"'; ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        parsed += value[i];
      }
      // Without a closing quote i is already the size, and the minimum keeps the removal within
      // the text.
      value.remove_prefix(std::min(value.size(), i + 1));
      at = value.find(';');
    } else {
      at = value.find(';');
      parsed = std::string(trim(value.substr(0, at)));
    }
    // The first parameter of that name wins.
    if (equals_ignore_case(name, key)) return parsed;
  }
  return std::nullopt;
}

}  // namespace

// Leaves file name and content type unset, so encode() writes only the Content-Disposition line
// for this part.
MultipartForm& MultipartForm::text(std::string name, std::string value) {
  parts_.push_back(MultipartPart{std::move(name), std::nullopt, std::nullopt, std::move(value)});
  return *this;
}

MultipartForm& MultipartForm::file(std::string name, std::string filename, std::string content_type, std::string data) {
  parts_.push_back(MultipartPart{std::move(name), std::move(filename), std::move(content_type), std::move(data)});
  return *this;
}

Result<EncodedMultipart, NetError> MultipartForm::encode() const {
  for (const auto& part : parts_) {
    // A line break in one of these would end the header line and let the value add headers of its
    // own. The data is not checked, since it may hold any bytes.
    if (!is_valid_header_value(part.name) || (part.filename && !is_valid_header_value(*part.filename)) ||
        (part.content_type && !is_valid_header_value(*part.content_type))) {
      return unexpected(
          invalid("multipart field \"" + escape_quotes(part.name) + "\" holds CR, LF or NUL in its header"));
    }
  }
  std::string boundary;
  for (;;) {
    boundary = random_boundary();
    bool clash = false;
    // A boundary found inside a part's data would cut that part short for the reader, so a new one
    // is drawn until none clashes.
    for (const auto& part : parts_) clash = clash || part.data.find(boundary) != std::string::npos;
    if (!clash) break;
  }
  std::string body;
  for (const auto& part : parts_) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + escape_quotes(part.name) + "\"";
    if (part.filename) body += "; filename=\"" + escape_quotes(*part.filename) + "\"";
    body += "\r\n";
    if (part.content_type) body += "Content-Type: " + *part.content_type + "\r\n";
    body += "\r\n";
    body += part.data;
    // This line break belongs to the delimiter that follows, not to the data. With boundary B, a
    // field a holding 1 ends as 1, line break, --B.
    body += "\r\n";
  }
  body += "--" + boundary + "--\r\n";
  return EncodedMultipart{"multipart/form-data; boundary=" + boundary, std::move(body)};
}

Result<std::vector<MultipartPart>, NetError> parse_multipart_form(std::string_view content_type,
                                                                  std::string_view body) {
  const auto type = trim(content_type.substr(0, content_type.find(';')));
  if (!equals_ignore_case(type, "multipart/form-data")) return unexpected(invalid("not a multipart/form-data body"));
  const auto boundary = header_parameter(content_type, "boundary");
  if (!boundary || boundary->empty()) return unexpected(invalid("multipart body without a boundary"));
  const std::string delimiter = "--" + *boundary;
  // Anything before the first delimiter is skipped.
  auto start = body.find(delimiter);
  if (start == std::string_view::npos) return unexpected(invalid("multipart body without a first boundary"));
  body.remove_prefix(start + delimiter.size());
  std::vector<MultipartPart> parts;
  for (;;) {
    // Each round starts with body just behind a delimiter. Two dashes there mark the closing one,
    // and what follows is ignored; a body of only the closing delimiter gives an empty list.
    if (body.starts_with("--")) return parts;
    if (!body.starts_with("\r\n")) return unexpected(invalid("malformed multipart boundary line"));
    body.remove_prefix(2);
    const auto head_end = body.find("\r\n\r\n");
    if (head_end == std::string_view::npos) return unexpected(invalid("multipart part without a header end"));
    // Keeps the line break of the last header line, so every line in head ends in one and the
    // search for eol cannot fail.
    auto head = body.substr(0, head_end + 2);
    body.remove_prefix(head_end + 4);
    MultipartPart part;
    bool named = false;
    while (!head.empty()) {
      const auto eol = head.find("\r\n");
      const auto line = head.substr(0, eol);
      head.remove_prefix(eol + 2);
      const auto colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      const auto name = trim(line.substr(0, colon));
      const auto value = trim(line.substr(colon + 1));
      if (equals_ignore_case(name, "content-disposition")) {
        if (auto field = header_parameter(value, "name")) {
          part.name = *field;
          // Tracked apart from the name itself, so that an empty name="" is accepted while a
          // missing one is an error.
          named = true;
        }
        // Stays unset for a plain field, which is how a caller tells it from a file.
        part.filename = header_parameter(value, "filename");
      } else if (equals_ignore_case(name, "content-type")) {
        part.content_type = std::string(value);
      }
    }
    if (!named) return unexpected(invalid("multipart part without a name"));
    // The search includes the line break before the delimiter, so it is left out of the data.
    const auto end = body.find("\r\n" + delimiter);
    if (end == std::string_view::npos) return unexpected(invalid("multipart part without a closing boundary"));
    part.data = std::string(body.substr(0, end));
    // Moves behind the delimiter for the next round: with data "1" and boundary B, that is 1 + 2 +
    // 3 = 6 bytes.
    body.remove_prefix(end + 2 + delimiter.size());
    parts.push_back(std::move(part));
  }
}

}  // namespace wexo::net
