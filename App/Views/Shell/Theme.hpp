#pragma once
// The application's look in one place: the colours by meaning, the one
// table of text styles, the hierarchical foreground levels, and the symbols
// (SVGs of our own, so they exist offscreen and on every desktop).
//
// Widgets that carry a meaning record it as dynamic properties: "tint"
// (a `Tint` name) and "symbol" (a symbol name), which tests read instead of
// pixels.

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QLinearGradient>
#include <QPixmap>
#include <QString>

class QWidget;

namespace orrin::Theme {

enum class Tint { accent, accentDeep, ok, warning, danger, primary, secondary, tertiary, quaternary };

/// The colour of a tint; the hierarchical levels follow the palette's text
/// colour, so they stay readable in light and dark appearance.
QColor color(Tint tint);
/// The colour of text in a tint: the tint itself, except that the warning
/// tint, too light for text on a light background, darkens (same hue) until
/// it reaches a contrast of 4.5:1 on the window and on cards. Symbols keep
/// `color`.
QColor textColor(Tint tint);
/// The WCAG contrast ratio of two opaque colours, from 1 to 21.
double contrast(const QColor& one, const QColor& other);
/// The stored name of a tint ("accent", "ok", ...), as the "tint" property holds it.
QString name(Tint tint);

inline QColor accent() { return color(Tint::accent); }
inline QColor accentDeep() { return color(Tint::accentDeep); }
inline QColor ok() { return color(Tint::ok); }
inline QColor warning() { return color(Tint::warning); }
inline QColor danger() { return color(Tint::danger); }

/// Accent to deep accent, from the top-leading to the bottom-trailing corner of `rect`.
QLinearGradient brandGradient(const QRectF& rect);

/// The fill of cards: one level above the window background.
QColor cardBackground();
/// Hairlines between and around sections.
QColor separator();
/// The faint fill behind placeholders.
QColor quaternaryFill();

enum class TextStyle { largeTitle, title, title2, title3, headline, body, callout, subheadline, footnote, caption, caption2 };

/// The one font table of the application.
QFont font(TextStyle style);
/// The system font at a fixed size, e.g. for figures. Its digits share one
/// advance, so changing figures do not make columns jump.
QFont systemFont(int pixelSize, QFont::Weight weight = QFont::Normal);

/// Whether an SVG exists for the symbol name.
bool hasSymbol(const QString& symbol);
/// The symbol drawn in one colour at `size` pixels (device-independent);
/// an unknown name gives the "questionmark" symbol.
QPixmap symbolPixmap(const QString& symbol, int size, const QColor& color, qreal devicePixelRatio = 1.0);
QIcon symbolIcon(const QString& symbol, const QColor& color = {});
/// A list row's symbol: accent on the list, white on the accent fill of the
/// selected row.
QIcon listIcon(const QString& symbol);

/// Records meaning for tests and style: sets the "tint" and "symbol" properties.
void mark(QWidget* widget, Tint tint, const QString& symbol = {});

/// The application's own icon, drawn from its SVG at the usual window-icon sizes.
QIcon appIcon();

/// Gives the application its palette, font and window icon; called once at start-up.
void apply();

}  // namespace orrin::Theme
