#pragma once
// Internal to common/url: the serialization of normalised parts.

#include <string>

#include "common/url/url.hpp"

namespace wexo::url_detail {

std::string serialize_parts(const Url::Parts& parts);

}  // namespace wexo::url_detail
