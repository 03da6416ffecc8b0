/*
 * Supplies the colours, fonts and icons of the interface and sets the application's defaults.
 * Tints are either fixed brand and state colours or shades of the palette's text colour, read anew
 * on each call so that they follow a palette change. Symbols are SVG resources, rendered in a tint
 * and kept in Qt's pixmap cache; icons are assembled from those pixmaps. Most of it reads the
 * application's palette or creates pixmaps, so the QApplication must exist first.
 */
#include "Views/Shell/Theme.hpp"

#include <QApplication>
#include <QFile>
#include <QPixmapCache>
#include <QPainter>
#include <QPalette>
#include <QSvgRenderer>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace orrin::Theme {

namespace {

QColor srgb(double r, double g, double b) { return QColor::fromRgbF(float(r), float(g), float(b)); }

QColor text() { return QApplication::palette().color(QPalette::WindowText); }

QColor withAlpha(QColor c, double alpha) {
  c.setAlphaF(float(alpha));
  return c;
}

QString symbolFile(const QString& symbol) { return QStringLiteral(":/symbols/%1.svg").arg(symbol); }

}  // namespace

QColor color(Tint tint) {
  switch (tint) {
    case Tint::accent: return srgb(0.95, 0.55, 0.18);
    case Tint::accentDeep: return srgb(0.82, 0.34, 0.12);
    case Tint::ok: return srgb(0.2, 0.68, 0.52);
    case Tint::warning: return srgb(0.96, 0.7, 0.2);
    case Tint::danger: return srgb(0.9, 0.3, 0.28);
    case Tint::primary: return text();
    // The weaker text tints differ from the primary one only in alpha, so they blend with whatever
    // lies behind them.
    case Tint::secondary: return withAlpha(text(), 0.55);
    case Tint::tertiary: return withAlpha(text(), 0.32);
    case Tint::quaternary: return withAlpha(text(), 0.16);
  }
  return text();
}

