#pragma once
// A table whose rows are one list: it takes the keyboard focus when clicked
// or tabbed to and keeps its keys while it has it.

#include <QTableView>

class QKeyEvent;

namespace orrin {

/// The arrows, PageUp and PageDown move its current row; Home and End, with
/// or without Ctrl, go to the first and the last row. At either end such a
/// key moves nothing and goes no further: it never scrolls a page around the
/// list or reaches another widget. Tab leaves the list rather than walking
/// its cells.
class ListTable : public QTableView {
 public:
  explicit ListTable(QWidget* parent = nullptr);

 protected:
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace orrin
