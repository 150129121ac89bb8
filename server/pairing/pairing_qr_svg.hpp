#pragma once
// The pairing QR code as an SVG image, for the enrollment's pairing bundle.
//
// The text's UTF-8 bytes are encoded at error-correction level M with the smallest version that
// holds them (segment modes chosen by the encoder). The image is square: a light quiet zone of 4
// modules on every side, dark modules "#000" on a "#fff" background, and a module size of
// ceil(256 / (modules + 8)) pixels (at least 1), the smallest whole size that makes the image at
// least 256 pixels wide. The dark modules are drawn as one path, one rectangle per horizontal run:
//
//   <svg xmlns="http://www.w3.org/2000/svg" width="261" height="261" viewBox="0 0 261 261"
//        shape-rendering="crispEdges"><rect width="261" height="261" fill="#fff"/>
//   <path fill="#000" d="M36 36h63v9h-63zM...z"/></svg>           (one line, no spaces between tags)

#include <optional>
#include <string>
#include <string_view>

namespace wexo::server {

// None when no QR version holds the text (or the encoder fails).
std::optional<std::string> render_pairing_qr_svg(std::string_view text);

}  // namespace wexo::server
