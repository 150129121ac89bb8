// QR encoding shared by the pairing link's terminal and SVG renderings.
#pragma once

#include <qrencode.h>

#include <memory>
#include <string_view>

namespace wexo::server {

// Modules of blank margin around a rendered code, as scanners expect.
inline constexpr int kQrQuietZone = 4;

struct QrCodeFree {
  void operator()(QRcode* code) const noexcept { QRcode_free(code); }
};
using QrCodePtr = std::unique_ptr<QRcode, QrCodeFree>;

// Encodes `text` at the given error-correction level; null when libqrencode refuses it (errno says
// why). A text without NUL lets the library pick numeric, alphanumeric and byte segments itself; one
// with a NUL in it goes whole in byte mode.
QrCodePtr encode_qr(std::string_view text, QRecLevel level);

}  // namespace wexo::server
