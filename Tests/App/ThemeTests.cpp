#include <QImage>

#include <gtest/gtest.h>

#include "Views/Shell/Theme.hpp"

using namespace orrin;

TEST(Theme, SymbolsComeFromOurOwnSvgsInTheirTint) {
  ASSERT_TRUE(Theme::hasSymbol("photo"));
  EXPECT_FALSE(Theme::hasSymbol("no.such.symbol"));
  const auto image = Theme::symbolPixmap("checkmark.circle.fill", 24, Theme::ok()).toImage();
  ASSERT_EQ(image.size(), QSize(24, 24));
  // The middle of the filled circle outside the check mark carries the tint.
  const QColor edge = image.pixelColor(12, 4);
  // rgb() leaves the alpha out, so only the hue of the tint is compared here; the corner check
  // below covers transparency.
  EXPECT_EQ(edge.rgb(), Theme::ok().rgb());
  EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
  // An unknown name still draws something: the question mark.
  const auto fallback = Theme::symbolPixmap("no.such.symbol", 24, Qt::black).toImage();
  bool drawn = false;
  for (int y = 0; y < 24 && !drawn; ++y)
    for (int x = 0; x < 24 && !drawn; ++x) drawn = fallback.pixelColor(x, y).alpha() > 0;
  EXPECT_TRUE(drawn);
}

TEST(Theme, WarningTextIsADarkerShadeOfItsHueThatReadsOnCards) {
  const auto symbol = Theme::color(Theme::Tint::warning);
  const auto text = Theme::textColor(Theme::Tint::warning);
  EXPECT_LT(Theme::contrast(symbol, Theme::cardBackground()), 4.5) << "the symbol colour alone is too light for text";
  EXPECT_GE(Theme::contrast(text, Theme::cardBackground()), 4.5);
  EXPECT_NEAR(text.hslHueF(), symbol.hslHueF(), 0.01);
  EXPECT_LT(text.lightnessF(), symbol.lightnessF());
  EXPECT_EQ(Theme::textColor(Theme::Tint::danger), Theme::color(Theme::Tint::danger));
  // Pins the scale behind the 4.5 bounds above: by the WCAG formula black on white is (1 + 0.05) /
  // (0 + 0.05) = 21.
  EXPECT_NEAR(Theme::contrast(Qt::black, Qt::white), 21.0, 1e-9);
}
