#pragma once
// Checking a media type ("audio/wav", "audio/ogg; codecs=opus") before it goes into a header.

#include "common/result.hpp"

#include <string>
#include <string_view>

namespace wexo::runtime {

// Success when `text` is type "/" subtype (both tokens) followed by any number of "; name=value"
// parameters (name a token, value a token or a quoted string); otherwise why not.
Result<void, std::string> check_media_type(std::string_view text);

}  // namespace wexo::runtime
