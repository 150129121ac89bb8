/*
 * Picks the libqrencode entry point that suits the text and hands the result over as an owning
 * pointer.
 */
#include "server/pairing/qr_encode.hpp"

#include <cerrno>
#include <string>

namespace wexo::server {

QrCodePtr encode_qr(std::string_view text, QRecLevel level) {
  // Cleared first so that a caller reading errno after a null result does not see an older error.
  errno = 0;
  if (text.find('\0') == std::string_view::npos) {
    const std::string copy(text);
    return QrCodePtr(QRcode_encodeString(copy.c_str(), 0, level, QR_MODE_8, 1));
  }
  return QrCodePtr(
      QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0, level));
}

}  // namespace wexo::server
