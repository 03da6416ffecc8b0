#include "Views/Shell/ActionButtons.hpp"

#include "Views/Shell/Components.hpp"

namespace orrin {

namespace {

QString css(const QColor& color) { return color.name(QColor::HexArgb); }

}  // namespace

QPushButton* prominentButton(const QString& title, const QString& symbol, QWidget* parent) {
  auto* button = new QPushButton(title, parent);
  if (!symbol.isEmpty()) {
    // The disabled state gets its own pale symbol, as the title turns pale too.
    QIcon icon = Theme::symbolIcon(symbol, Qt::white);
    for (int size : {16, 24, 32})
      icon.addPixmap(Theme::symbolPixmap(symbol, size, QColor(255, 255, 255, 150)), QIcon::Disabled);
    button->setIcon(icon);
  }
  button->setCursor(Qt::PointingHandCursor);
  makeProminent(button);
  Theme::mark(button, Theme::Tint::accent, symbol);
  return button;
}

QPushButton* plainButton(const QString& title, const QString& symbol, QWidget* parent) {
  auto* button = new QPushButton(title, parent);
  if (!symbol.isEmpty()) {
    button->setIcon(Theme::symbolIcon(symbol, Theme::accent()));
    button->setProperty("symbol", symbol);
  }
  return button;
}

QPushButton* linkStyleButton(const QString& title, QWidget* parent) {
  auto* button = new QPushButton(title, parent);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setFont(Theme::font(Theme::TextStyle::callout));
  // The style sheet hides the style's focus frame: the keyboard's place is
  // an underline of its own, in room the title always keeps for it.
  button->setStyleSheet(QStringLiteral("QPushButton { border: none; border-bottom: 1px solid transparent; padding: 0; "
                                       "color: %1; }"
                                       "QPushButton:focus { border-bottom-color: %1; }")
                            .arg(css(Theme::accentDeep())));
  return button;
}

Theme::Tint themeTint(StatusTint tint) {
  switch (tint) {
    case StatusTint::accent: return Theme::Tint::accent;
    case StatusTint::ok: return Theme::Tint::ok;
    case StatusTint::warning: return Theme::Tint::warning;
    case StatusTint::danger: return Theme::Tint::danger;
    case StatusTint::secondary: return Theme::Tint::secondary;
  }
  return Theme::Tint::secondary;
}

}  // namespace orrin
