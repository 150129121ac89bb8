/*
 * Draws a QR code as lines of block characters, two module rows to a line, by asking for each
 * position whether the module there is dark.
 */
#include "server/pairing/pairing_qr.hpp"

#include <cerrno>
#include <cstring>

#include "server/pairing/qr_encode.hpp"

namespace wexo::server {

Result<std::string, std::string> render_pairing_qr_text(std::string_view text) {
  const std::string prefix = "Gateway pairing QR code could not be generated: ";
  const QrCodePtr code = encode_qr(text, QR_ECLEVEL_L);
  if (!code) {
    // errno is copied before the message is built, since later calls could overwrite it.
    const int error = errno;
    return unexpected(prefix + (error == ERANGE ? "data too long" : std::strerror(error != 0 ? error : EINVAL)));
  }
  const int width = code->width;
  const int size = width + 2 * kQrQuietZone;
  const auto dark = [&](int row, int column) {
    const int r = row - kQrQuietZone;
    const int c = column - kQrQuietZone;
    // Positions outside the code are light, which yields the quiet zone and the missing row under
    // an odd height: width 21 gives size 29, so the 15th line pairs row 28 with row 29.
    if (r < 0 || c < 0 || r >= width || c >= width) return false;
    // In libqrencode's module bytes only the lowest bit is the colour; the others describe the
    // module's role.
    return (code->data[static_cast<std::size_t>(r) * static_cast<std::size_t>(width) + static_cast<std::size_t>(c)] &
            1) != 0;
  };
  std::string out;
  for (int row = 0; row < size; row += 2) {
    for (int column = 0; column < size; ++column) {
      const bool upper = dark(row, column);
      const bool lower = dark(row + 1, column);
      if (upper && lower) {
        out += "\u2588";
      } else if (upper) {
        out += "\u2580";
      } else if (lower) {
        out += "\u2584";
      } else {
        out += ' ';
      }
    }
    out += '\n';
  }
  return out;
}

}  // namespace wexo::server
