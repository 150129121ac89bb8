/*
 * Dispatches on the frame's alternative and checks its required texts in turn, the first empty one
 * ending the check with its label in the error.
 */
#include <string>
#include <string_view>
#include <variant>

#include "gateway/protocol/frame_codec.hpp"

namespace wexo::protocol {
namespace {

// Only zero length fails: a single space passes.
Result<void, ProtocolError> not_empty(std::string_view value, std::string_view label) {
  if (!value.empty()) return {};
  return unexpected(std::string(label) + " must not be empty");
}

struct FrameValidator {
  Result<void, ProtocolError> operator()(const RequestFrame& request) const {
    WEXO_CHECK(not_empty(request.id, "request id"));
    return not_empty(request.method, "request method");
  }
  Result<void, ProtocolError> operator()(const ResponseFrame& response) const {
    WEXO_CHECK(not_empty(response.id, "response id"));
    // Passes whatever `ok` says; from_hello_response and from_invoke_response refuse a failed
    // response without an error.
    if (!response.error) return {};
    WEXO_CHECK(not_empty(response.error->code, "error code"));
    return not_empty(response.error->message, "error message");
  }
  Result<void, ProtocolError> operator()(const EventFrame& event) const { return not_empty(event.event, "event name"); }
};

}  // namespace

Result<void, ProtocolError> validate_protocol_frame(const ProtocolFrame& frame) {
  // With no catch-all overload, a new frame alternative needs its own here to compile.
  return std::visit(FrameValidator{}, frame);
}

}  // namespace wexo::protocol
