#pragma once
#include <cstdint>
#include <vector>
namespace wexo { using Bytes = std::vector<std::uint8_t>; }
