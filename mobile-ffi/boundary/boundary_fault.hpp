#pragma once
// BoundaryFault: an internal fault of the binding layer (a malformed buffer record, a size that
// cannot be allocated, a callback table that is not set). It ends the exported call with code 2 and
// its text; the call boundary catches it like every other escaped exception.

#include <stdexcept>
#include <string>

namespace wexo::mobile_ffi {

class BoundaryFault : public std::runtime_error {
 public:
  explicit BoundaryFault(const std::string& text) : std::runtime_error(text) {}
};

}  // namespace wexo::mobile_ffi
