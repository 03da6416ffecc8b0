#pragma once
// Small pieces the files of the duplicates pane share.

#include <QString>

#include <functional>
#include <string>

#include "Views/Shell/Theme.hpp"

class QAbstractButton;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace orrin::DuplicatesParts {

/// Calls `action` on a left click on `widget`.
void onClick(QWidget* widget, std::function<void()> action);
/// A push button with a symbol and a text.
QPushButton* button(const QString& text, const QString& symbol, const QString& name, QWidget* parent = nullptr);
/// An icon-only flat button with its tooltip as its name for the reader.
QPushButton* iconButton(const QString& label, const QString& symbol, Theme::Tint tint, const QString& name,
                        QWidget* parent = nullptr);
/// A detail's heading: its titles, and its action at the right end; in a
/// narrow detail the action goes below the titles instead of being cut.
QWidget* detailHead(QWidget* titles, QWidget* action, QWidget* parent);
/// "Archiv" and "Backup", each ticked when the content lies there.
/// "Archiv" and "Backup", ticked where a copy lies; a copy in an archive that
/// cannot be read now is not ticked but named with the archive's state word.
QWidget* storeLabels(bool inArchive, bool inBackup, QWidget* parent = nullptr, const std::string& archiveAway = {});

}  // namespace orrin::DuplicatesParts
