#pragma once
// Reads a pairing QR SVG back into its module grid, checking the layout on the way: a square image
// of (modules + 8) x module size pixels, a "#fff" background, and dark modules as horizontal runs of
// whole modules in one "#000" path. Also the encoder's own matrix of a text at level M, and the
// error-correction level that a grid's format information names.

#include <qrencode.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace wexo::testing {

using QrGrid = std::vector<std::vector<bool>>;

struct ReadSvg {
  int image_size = 0;
  int module_size = 0;
  QrGrid grid;  // quiet zone included
};

// Fails the test (and gives none) when the markup is not of the expected layout.
inline std::optional<ReadSvg> read_qr_svg(const std::string& svg) {
  // The path data is matched apart from the regex: std::regex recurses once per character, which
  // overflows the stack on a long path in a sanitizer build.
  static const std::regex layout(
      R"re(^<svg xmlns="http://www\.w3\.org/2000/svg" width="(\d+)" height="(\d+)" viewBox="0 0 (\d+) (\d+)" )re"
      R"re(shape-rendering="crispEdges"><rect width="(\d+)" height="(\d+)" fill="#fff"/>)re"
      R"re(<path fill="#000" d="$)re");
  static const std::string kTail = R"("/></svg>)";
  const std::size_t path = svg.find(R"(<path fill="#000" d=")");
  const bool framed = path != std::string::npos && svg.size() >= kTail.size() &&
                      svg.compare(svg.size() - kTail.size(), kTail.size(), kTail) == 0;
  const std::size_t data = framed ? svg.find('"', svg.find(" d=", path) + 3) + 1 : 0;
  const std::string head = framed ? svg.substr(0, data) : svg;
  std::smatch m;
  if (!framed || data > svg.size() - kTail.size() || !std::regex_match(head, m, layout) ||
      svg.find('"', data) != svg.size() - kTail.size()) {
    ADD_FAILURE() << "unexpected SVG layout: " << svg.substr(0, 300);
    return std::nullopt;
  }
  const int size = std::stoi(m[1]);
  for (int i = 2; i <= 6; ++i) EXPECT_EQ(std::stoi(m[i]), size) << "dimension " << i;
  const std::string d = svg.substr(data, svg.size() - kTail.size() - data);
  static const std::regex run(R"(M(\d+) (\d+)h(\d+)v(\d+)h-(\d+)z)");
  // The module size is the height of every run; the first run gives it.
  std::smatch first;
  if (!std::regex_search(d, first, run)) {
    ADD_FAILURE() << "no dark module";
    return std::nullopt;
  }
  const int module = std::stoi(first[4]);
  if (module <= 0 || size % module != 0) {
    ADD_FAILURE() << "module size " << module << " does not divide " << size;
    return std::nullopt;
  }
  ReadSvg read{size, module, QrGrid(size / module, std::vector<bool>(size / module, false))};
  std::size_t consumed = 0;
  for (auto it = std::sregex_iterator(d.begin(), d.end(), run); it != std::sregex_iterator(); ++it) {
    const std::smatch& r = *it;
    EXPECT_EQ(static_cast<std::size_t>(r.position(0)), consumed) << "text between runs";
    consumed = static_cast<std::size_t>(r.position(0) + r.length(0));
    const int x = std::stoi(r[1]), y = std::stoi(r[2]), w = std::stoi(r[3]), h = std::stoi(r[4]),
              back = std::stoi(r[5]);
    EXPECT_EQ(h, module);
    EXPECT_EQ(back, w);
    EXPECT_TRUE(x % module == 0 && y % module == 0 && w % module == 0 && w > 0) << r.str();
    for (int c = x / module; c < (x + w) / module; ++c) {
      if (y / module >= static_cast<int>(read.grid.size()) || c >= static_cast<int>(read.grid.size())) {
        ADD_FAILURE() << "run outside the image: " << r.str();
        return std::nullopt;
      }
      EXPECT_FALSE(read.grid[y / module][c]) << "module drawn twice: " << r.str();
      read.grid[y / module][c] = true;
    }
  }
  EXPECT_EQ(consumed, d.size()) << "unread path text";
  return read;
}

// The encoder's matrix of `text` at level M (smallest version), without quiet zone.
inline QrGrid encoder_matrix_m(const std::string& text) {
  QRcode* code = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
  if (code == nullptr) {
    ADD_FAILURE() << "the encoder refused the text";
    return {};
  }
  QrGrid grid(code->width, std::vector<bool>(code->width));
  for (int r = 0; r < code->width; ++r)
    for (int c = 0; c < code->width; ++c) grid[r][c] = (code->data[r * code->width + c] & 1) != 0;
  QRcode_free(code);
  return grid;
}

// The error-correction level in the first copy of the format information of a code (no quiet
// zone): 1 L, 0 M, 3 Q, 2 H.
inline int format_error_correction_level(const QrGrid& code) {
  int bits = 0;
  const auto at = [&](int row, int column) { return code[row][column] ? 1 : 0; };
  for (int i = 0; i <= 5; ++i) bits |= at(i, 8) << i;
  bits |= at(7, 8) << 6;
  bits |= at(8, 8) << 7;
  bits |= at(8, 7) << 8;
  for (int i = 9; i < 15; ++i) bits |= at(8, 14 - i) << i;
  return ((bits ^ 0x5412) >> 13) & 3;
}

// Compares the read grid (quiet zone included) with the code: light quiet zone of 4, code inside.
inline void expect_grid_matches(const QrGrid& read, const QrGrid& code) {
  const std::size_t n = code.size();
  ASSERT_EQ(read.size(), n + 8);
  for (std::size_t r = 0; r < n + 8; ++r) {
    for (std::size_t c = 0; c < n + 8; ++c) {
      const bool inside = r >= 4 && r < n + 4 && c >= 4 && c < n + 4;
      const bool expected = inside && code[r - 4][c - 4];
      ASSERT_EQ(read[r][c], expected) << "row " << r << " column " << c;
    }
  }
}

}  // namespace wexo::testing
