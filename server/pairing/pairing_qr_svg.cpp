/*
 * Turns a text into an SVG string by encoding it, choosing a whole pixel size per module, then
 * scanning the code row by row and merging neighbouring dark modules into rectangles of a single
 * path.
 */
#include "server/pairing/pairing_qr_svg.hpp"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "server/pairing/qr_encode.hpp"

namespace wexo::server {
namespace {

constexpr int kMinimumImageSize = 256;

}  // namespace

std::optional<std::string> render_pairing_qr_svg(std::string_view text) {
  const QrCodePtr code = encode_qr(text, QR_ECLEVEL_M);
  if (!code) return std::nullopt;
  const int width = code->width;
  const int modules = width + 2 * kQrQuietZone;
  // Integer division rounded up: a code 57 modules wide has 65 with its margins, (256 + 64) / 65
  // is 4, and the image is 260 pixels wide.
  const int module_size = std::max(1, (kMinimumImageSize + modules - 1) / modules);
  const int size = modules * module_size;
  // Row and column must lie inside the code; the loops below walk it without its quiet zone.
  const auto dark = [&](int row, int column) {
    return (code->data[static_cast<std::size_t>(row) * static_cast<std::size_t>(width) +
                       static_cast<std::size_t>(column)] &
            1) != 0;
  };

  std::string out =
      fmt::format(R"(<svg xmlns="http://www.w3.org/2000/svg" width="{0}" height="{0}" viewBox="0 0 {0} {0}" )"
                  R"(shape-rendering="crispEdges"><rect width="{0}" height="{0}" fill="#fff"/><path fill="#000" d=")",
                  size);
  for (int row = 0; row < width; ++row) {
    int column = 0;
    while (column < width) {
      if (!dark(row, column)) {
        ++column;
        continue;
      }
      const int start = column;
      while (column < width && dark(row, column)) ++column;
      const int run = (column - start) * module_size;
      // The margin is added only here, as an offset. Each rectangle goes right, down, back left
      // and closes.
      fmt::format_to(std::back_inserter(out), "M{} {}h{}v{}h-{}z", (start + kQrQuietZone) * module_size,
                     (row + kQrQuietZone) * module_size, run, module_size, run);
    }
  }
  out += R"("/></svg>)";
  return out;
}

}  // namespace wexo::server