// The WCAG contrast ratio: each channel is made linear, weighted into a luminance, and the lighter
// is divided by the darker. White on black gives 1.05 / 0.05 = 21, equal colours give 1, and the
// order of the arguments does not matter. Alpha is ignored.
double contrast(const QColor& one, const QColor& other) {
  const auto luminance = [](const QColor& c) {
    const auto linear = [](float v) { return v <= 0.04045f ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
  };
  const double a = luminance(one), b = luminance(other);
  return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor textColor(Tint tint) {
  auto shade = color(tint);
  // Only the warning tint on a light window is adjusted; the other tints come back exactly as
  // `color` gives them.
  const auto window = QApplication::palette().color(QPalette::Window);
  // On a dark background the light tint is the readable one.
  if (tint != Tint::warning || window.lightness() <= 128) return shade;
  const auto card = cardBackground();
  // Text may stand on the window or on a card, so the worse of the two contrasts must reach 4.5,
  // the WCAG minimum for normal text.
  const auto readable = [&] { return std::min(contrast(shade, window), contrast(shade, card)) >= 4.5; };
  float hue = 0, saturation = 0, lightness = 0;
  shade.getHslF(&hue, &saturation, &lightness);
  // Darkens in steps of 0.01 and keeps hue and saturation, so the result still looks like the same
  // tint. The warning colour starts at a lightness of 0.58, which bounds the loop to about 60
  // passes; it stops at black at the latest.
  while (!readable() && lightness > 0) {
    lightness = std::max(0.0f, lightness - 0.01f);
    shade = QColor::fromHslF(hue, saturation, lightness);
  }
  return shade;
}

QString name(Tint tint) {
  switch (tint) {
    case Tint::accent: return QStringLiteral("accent");
    case Tint::accentDeep: return QStringLiteral("accentDeep");
    case Tint::ok: return QStringLiteral("ok");
    case Tint::warning: return QStringLiteral("warning");
    case Tint::danger: return QStringLiteral("danger");
    case Tint::primary: return QStringLiteral("primary");
    case Tint::secondary: return QStringLiteral("secondary");
    case Tint::tertiary: return QStringLiteral("tertiary");
    case Tint::quaternary: return QStringLiteral("quaternary");
  }
  return {};
}

QLinearGradient brandGradient(const QRectF& rect) {
  QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
  gradient.setColorAt(0, accent());
  gradient.setColorAt(1, accentDeep());
  return gradient;
}

QColor cardBackground() {
  const auto window = QApplication::palette().color(QPalette::Window);
  // The factors are percentages of the colour's brightness: a light grey of 240 becomes about 247,
  // a dark one of 40 becomes 50. Dark windows need the larger factor for a card to stand out. The
  // limit of 128 matches the one in textColor.
  return window.lightness() > 128 ? window.lighter(103) : window.lighter(125);
}

QColor separator() { return withAlpha(text(), 0.12); }

QColor quaternaryFill() { return withAlpha(text(), 0.07); }

QFont systemFont(int pixelSize, QFont::Weight weight) {
  // One installed family everywhere, so the offscreen pictures match the screen.
  QFont f(QStringLiteral("DejaVu Sans"));
  // Pixels, not points, keep the text size independent of the screen's DPI setting.
  f.setPixelSize(pixelSize);
  f.setWeight(weight);
  return f;
}

QFont font(TextStyle style) {
  switch (style) {
    case TextStyle::largeTitle: return systemFont(26);
    case TextStyle::title: return systemFont(22);
    case TextStyle::title2: return systemFont(17);
    case TextStyle::title3: return systemFont(15);
    case TextStyle::headline: return systemFont(13, QFont::DemiBold);
    case TextStyle::body: return systemFont(13);
    case TextStyle::callout: return systemFont(12);
    case TextStyle::subheadline: return systemFont(11);
    case TextStyle::footnote: return systemFont(10);
    case TextStyle::caption: return systemFont(10);
    case TextStyle::caption2: return systemFont(9);
  }
  return systemFont(13);
}

bool hasSymbol(const QString& symbol) { return QFile::exists(symbolFile(symbol)); }

QPixmap symbolPixmap(const QString& symbol, int size, const QColor& color, qreal devicePixelRatio) {
  // Rows painted by delegates ask for the same few symbols on every scroll
  // step: each is rendered once per size, colour and pixel ratio.
  const auto tint = color.isValid() ? color : text();
  // `rgba` includes the alpha, so tints that differ only in opacity are cached apart.
  const auto key = QStringLiteral("%1|%2|%3|%4").arg(symbol).arg(size).arg(tint.rgba()).arg(devicePixelRatio);
  if (QPixmap found; QPixmapCache::find(key, &found)) return found;
  // An unknown symbol is drawn as a question mark and cached under the name asked for.
  QSvgRenderer renderer(hasSymbol(symbol) ? symbolFile(symbol) : symbolFile(QStringLiteral("questionmark")));
  // The size in device pixels: 16 at a ratio of 1.5 gives 24. At least 1, because a painter cannot
  // draw on an empty pixmap.
  const int pixels = qMax(1, qRound(size * devicePixelRatio));
  QPixmap pixmap(pixels, pixels);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  renderer.render(&painter, QRectF(0, 0, pixels, pixels));
  // The SVGs are drawn in black; the tint replaces their colour, keeping their alpha.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(pixmap.rect(), tint);
  painter.end();
  // Set only after painting; earlier, the painter would scale its coordinates and the drawing,
  // measured in device pixels, would overshoot the pixmap.
  pixmap.setDevicePixelRatio(devicePixelRatio);
  QPixmapCache::insert(key, pixmap);
  return pixmap;
}

QIcon symbolIcon(const QString& symbol, const QColor& color) {
  QIcon icon;
  for (int size : {16, 24, 32, 48}) icon.addPixmap(symbolPixmap(symbol, size, color));
  return icon;
}

QIcon listIcon(const QString& symbol) {
  auto icon = symbolIcon(symbol, accent());
  // `apply` makes the accent the selection colour, on which an accent symbol would vanish, so
  // selected entries get a white one.
  for (int size : {16, 24, 32, 48}) icon.addPixmap(symbolPixmap(symbol, size, Qt::white), QIcon::Selected);
  return icon;
}

QIcon appIcon() {
  // Pixmaps rather than the SVG icon engine: that plugin is not always
  // installed, and the window manager wants pixel sizes anyway.
  QSvgRenderer renderer(QStringLiteral(":/icon/tessaro-ambrelon.svg"));
  QIcon icon;
  // If the SVG cannot be loaded, the caller gets a null icon.
  if (!renderer.isValid()) return icon;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, size, size));
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

void mark(QWidget* widget, Tint tint, const QString& symbol) {
  // Stores the names as dynamic properties and changes nothing in the drawing itself. An empty
  // symbol leaves an earlier "symbol" property in place.
  widget->setProperty("tint", name(tint));
  if (!symbol.isEmpty()) widget->setProperty("symbol", symbol);
}

void apply() {
  QApplication::setFont(font(TextStyle::body));
  // The current palette is copied and only two roles are replaced, so the window and text colours
  // stay those of the desktop.
  auto palette = QApplication::palette();
  palette.setColor(QPalette::Highlight, accent());
  palette.setColor(QPalette::Link, accentDeep());
  QApplication::setPalette(palette);
  QApplication::setWindowIcon(appIcon());
}

}  // namespace orrin::Theme
