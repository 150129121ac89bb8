#pragma once
// multipart/form-data bodies: building one for a request and reading one a server received.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/net/net_error.hpp"
#include "common/result.hpp"

namespace wexo::net {

struct MultipartPart {
  std::string name;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
  std::string data;
};

struct EncodedMultipart {
  std::string content_type;  // "multipart/form-data; boundary=..."
  std::string body;
};

class MultipartForm {
 public:
  MultipartForm& text(std::string name, std::string value);
  MultipartForm& file(std::string name, std::string filename, std::string content_type, std::string data);

  const std::vector<MultipartPart>& parts() const { return parts_; }

  // The body with a fresh random boundary. A name, file name or content type holding CR, LF or
  // NUL is refused; '"' in names is written as %22.
  Result<EncodedMultipart, NetError> encode() const;

 private:
  std::vector<MultipartPart> parts_;
};

// The parts of a multipart/form-data body; the boundary comes from `content_type`.
Result<std::vector<MultipartPart>, NetError> parse_multipart_form(std::string_view content_type, std::string_view body);

}  // namespace wexo::net
