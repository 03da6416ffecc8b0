#pragma once
// Whether every control of a window can be reached as the window is laid out
// now: inside the visible area, at its full size, under nothing else; and
// whether every text is shown whole or shortened with "…", within its pane
// (a figure always whole).
// A screen may scroll vertically; nothing may need a sideways scroll, except
// a table's columns.

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>

#include <set>

namespace orrin::test {

namespace reach {

inline QString describe(const QWidget* widget) {
  QString text = QString::fromLatin1(widget->metaObject()->className());
  if (!widget->objectName().isEmpty()) text += QStringLiteral(" \"%1\"").arg(widget->objectName());
  if (const auto* button = qobject_cast<const QAbstractButton*>(widget); button && !button->text().isEmpty())
    text += QStringLiteral(" „%1“").arg(button->text());
  if (const auto* label = qobject_cast<const QLabel*>(widget))
    text += QStringLiteral(" „%1“").arg(label->text().left(40));
  if (!widget->accessibleName().isEmpty()) text += QStringLiteral(" [%1]").arg(widget->accessibleName());
  return text;
}

inline QRect rectIn(const QWidget* widget, const QWidget* window) {
  return {widget->mapTo(window, QPoint(0, 0)), widget->size()};
}

/// A control the user works with; the parts of a compound control (a
/// combo's line edit, a spin box's editor) count as the control itself.
inline bool isControl(const QWidget* widget) {
  if (qobject_cast<const QComboBox*>(widget->parentWidget()) || qobject_cast<const QLineEdit*>(widget->parentWidget()) ||
      qobject_cast<const QAbstractSpinBox*>(widget->parentWidget()))
    return false;
  return qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QComboBox*>(widget) ||
         qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget);
}

/// The scroll area whose viewport `widget` is, if any.
inline const QAbstractScrollArea* scrollAreaOf(const QWidget* viewport) {
  const auto* area = qobject_cast<const QAbstractScrollArea*>(viewport->parentWidget());
  return area && area->viewport() == viewport ? area : nullptr;
}

/// What of `widget` an ancestor cuts off within `window`; empty when
/// nothing, or when a scroll area can scroll there.
inline QString clipProblem(const QWidget* widget, const QWidget* window, QRect* shown = nullptr) {
  QRect visible = rectIn(widget, window);
  for (const QWidget* parent = widget->parentWidget(); parent; parent = parent->parentWidget()) {
    const auto bounds = rectIn(parent, window);
    const auto* area = scrollAreaOf(parent);
    // What an inner scroll area clipped is measured no further: it scrolls there.
    const bool beyondSide = visible.left() < bounds.left() || visible.right() > bounds.right();
    const bool beyondEnd = visible.top() < bounds.top() || visible.bottom() > bounds.bottom();
    if (beyondSide && !(area && qobject_cast<const QAbstractItemView*>(area) && area->horizontalScrollBar()->maximum() > 0))
      return QStringLiteral("lies %1 px beside the visible area of %2")
          .arg(std::max(bounds.left() - visible.left(), visible.right() - bounds.right()))
          .arg(describe(area ? area : parent));
    if (beyondEnd && !(area && area->verticalScrollBar()->maximum() > 0))
      return QStringLiteral("lies %1 px below or above the visible area of %2")
          .arg(std::max(bounds.top() - visible.top(), visible.bottom() - bounds.bottom()))
          .arg(describe(area ? area : parent));
    visible &= bounds;
    if (visible.isEmpty()) break;  // scrolled out of sight, reached by scrolling
    if (parent == window) break;
    // The viewport is the scroll area's visible part: the area adds no bounds of its own.
    if (area) parent = area;
    if (parent == window) break;
  }
  if (shown) *shown = visible;
  return {};
}

/// What keeps `control` from being reached within `window`; empty when nothing.
inline QString problem(const QWidget* control, const QWidget* window) {
  const auto rect = rectIn(control, window);
  if (rect.isEmpty()) return QStringLiteral("has no room");
  if (qobject_cast<const QAbstractButton*>(control) && control->width() < control->minimumSizeHint().width())
    return QStringLiteral("is squeezed to %1 of %2 px, its title cut").arg(control->width()).arg(control->minimumSizeHint().width());
  // Clipped by an ancestor: only a scroll area that can scroll there reaches it.
  QRect visible;
  if (auto clipped = clipProblem(control, window, &visible); !clipped.isEmpty()) return clipped;
  if (visible.isEmpty()) return {};
  // Under a widget stacked above it or above one of its ancestors.
  for (const QWidget* child = control; child != window; child = child->parentWidget()) {
    const auto siblings = child->parentWidget()->children();
    for (auto i = siblings.indexOf(const_cast<QWidget*>(child)) + 1; i < siblings.size(); ++i) {
      const auto* above = qobject_cast<const QWidget*>(siblings[i]);
      if (!above || above->isWindow() || !above->isVisibleTo(window)) continue;
      if (rectIn(above, window).intersects(visible)) return QStringLiteral("lies under ") + describe(above);
    }
  }
  return {};
}

/// A text that its label does not show whole and does not shorten with
/// "…": a wrapped text shorter than its lines or with a word wider than the
/// label, a line wider or taller than the label.
inline QString textProblem(const QLabel* label) {
  const auto text = label->text();
  if (text.isEmpty() || label->width() <= 0 || label->height() <= 0) return {};
  // A figure (a tile's or a header's value) is shown whole, never shortened.
  if (label->objectName() == QLatin1String("value") && text.contains(QChar(0x2026)))
    return QStringLiteral("is a figure shortened with „…“");
  const bool rich = label->textFormat() == Qt::RichText ||
                    (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
  const auto room = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(), -label->margin());
  if (label->wordWrap()) {
    const int needed = label->heightForWidth(label->width());
    if (label->height() + 1 < needed)
      return QStringLiteral("shows %1 of the %2 px its lines need").arg(label->height()).arg(needed);
    if (rich) return {};
    const auto lines = label->fontMetrics().boundingRect(QRect(0, 0, room.width(), 100'000), Qt::TextWordWrap, text);
    if (lines.width() > room.width() + 1)
      return QStringLiteral("has a word %1 px wider than its %2 px, cut without „…“").arg(lines.width()).arg(room.width());
    return {};
  }
  if (rich) return {};
  const auto whole = label->fontMetrics().boundingRect(QRect(0, 0, 100'000, 100'000), 0, text);
  if (whole.width() > room.width() + 1)
    return QStringLiteral("needs %1 px, has %2: cut without „…“").arg(whole.width()).arg(room.width());
  if (whole.height() > room.height() + 1)
    return QStringLiteral("needs %1 px high, has %2: its lines are cut").arg(whole.height()).arg(room.height());
  return {};
}

inline void collect(const QWidget* window, std::set<QString>& found) {
  for (const auto* widget : window->findChildren<QWidget*>()) {
    if (widget->isWindow() || !widget->isVisibleTo(window)) continue;
    QString what;
    if (isControl(widget)) {
      what = problem(widget, window);
    } else if (const auto* label = qobject_cast<const QLabel*>(widget); label && !label->text().isEmpty()) {
      what = textProblem(label);
      if (what.isEmpty() && !rectIn(label, window).isEmpty()) what = clipProblem(label, window);
    }
    if (!what.isEmpty()) found.insert(describe(widget) + QStringLiteral(" ") + what);
  }
}

/// Lets every pending layout pass run: a size that follows another's settles in a few.
inline void settleLayouts() {
  for (int pass = 0; pass < 4; ++pass) {
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QApplication::processEvents();
  }
}

}  // namespace reach

/// Every control of `window` that is out of reach and every text that is
/// cut, as the window is laid out and once more with every scroll area
/// scrolled to its end; each named with what is wrong.
inline QStringList unreachableControls(QWidget& window) {
  std::set<QString> found;
  reach::settleLayouts();
  reach::collect(&window, found);
  for (auto* area : window.findChildren<QAbstractScrollArea*>()) {
    if (!area->isVisibleTo(&window)) continue;
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    reach::settleLayouts();
    reach::collect(&window, found);
    area->verticalScrollBar()->setValue(0);
  }
  return {found.begin(), found.end()};
}

}  // namespace orrin::test
