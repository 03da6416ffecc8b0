#pragma once
// Push buttons with a symbol in the styles the screens share: the one
// prominent action of a row, a plain action, and a link.

#include <QPushButton>
#include <QString>

#include "Views/Shell/DashboardStatus.hpp"
#include "Views/Shell/Theme.hpp"

namespace orrin {

/// Filled with the accent, white title and symbol: the action a row leads with.
QPushButton* prominentButton(const QString& title, const QString& symbol = {}, QWidget* parent = nullptr);
/// The standard button, its symbol in the accent.
QPushButton* plainButton(const QString& title, const QString& symbol = {}, QWidget* parent = nullptr);
/// Borderless accent text that reads as a link.
QPushButton* linkStyleButton(const QString& title, QWidget* parent = nullptr);

/// The Theme tint of a status tint.
Theme::Tint themeTint(StatusTint tint);

}  // namespace orrin
