// The SVG drawing of a pairing QR code, read back module by module.
#include "server/pairing/pairing_qr_svg.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/server/pairing/qr_svg_reader.hpp"

namespace wexo::server {
namespace pairing_qr_svg_test {

using wexo::testing::encoder_matrix_m;
using wexo::testing::expect_grid_matches;
using wexo::testing::format_error_correction_level;
using wexo::testing::QrGrid;
using wexo::testing::read_qr_svg;

TEST(PairingQrSvg, ReadsBackAsTheEncodersLevelMMatrixWithQuietZoneAndModuleSize) {
  struct Case {
    std::string text;
    int modules;  // the code's width
  };
  const std::string token = "wexo_en_" + std::string(64, 'a');
  const Case cases[] = {
      {"wexo://gateway", 21},  // version 1: 29 modules with the quiet zone, module size 9
      {"http://127.0.0.1:6790/pair#server=http%3A%2F%2F127.0.0.1%3A6790&token=" + token, 0},
      {"wexo://gateway/enroll?server=https%3A%2F%2Fwexo.example&token=" + token +
           "&certificate=" + std::string(700, 'Q') + "&fingerprint=sha256%3A" + std::string(64, 'f'),
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    const auto svg = render_pairing_qr_svg(c.text);
    ASSERT_TRUE(svg.has_value());
    const auto read = read_qr_svg(*svg);
    ASSERT_TRUE(read.has_value());
    const auto code = encoder_matrix_m(c.text);
    if (c.modules != 0) {
      EXPECT_EQ(static_cast<int>(code.size()), c.modules);
    }
    const int n = static_cast<int>(code.size());
    const int module_size = (256 + n + 8 - 1) / (n + 8);
    EXPECT_EQ(read->module_size, module_size);
    EXPECT_EQ(read->image_size, (n + 8) * module_size);
    EXPECT_GE(read->image_size, 256);
    EXPECT_LT((n + 8) * (module_size - 1), 256);  // the smallest whole size that reaches 256
    expect_grid_matches(read->grid, code);
    // The code itself names level M in its format information.
    QrGrid inner(n, std::vector<bool>(n));
    for (int r = 0; r < n; ++r)
      for (int col = 0; col < n; ++col) inner[r][col] = read->grid[r + 4][col + 4];
    EXPECT_EQ(format_error_correction_level(inner), 0);
  }
  EXPECT_EQ(read_qr_svg(render_pairing_qr_svg("wexo://gateway").value())->module_size, 9);
}

TEST(PairingQrSvg, TheFormatReaderTellsTheLevels) {
  // The reader of the test above against codes of known levels.
  const std::pair<QRecLevel, int> levels[] = {
      {QR_ECLEVEL_L, 1}, {QR_ECLEVEL_M, 0}, {QR_ECLEVEL_Q, 3}, {QR_ECLEVEL_H, 2}};
  for (const auto& [level, bits] : levels) {
    QRcode* code = QRcode_encodeString("wexo://gateway/enroll", 0, level, QR_MODE_8, 1);
    ASSERT_NE(code, nullptr);
    QrGrid grid(code->width, std::vector<bool>(code->width));
    for (int r = 0; r < code->width; ++r)
      for (int c = 0; c < code->width; ++c) grid[r][c] = (code->data[r * code->width + c] & 1) != 0;
    QRcode_free(code);
    EXPECT_EQ(format_error_correction_level(grid), bits) << level;
  }
}

TEST(PairingQrSvg, TextBeyondTheLargestVersionHasNoImage) {
  // Version 40 at level M holds 2331 bytes.
  EXPECT_FALSE(render_pairing_qr_svg(std::string(3000, '~')).has_value());
  EXPECT_TRUE(render_pairing_qr_svg(std::string(2000, '~')).has_value());
}

}  // namespace pairing_qr_svg_test
}  // namespace wexo::server
