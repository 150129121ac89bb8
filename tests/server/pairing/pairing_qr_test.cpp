// The terminal drawing of a pairing QR code.

#include <qrencode.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/pairing/pairing_qr.hpp"

namespace wexo::server {
namespace pairing_qr_test {

constexpr std::string_view kFull = "\u2588";
constexpr std::string_view kUpper = "\u2580";
constexpr std::string_view kLower = "\u2584";

// The drawing read back into module rows: each character gives its upper and lower module.
std::vector<std::vector<bool>> modules_of(const std::string& drawing, std::size_t& lines) {
  std::vector<std::vector<bool>> rows;
  std::size_t start = 0;
  lines = 0;
  while (start < drawing.size()) {
    const std::size_t end = drawing.find('\n', start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "the last line has no line feed";
      break;
    }
    std::vector<bool> upper;
    std::vector<bool> lower;
    std::string_view line(drawing.data() + start, end - start);
    while (!line.empty()) {
      if (line.front() == ' ') {
        upper.push_back(false), lower.push_back(false), line.remove_prefix(1);
      } else if (line.starts_with(kFull)) {
        upper.push_back(true), lower.push_back(true), line.remove_prefix(kFull.size());
      } else if (line.starts_with(kUpper)) {
        upper.push_back(true), lower.push_back(false), line.remove_prefix(kUpper.size());
      } else if (line.starts_with(kLower)) {
        upper.push_back(false), lower.push_back(true), line.remove_prefix(kLower.size());
      } else {
        ADD_FAILURE() << "unexpected character in line " << lines;
        break;
      }
    }
    rows.push_back(std::move(upper));
    rows.push_back(std::move(lower));
    ++lines;
    start = end + 1;
  }
  return rows;
}

TEST(PairingQr, VersionOneDrawingMatchesTheEncodersMatrix) {
  const std::string text = "wexo://gateway";  // 14 bytes: version 1 holds 17 at level L
  auto drawing = render_pairing_qr_text(text);
  ASSERT_TRUE(drawing.has_value()) << drawing.error();

  QRcode* code = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1);
  ASSERT_NE(code, nullptr);
  ASSERT_EQ(code->width, 21);
  std::size_t lines = 0;
  const auto rows = modules_of(*drawing, lines);
  EXPECT_EQ(lines, 15u);
  ASSERT_EQ(rows.size(), 30u);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    ASSERT_EQ(rows[r].size(), 29u) << "row " << r;
    for (std::size_t c = 0; c < 29; ++c) {
      const bool inside = r >= 4 && r < 25 && c >= 4 && c < 25;
      const bool expected = inside && (code->data[(r - 4) * 21 + (c - 4)] & 1) != 0;
      EXPECT_EQ(rows[r][c], expected) << "row " << r << " column " << c;
    }
  }
  // The finder pattern's corner: the top-left module of the code is dark.
  EXPECT_TRUE(rows[4][4]);
  QRcode_free(code);

  // Quiet zone as text: two blank lines at both ends, four spaces at both ends of every line.
  std::vector<std::string> text_lines;
  for (std::size_t start = 0, end; (end = drawing->find('\n', start)) != std::string::npos; start = end + 1) {
    text_lines.push_back(drawing->substr(start, end - start));
  }
  ASSERT_EQ(text_lines.size(), 15u);
  for (std::size_t i : {0u, 1u, 13u, 14u}) EXPECT_EQ(text_lines[i], std::string(29, ' ')) << i;
  for (const std::string& line : text_lines) {
    EXPECT_TRUE(line.starts_with("    ")) << line;
    EXPECT_TRUE(line.ends_with("    ")) << line;
  }
}

TEST(PairingQr, TextBeyondVersionFortyFails) {
  auto drawing = render_pairing_qr_text(std::string(3000, 'x'));
  ASSERT_FALSE(drawing.has_value());
  EXPECT_EQ(drawing.error(), "Gateway pairing QR code could not be generated: data too long");
  // The largest byte-mode text that fits still draws: version 40, 177 modules.
  auto largest = render_pairing_qr_text(std::string(2953, 'x'));
  ASSERT_TRUE(largest.has_value()) << largest.error();
  EXPECT_EQ(std::count(largest->begin(), largest->end(), '\n'), (177 + 8 + 1) / 2);
}

}  // namespace pairing_qr_test
}  // namespace wexo::server
