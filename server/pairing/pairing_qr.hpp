#pragma once
// A QR code drawn with text characters for a terminal, as the pairing panel shows the QR deep link.
//
// The text's UTF-8 bytes are encoded at error-correction level L with the smallest version that
// holds them (segment modes chosen by the encoder), surrounded by a light quiet zone of 4 modules.
// Each line of the drawing holds two module rows: U+2588 for dark over dark, U+2580 for dark over
// light, U+2584 for light over dark, a space for light over light; the row below the code's bottom
// edge counts as light. Every line, the last one too, ends with a line feed.
// Failure: "Gateway pairing QR code could not be generated: <reason>" ("data too long" when no
// version holds the text).

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace wexo::server {

Result<std::string, std::string> render_pairing_qr_text(std::string_view text);

}  // namespace wexo::server
