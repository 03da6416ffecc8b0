/*
 * Adapts QTableView's keyboard handling to a list: moveCursor picks the target row for Home and
 * End, and keyPressEvent keeps navigation keys from travelling on to parent widgets.
 */
#include "Views/Shell/ListTable.hpp"

#include <QKeyEvent>

namespace orrin {

ListTable::ListTable(QWidget* parent) : QTableView(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setTabKeyNavigation(false);
}

QModelIndex ListTable::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
  if (action != MoveHome && action != MoveEnd) return QTableView::moveCursor(action, modifiers);
  // The ends of the list, not of the row: its columns are one row's parts.
  const int rows = model() ? model()->rowCount(rootIndex()) : 0;
  // An invalid index leaves the current row alone and avoids asking for row -1.
  if (rows == 0) return {};
  const int column = currentIndex().isValid() ? currentIndex().column() : 0;
  return model()->index(action == MoveHome ? 0 : rows - 1, column, rootIndex());
}

void ListTable::keyPressEvent(QKeyEvent* event) {
  // The base class runs first because it may ignore a key that moved nothing; accepting afterwards
  // overrides that.
  QTableView::keyPressEvent(event);
  switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End: event->accept(); break;
    default: break;
  }
}

}  // namespace orrin
