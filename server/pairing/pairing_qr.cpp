#include "server/pairing/pairing_qr.hpp"

#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace wexo::server {
namespace {

constexpr int kQuietZone = 4;

struct QrFree {
  void operator()(QRcode* code) const noexcept { QRcode_free(code); }
};
using QrPtr = std::unique_ptr<QRcode, QrFree>;

QrPtr encode(std::string_view text) {
  errno = 0;
  // The C-string entry point picks numeric, alphanumeric and byte segments itself; a text with a NUL
  // in it goes whole in byte mode.
  if (text.find('\0') == std::string_view::npos) {
    const std::string copy(text);
    return QrPtr(QRcode_encodeString(copy.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1));
  }
  return QrPtr(QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()),
                                 0, QR_ECLEVEL_L));
}

}  // namespace

Result<std::string, std::string> render_pairing_qr_text(std::string_view text) {
  const std::string prefix = "Gateway pairing QR code could not be generated: ";
  const QrPtr code = encode(text);
  if (!code) {
    const int error = errno;
    return unexpected(prefix + (error == ERANGE ? "data too long" : std::strerror(error != 0 ? error : EINVAL)));
  }
  const int width = code->width;
  const int size = width + 2 * kQuietZone;
  const auto dark = [&](int row, int column) {
    const int r = row - kQuietZone;
    const int c = column - kQuietZone;
    if (r < 0 || c < 0 || r >= width || c >= width) return false;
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
