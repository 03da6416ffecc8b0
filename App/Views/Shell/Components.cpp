/*
 * Builds the widgets the screens share, from cards and labels to tiles, pickers and a grid that
 * re-flows. A text widget that adapts to its width keeps the full text in a member and treats the
 * QLabel text as a mere display of it: a resize or a new text runs its fitting method, which picks
 * the lines for the current width, shows them and sets the tooltip. Line breaking sits in free
 * functions that depend on text, font and width alone, so heightForWidth can ask about a width the
 * widget does not have yet. WrapRow and TileGrid follow the same idea with whole widgets,
 * comparing size hints with the width at hand and touching their layout when the arrangement
 * changes. Colours and fonts come from Theme and are applied when a widget is built, retinted or
 * painted.
 */
#include "Views/Shell/Components.hpp"

#include <QAbstractItemView>
#include <QBoxLayout>
#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStylePainter>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "AppModel.hpp"

namespace orrin {

namespace {

// Works through the palette, so a font set on the label before or after stays as it is. The colour
// is fixed at the time of the call: to retint a label, call this again and renew its "tint"
// property with it, as setTitleTint and setStatus do.
void setTextColor(QLabel* label, const QColor& color) {
  auto palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  // In a cell of a list or table a label takes the view's Base background
  // role and so draws in Text: the same colour there.
  palette.setColor(QPalette::Text, color);
  label->setPalette(palette);
}

}  // namespace

// A Plain frame draws its line in the palette's WindowText, which is why the separator colour goes
// into that role.
QFrame* dividerLine(QWidget* parent) {
  auto* divider = new QFrame(parent);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Plain);
  auto palette = divider->palette();
  palette.setColor(QPalette::WindowText, Theme::separator());
  divider->setPalette(palette);
  return divider;
}

// The tint ends up in two places, the palette for drawing and the "tint" property as a name that
// can be read back. They have to change together.
QLabel* styledLabel(const QString& text, Theme::TextStyle style, Theme::Tint tint, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(Theme::font(style));
  setTextColor(label, Theme::textColor(tint));
  label->setProperty("tint", Theme::name(tint));
  return label;
}

// --- Card ---------------------------------------------------------------------------

Card::Card(QWidget* parent) : QFrame(parent), body_(new QVBoxLayout(this)) {
  // StatTile::fitValue counts on these side margins: it subtracts 32, twice 16, to get the width
  // left for its figure. Change both together.
  body_->setContentsMargins(16, 16, 16, 16);
  body_->setSpacing(10);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// QFrame's own painting is not called, so the rounded shape is the whole look. The inset of half a
// pixel puts the 1 px pen on whole pixels: in a card 200 wide the path runs from 0.5 to 199.5 and
// the line covers 0 to 1 and 199 to 200, with nothing cut at the edge.
void Card::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
  painter.fillPath(shape, Theme::cardBackground());
  auto line = Theme::separator();
  line.setAlphaF(line.alphaF() * 0.5f);
  painter.setPen(QPen(line, 1));
  painter.drawPath(shape);
}

// --- Symbols and labels -----------------------------------------------------------

SymbolView::SymbolView(const QString& symbol, int size, Theme::Tint tint, QWidget* parent)
    : QLabel(parent), symbol_(symbol), size_(size), tint_(tint) {
  setFixedSize(size, size);
  render();
}

void SymbolView::setSymbol(const QString& symbol, Theme::Tint tint) {
  symbol_ = symbol;
  tint_ = tint;
  render();
}

// The pixmap is made for the device pixel ratio the widget has at this moment, and a QLabel then
// shows that picture until the next render. The mark is renewed here too, so symbol, tint and
// picture cannot drift apart.
void SymbolView::render() {
  setPixmap(Theme::symbolPixmap(symbol_, size_, Theme::color(tint_), devicePixelRatioF()));
  Theme::mark(this, tint_, symbol_);
}

TintedIconLabel::TintedIconLabel(const QString& title, const QString& symbol, Theme::Tint tint,
                                 Theme::TextStyle style, QWidget* parent)
    : QWidget(parent),
      icon_(new SymbolView(symbol, QFontMetrics(Theme::font(style)).height(), tint, this)),
      title_(styledLabel(title, style, Theme::Tint::secondary, this)) {
  // The icon is a square as high as one line of the title's font, so the two line up in any text
  // style. The tint colours the icon alone; the title starts in secondary and is recoloured
  // through setTitleTint.
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  row->addWidget(icon_, 0, Qt::AlignVCenter);
  row->addWidget(title_, 1, Qt::AlignVCenter);
  Theme::mark(this, tint, symbol);
}

void TintedIconLabel::set(const QString& title, const QString& symbol, Theme::Tint tint) {
  title_->setText(title);
  icon_->setSymbol(symbol, tint);
  Theme::mark(this, tint, symbol);
}

SymbolLabel::SymbolLabel(const QString& title, const QString& symbol, Theme::Tint tint, Theme::TextStyle style,
                         QWidget* parent)
    : QWidget(parent), title_(styledLabel(title, style, tint, this)) {
  // Unlike in TintedIconLabel, one tint colours both symbol and title. The symbol view is not kept
  // in a member, so after construction this class can change the title but not the symbol.
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  row->addWidget(new SymbolView(symbol, QFontMetrics(Theme::font(style)).height(), tint, this), 0, Qt::AlignVCenter);
  row->addWidget(title_, 1, Qt::AlignVCenter);
  Theme::mark(this, tint, symbol);
}

void SymbolLabel::setText(const QString& title) { title_->setText(title); }

ElidedSymbolLabel::ElidedSymbolLabel(const QString& title, const QString& symbol, Theme::Tint tint,
                                     Theme::TextStyle style, QWidget* parent)
    : QWidget(parent), title_(new ElidedLabel(title, style, tint, Qt::ElideRight, this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  row->addWidget(new SymbolView(symbol, QFontMetrics(Theme::font(style)).height(), tint, this), 0, Qt::AlignVCenter);
  row->addWidget(title_, 1, Qt::AlignVCenter);
  Theme::mark(this, tint, symbol);
}

void ElidedSymbolLabel::setText(const QString& title) { title_->setFullText(title); }

// Gives the full text, not the possibly shortened one on screen, so a caller can compare or reuse
// it whatever the width.
QString ElidedSymbolLabel::text() const { return title_->fullText(); }

void TintedIconLabel::setTitleTint(Theme::Tint tint) {
  setTextColor(title_, Theme::textColor(tint));
  title_->setProperty("tint", Theme::name(tint));
}

// The QLabel starts empty and the text goes to full_ first; elide() then fills the label. The
// width is still provisional here, so the first shortening is too, and resizeEvent repeats it once
// a layout has given the real width.
ElidedLabel::ElidedLabel(const QString& text, Theme::TextStyle style, Theme::Tint tint, Qt::TextElideMode mode,
                         QWidget* parent)
    : QLabel(parent), full_(text), mode_(mode) {
  setFont(Theme::font(style));
  setTextColor(this, Theme::textColor(tint));
  setProperty("tint", Theme::name(tint));
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  elide();
}

// The geometry is announced even if the shown text stays the same: sizeHint measures full_, so a
// longer text wants more width although the shortened form may look alike.
void ElidedLabel::setFullText(const QString& text) {
  full_ = text;
  updateGeometry();
  elide();
}

// Zero and negative counts mean one line.
void ElidedLabel::setMaximumLines(int lines) {
  lines_ = std::max(lines, 1);
  // Several lines: the height is the one its width needs (heightForWidth),
  // not that of the lines it showed at its previous width.
  setSizePolicy(QSizePolicy::Preferred, lines_ > 1 ? QSizePolicy::Preferred : QSizePolicy::Fixed);
  updateGeometry();
  elide();
}

// elide() is the one place that sets the tooltip, so the new flag takes effect by running it again
// rather than by setting a tooltip here.
void ElidedLabel::setFullTextToolTip(bool always) {
  alwaysTip_ = always;
  elide();
}

// Measured on the full text, not on the text shown. Were it the shown one, a label once shortened
// would ask for just its short width and never grow back when room returns. The 2 pixels are a
// small reserve against shortening at exactly the natural width.
QSize ElidedLabel::sizeHint() const {
  return {QFontMetrics(font()).horizontalAdvance(full_) + 2, minimumSizeHint().height()};
}

// Any width will do: the text shortens instead of pushing its neighbours.
// The height is that of the lines shown, as the label lays them out.
QSize ElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

namespace {

// Returns slices of the text that follow each other without a gap, trailing spaces included;
// elidedLines relies on this when it adds up their lengths to find an offset. A word wider than
// the line is broken inside instead of sticking out. The width must be set on each line before the
// next is created, since it decides where the line ends.
QStringList wrapped(const QString& text, const QFont& font, int width) {
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  QStringList lines;
  layout.beginLayout();
  for (auto line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    lines << text.mid(line.textStart(), line.textLength());
  }
  layout.endLayout();
  return lines;
}

}  // namespace

// Breaks and shortens a text to at most the given number of lines, with *whole reporting whether
// nothing had to be cut. For modes other than ElideRight there is no simple cut: the whole text is
// shortened to a budget of lines * room pixels and wrapped again, one average character less each
// time. With 2 lines, a room of 100 and an average of 7 the budgets are 200, 193, 186 and so on,
// until the breaks fit or the budget is used up.
QStringList elidedLines(const QString& text, const QFont& font, int room, int lines, Qt::TextElideMode mode,
                        bool* whole) {
  const QFontMetrics metrics(font);
  lines = std::max(lines, 1);
  if (lines == 1) {
    auto shown = metrics.elidedText(text, mode, room);
    if (whole) *whole = shown == text;
    return {shown};
  }
  // A label not laid out yet, or squeezed to nothing, can hand in zero or less; one pixel keeps
  // the wrapping and the budget above zero.
  room = std::max(room, 1);
  auto shown = wrapped(text, font, room);
  // Decided before the shortening below: afterwards the line count fits and would no longer tell
  // whether text was lost.
  if (whole) *whole = shown.size() <= lines;
  if (shown.size() > lines) {
    if (mode == Qt::ElideRight) {
      // The last line takes the rest of the text and ends in "…".
      const auto rest = text.mid(shown.mid(0, lines - 1).join(QString()).size());
      // With 2 lines allowed and slices of 12, 10 and 5 characters, the first slice stays and the
      // rest starts at character 12, so the last line is shortened from the remaining 15
      // characters, not from its own 10. That way it fills the width before the "…". The offset
      // has to be taken while the list still holds the untrimmed slices.
      shown = shown.mid(0, lines - 1);
      shown << metrics.elidedText(rest.simplified(), Qt::ElideRight, room);
    } else {
      // Shorten the whole text until it breaks into the lines allowed.
      for (int budget = lines * room; budget > 0 && shown.size() > lines; budget -= metrics.averageCharWidth())
        shown = wrapped(metrics.elidedText(text, mode, budget), font, room);
    }
  }
  // Trimming comes last because the offset above needs the slices' full lengths. Left in place,
  // the spaces at a break would shift centred or right-aligned lines.
  for (auto& line : shown) line = line.trimmed();
  return shown;
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  elide();
}

// The layout takes both parts as children of this widget, and the second one gets the spare width
// through its stretch. arrange() has to come after both are added, as it sets their alignment in
// the layout.
WrapRow::WrapRow(QWidget* first, QWidget* second, int spacing, QWidget* parent)
    : QWidget(parent), first_(first), second_(second), line_(new QBoxLayout(QBoxLayout::LeftToRight, this)) {
  line_->setContentsMargins(0, 0, 0, 0);
  line_->setSpacing(spacing);
  // The layout's own minimum is that of the side-by-side arrangement.
  line_->setSizeConstraint(QLayout::SetNoConstraint);
  line_->addWidget(first);
  line_->addWidget(second, 1);
  arrange();
}

// The layout's direction is itself the state, so there is no second flag to keep in step.
bool WrapRow::wrapped() const { return line_->direction() == QBoxLayout::TopToBottom; }

// The direction usually stays the same here, and arrange() would then return before it sets an
// alignment. Clearing arranged_ forces it through once.
void WrapRow::alignTops() {
  across_ = Qt::AlignTop;
  arranged_ = false;
  arrange();
}

// The wider part counts, not the sum: with minimums of 120 and 200 the row reports 200. A parent
// can therefore shrink it below the side-by-side width, which is what lets it stack at all. The
// height is that of the current arrangement.
QSize WrapRow::minimumSizeHint() const {
  const auto widest = std::max(first_->minimumSizeHint().width(), second_->minimumSizeHint().width());
  return {widest, line_->minimumSize().height()};
}

bool WrapRow::event(QEvent* event) {
  // A part whose natural size changed asks this widget to lay out again.
  if (event->type() == QEvent::LayoutRequest) arrange();
  return QWidget::event(event);
}

void WrapRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  arrange();
}

void WrapRow::arrange() {
  // Compares natural widths, which do not depend on the current arrangement, so the row does not
  // flip back and forth. With parts of 180 and 240 and a spacing of 12 it stays side by side from
  // 432 pixels on and stacks at 431.
  const bool fits =
      first_->sizeHint().width() + line_->spacing() + second_->sizeHint().width() <= contentsRect().width();
  const auto direction = fits ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
  // Changing direction or alignment invalidates the layout, which posts a LayoutRequest, and
  // event() then calls arrange() again. This return ends that circle. arranged_ lets the first
  // pass through although the layout already starts left to right.
  if (direction == line_->direction() && arranged_) return;
  arranged_ = true;
  line_->setDirection(direction);
  // Below each other the first part keeps its natural width, unless its
  // height follows its width: then it takes the width its height is measured at.
  const Qt::Alignment below = first_->hasHeightForWidth() ? Qt::Alignment() : Qt::Alignment(Qt::AlignLeft);
  const Qt::Alignment across = direction == QBoxLayout::LeftToRight ? across_ : below;
  line_->setAlignment(first_, across);
  // Stacked, the second part gets no alignment and so fills the width of the row.
  line_->setAlignment(second_, direction == QBoxLayout::LeftToRight ? across_ : Qt::Alignment());
}

FactsLabel::FactsLabel(QStringList facts, Theme::TextStyle style, Theme::Tint tint, QWidget* parent)
    : QLabel(parent), facts_(std::move(facts)) {
  setFont(Theme::font(style));
  setTextColor(this, Theme::textColor(tint));
  setProperty("tint", Theme::name(tint));
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  fit();
}

// The separator has to match the one in factLines: fit() compares the two strings to tell whether
// the facts stand on one line, and a difference would give each label a tooltip.
QString FactsLabel::fullText() const { return facts_.join(QStringLiteral(" · ")); }

// Adds the margins that shownAt takes off again, so at its natural width the label shows the facts
// on a single line. Facts 200 wide without margins ask for 202 and fit a room of 202.
QSize FactsLabel::sizeHint() const {
  const auto margins = contentsMargins();
  return {QFontMetrics(font()).horizontalAdvance(fullText()) + 2 + margins.left() + margins.right(),
          QLabel::minimumSizeHint().height()};
}

// Any width will do: the facts go below each other and shorten instead.
QSize FactsLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

// Fills lines greedily and in the given order, breaking between facts and never inside one. If "12
// Fotos · 3 Ordner" fits but adding "· 1,2 GB" does not, the result is that line followed by "1,2
// GB", with no separator left at the break. An empty list gives one empty line, through the first
// return.
QStringList factLines(const QStringList& facts, const QFontMetrics& metrics, int room) {
  room = std::max(room, 1);
  const auto whole = facts.join(QStringLiteral(" · "));
  if (metrics.horizontalAdvance(whole) <= room) return {whole};
  // As many facts on a line as it holds; a fact wider than a line shortens.
  QStringList lines;
  QString line;
  for (const auto& fact : facts) {
    const auto longer = line.isEmpty() ? fact : line + QStringLiteral(" · ") + fact;
    if (metrics.horizontalAdvance(longer) <= room) {
      line = longer;
      continue;
    }
    // The line is empty here when the very first fact is too wide by itself; skipping it avoids a
    // blank line at the top.
    if (!line.isEmpty()) lines << line;
    // The fact opens a new line. elidedText returns it unchanged if it fits, so just a fact wider
    // than the whole line ends in "…".
    line = metrics.elidedText(fact, Qt::ElideRight, room);
  }
  // The loop stores a line when the next fact overflows it, so the last one is still pending here.
  lines << line;
  return lines;
}

// Works for any width and changes nothing, so fit() can ask for the present width and
// heightForWidth for one the layout is trying out.
QString FactsLabel::shownAt(int width) const {
  const auto margins = contentsMargins();
  return factLines(facts_, QFontMetrics(font()), width - margins.left() - margins.right()).join(QLatin1Char('\n'));
}

// Measured as QLabel measures its plain text.
int FactsLabel::heightForWidth(int width) const {
  const auto margins = contentsMargins();
  const QRect room(0, 0, std::max(width - margins.left() - margins.right(), 1), 2000);
  // No wrap flag is passed, because the breaks are already in the text as line feeds. Measuring
  // the very string fit() would show keeps the height and the visible lines in agreement.
  return QFontMetrics(font()).boundingRect(room, 0, shownAt(width)).height() + margins.top() + margins.bottom();
}

void FactsLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  fit();
}

// A new font changes the width of the facts without any resize, so both the hint and the breaks
// are renewed. The constructor's own setFont can already lead here, which is why facts_ is filled
// in the initialiser list.
void FactsLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    updateGeometry();
    fit();
  }
}

// Sets the text just when it differs, so a resize that moves no break causes no new layout request
// and the exchange with the layout comes to rest. "taller" is true for fewer lines as well as for
// more.
void FactsLabel::fit() {
  const auto shown = shownAt(width());
  if (shown != text()) {
    const bool taller = shown.count(QLatin1Char('\n')) != text().count(QLatin1Char('\n'));
    setText(shown);
    if (taller) updateGeometry();
  }
  // Facts spread over several lines get the tooltip too, even when none of them was shortened.
  setToolTip(shown == fullText() ? QString() : fullText());
}

SourcePicker::SourcePicker(int maximumWidth, QWidget* parent) : QComboBox(parent), cap_(maximumWidth) {
  setSizeAdjustPolicy(QComboBox::AdjustToContentsOnFirstShow);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // Both the width and the tooltip follow the chosen entry, so each way it can change leads to
  // chosenChanged: another index, new data in the model, or a model reset. The two model
  // connections belong to the model in use now; a later setModel would need them again.
  connect(this, &QComboBox::currentIndexChanged, this, &SourcePicker::chosenChanged);
  // Renaming an entry (a source going offline) changes no index.
  connect(model(), &QAbstractItemModel::dataChanged, this, &SourcePicker::chosenChanged);
  connect(model(), &QAbstractItemModel::modelReset, this, &SourcePicker::chosenChanged);
}

// sizeHint depends on the current text, so the layout has to ask again, and a renamed entry has to
// be repainted though its index is the same.
void SourcePicker::chosenChanged() {
  setToolTip(currentText());
  updateGeometry();
  update();
}

// Asks for the width of the chosen entry instead of the longest in the list. The style adds its
// frame and arrow to the content, and the cap then limits the sum: with a cap of 220 an entry
// needing 260 gets 220 and paintEvent shortens it. The 4 pixels between icon and text are counted
// in paintEvent as well.
QSize SourcePicker::sizeHint() const {
  QStyleOptionComboBox option;
  initStyleOption(&option);
  int content = fontMetrics().horizontalAdvance(currentText());
  if (!itemIcon(currentIndex()).isNull()) content += iconSize().width() + 4;
  const auto whole = style()->sizeFromContents(QStyle::CT_ComboBox, &option, QSize(content, fontMetrics().height()), this);
  return {std::min(whole.width(), cap_), QComboBox::sizeHint().height()};
}

// Room for about four characters, the icon and the arrow, but no more than the entry needs. With
// characters of 7 and an icon of 16 the limit is 84: an entry that wants 200 can shrink to 84, one
// that wants 70 stays at 70.
QSize SourcePicker::minimumSizeHint() const {
  return {std::min(sizeHint().width(), 4 * fontMetrics().averageCharWidth() + iconSize().width() + 40),
          sizeHint().height()};
}

void SourcePicker::showPopup() {
  // The list's own items carry a menu's margins: make room for the longest.
  auto* list = view();
  list->setMinimumWidth(list->sizeHintForColumn(0) + 2 * list->frameWidth() +
                        style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list));
  list->setTextElideMode(Qt::ElideMiddle);
  QComboBox::showPopup();
  // Never wider than the window it opens in: a longer entry is shortened
  // with "…" there, and its whole name is its tooltip.
  if (window() == this) return;
  // The popup is a window of its own and placed in screen coordinates, so the window's area is
  // converted to them. Its final size is known after QComboBox::showPopup, which is why the
  // correction follows that call.
  const QRect area(window()->mapToGlobal(QPoint(0, 0)), window()->size());
  auto* popup = list->window();
  const bool capped = popup->width() > area.width();
  if (capped) {
    // The minimum set above would keep the popup from becoming narrower than its list, so it is
    // lifted before the geometry is set. The next opening sets it again.
    list->setMinimumWidth(0);
    popup->setGeometry(area.left(), popup->y(), area.width(), popup->height());
  } else if (popup->geometry().right() > area.right()) {
    // QRect::right() is the last pixel inside, hence the + 1. In an area from 0 to 799 a popup 300
    // wide moves to 500 and ends at 799.
    popup->move(area.right() - popup->width() + 1, popup->y());
  }
  // Outside the capped case the empty string removes tooltips left by an earlier, narrower
  // opening. A change here emits dataChanged and so runs chosenChanged, which alters no item data
  // and therefore does not start the round again.
  for (int i = 0; i < count(); ++i) setItemData(i, capped ? itemText(i) : QString(), Qt::ToolTipRole);
}

// Replaces QComboBox's painting so the text can be shortened with "…" between the two steps: first
// the frame and arrow, then the label with the text that fits the style's edit field, less the
// icon and its gap.
void SourcePicker::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  painter.setPen(palette().color(QPalette::Text));
  QStyleOptionComboBox option;
  initStyleOption(&option);
  painter.drawComplexControl(QStyle::CC_ComboBox, option);
  const auto field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
  const int room = field.width() - (option.currentIcon.isNull() ? 0 : option.iconSize.width() + 4) - 2;
  option.currentText = fontMetrics().elidedText(option.currentText, Qt::ElideRight, std::max(room, 0));
  painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

QString ElidedLabel::shownAt(int width, bool* whole) const {
  return elidedLines(full_, font(), width, lines_, mode_, whole).join(QLatin1Char('\n'));
}

// Its height follows its width only when its layout knows so (QLabel's own
// flag follows word wrap, which this label does itself): else the second
// line comes a pass after the width and is cut until then.
int ElidedLabel::heightForWidth(int width) const {
  // A single line leaves the answer to QLabel. With more lines the height depends on the breaks
  // this width would give.
  if (lines_ == 1) return QLabel::heightForWidth(width);
  // Measured as QLabel measures its plain text, without centring's rounding.
  const auto margins = contentsMargins();
  const QRect room(0, 0, std::max(width - margins.left() - margins.right(), 1), 2000);
  const int flags = int(alignment() & ~(Qt::AlignVCenter | Qt::AlignHCenter));
  return QFontMetrics(font()).boundingRect(room, flags, shownAt(width)).height() + margins.top() + margins.bottom();
}

// Brings the shown text and the tooltip in line with full_, the width and the line limit. It may
// run inside a resize and cause another one; that ends because the same width gives the same text,
// and an unchanged text is not set again.
void ElidedLabel::elide() {
  bool whole = true;
  const auto shown = shownAt(width(), &whole);
  if (shown != text()) {
    const bool taller = shown.count(QLatin1Char('\n')) != text().count(QLatin1Char('\n'));
    setText(shown);
    if (taller) updateGeometry();
  }
  setToolTip(alwaysTip_ || !whole ? full_ : QString());
}

// --- PageHeader ----------------------------------------------------------------------

BrandTile::BrandTile(const QString& symbol, QWidget* parent) : QWidget(parent), symbol_(symbol) {
  setFixedSize(44, 44);
  setProperty("symbol", symbol);
}

void BrandTile::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), 11, 11);
  painter.fillPath(shape, Theme::brandGradient(rect()));
  // The glyph size of 22 also stands in the centring below, which puts it at (44 - 22) / 2 = 11
  // from each edge. Change the numbers together.
  const auto glyph = Theme::symbolPixmap(symbol_, 22, Qt::white, devicePixelRatioF());
  painter.drawPixmap(QPoint((width() - 22) / 2, (height() - 22) / 2), glyph);
}

PageHeader::PageHeader(const QString& title, const QString& subtitle, const QString& symbol, QWidget* parent)
    : QWidget(parent), subtitle_(styledLabel(subtitle, Theme::TextStyle::callout, Theme::Tint::secondary)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 4);
  row->setSpacing(14);
  row->addWidget(new BrandTile(symbol, this), 0, Qt::AlignVCenter);
  // The labels are made without a parent. They become children of the header when this column
  // joins the row, as a layout hands its widgets to the widget it serves.
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  auto* heading = styledLabel(title, Theme::TextStyle::title2);
  auto headingFont = heading->font();
  headingFont.setWeight(QFont::DemiBold);
  heading->setFont(headingFont);
  heading->setObjectName(QStringLiteral("pageTitle"));
  subtitle_->setObjectName(QStringLiteral("pageSubtitle"));
  // A long subtitle takes a second line rather than holding the screen wide.
  subtitle_->setWordWrap(true);
  titles->addWidget(heading);
  titles->addWidget(subtitle_);
  // The titles take the spare width, so the subtitle wraps only where it must.
  row->addLayout(titles, 1);
  // Starts empty, as a place for controls at the right edge: the titles' stretch pushes whatever
  // is added later to that side.
  accessory_ = new QHBoxLayout;
  accessory_->setSpacing(8);
  row->addLayout(accessory_);
  setProperty("symbol", symbol);
}

void PageHeader::setSubtitle(const QString& subtitle) { subtitle_->setText(subtitle); }

// --- StatTile ------------------------------------------------------------------------

StatTile::StatTile(const QString& title, const QString& value, const QString& symbol, Theme::Tint tint,
                   QWidget* parent)
    : Card(parent),
      caption_(new TintedIconLabel(title, symbol, tint, Theme::TextStyle::callout, this)),
      value_(new QLabel(value, this)),
      fullValue_(value),
      symbol_(symbol) {
  body()->setSpacing(8);
  body()->addWidget(caption_);
  // This font and the raw value are just a start. fitValue replaces font and text and fixes the
  // height on each resize and each setValue.
  value_->setFont(Theme::systemFont(26, QFont::DemiBold));
  value_->setObjectName(QStringLiteral("value"));
  // The figure never widens the tile: it shrinks, then it is cut.
  value_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  body()->addWidget(value_);
  // Built from the full value, so a screen reader gets the whole figure even where the tile shows
  // a shortened one. setValue repeats the same pattern with the caption's text.
  setAccessibleName(title + QStringLiteral(": ") + value);
  Theme::mark(this, tint, symbol);
  setObjectName(title);
}

// fullValue_ is stored first because fitValue reads it, not an argument.
void StatTile::setValue(const QString& value) {
  fullValue_ = value;
  setAccessibleName(caption_->text() + QStringLiteral(": ") + value);
  fitValue();
}

// The caption takes text, symbol and tint in one call, which is why the tile keeps its symbol.
void StatTile::setTint(Theme::Tint tint) {
  caption_->set(caption_->text(), symbol_, tint);
  Theme::mark(this, tint, symbol_);
}

void StatTile::resizeEvent(QResizeEvent* event) {
  Card::resizeEvent(event);
  fitValue();
}

void StatTile::fitValue() {
  // One line that shrinks down to half the size; where that is too wide, two
  // lines broken between words in the height of one full-size line, so a
  // state ("antwortet nicht") or a progress ("18.882 / 20.000") is shown
  // whole. Only a word wider than the tile is shortened, its whole text then
  // the tooltip.
  const int room = qMax(0, contentsRect().width() - 32);
  // The same for every tile, so tiles in a row stay aligned: a full-size
  // line, or two lines at the largest size that takes about as much.
  static const int height = [] {
    // Worked out once, on the first call, and shared by the tiles. If a full-size line is 32 high,
    // the search stops at the largest size whose line spacing is at most 16. The sample has an
    // umlaut above and a descender below, so its bounds cover the tallest glyphs expected.
    const int full = QFontMetrics(Theme::systemFont(26, QFont::DemiBold)).height();
    for (int size = 26; size >= 13; --size) {
      const QFontMetrics metrics(Theme::systemFont(size, QFont::DemiBold));
      if (2 * metrics.lineSpacing() <= full)
        return std::max(full, metrics.boundingRect(QRect(0, 0, 100'000, 100'000), 0, QStringLiteral("Äg\nÄg")).height());
    }
    // No size down to 13 fits two lines into one. The two-line attempt below then fails its own
    // check at each size, and figures stay on one line.
    return full;
  }();
  // Line breaks and repeated spaces become single spaces, so that the two lines joined by a space
  // can be compared with this text.
  const auto words = fullValue_.simplified();
  QFont font;
  QString shown;
  for (int size = 26; size >= 13 && shown.isNull(); --size) {
    font = Theme::systemFont(size, QFont::DemiBold);
    const QFontMetrics metrics(font);
    // The glyphs' own bounds, which may reach a pixel past the advance.
    const auto fits = [&](const QString& line) {
      return std::max(metrics.horizontalAdvance(line),
                      metrics.boundingRect(QRect(0, 0, 100'000, 100'000), 0, line).width()) <= room;
    };
    // Both forms are tried at each size, one line first, before going a size down. The largest
    // size at which either fits wins, so two lines at 14 are preferred to a single line that would
    // fit at 13.
    if (fits(fullValue_)) {
      shown = fullValue_;
    } else if (2 * metrics.lineSpacing() <= height) {
      bool whole = false;
      // For "antwortet nicht" the lines are "antwortet" and "nicht", which joined by a space give
      // the words again. Had "18.882" been split into "18." and "882", the join would read "18.
      // 882", differ from the words and be refused.
      const auto lines = elidedLines(words, font, room, 2, Qt::ElideRight, &whole);
      const auto joined = lines.join(QLatin1Char('\n'));
      // Broken only between words: a number never runs over two lines. The
      // two lines' own bounds, with the glyphs' reach below the last line.
      if (whole && lines.join(QLatin1Char(' ')) == words && std::all_of(lines.begin(), lines.end(), fits) &&
          metrics.boundingRect(QRect(0, 0, 100'000, 100'000), 0, joined).height() <= height)
        shown = joined;
    }
  }
  // Nothing fitted, so font still holds the smallest size tried, 13, and the value is cut at that
  // size.
  if (shown.isNull()) shown = QFontMetrics(font).elidedText(fullValue_, Qt::ElideRight, room);
  value_->setFont(font);
  value_->setText(shown);
  // A text of two lines is whole by the checks above and needs no tooltip, although it differs
  // from the value by its line break.
  value_->setToolTip(shown == fullValue_ || shown.contains(QLatin1Char('\n')) ? QString() : fullValue_);
  // The height is the same for every value, so tiles in a row stay aligned.
  value_->setFixedHeight(height);
}

// --- SectionHeader and EmptyHint -------------------------------------------------------

SectionHeader::SectionHeader(const QString& title, const QString& detail, QWidget* parent)
    : QWidget(parent), detail_(styledLabel(detail, Theme::TextStyle::callout, Theme::Tint::secondary)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto* heading = styledLabel(title, Theme::TextStyle::headline);
  heading->setObjectName(QStringLiteral("sectionTitle"));
  column->addWidget(heading);
  detail_->setObjectName(QStringLiteral("sectionDetail"));
  detail_->setWordWrap(true);
  detail_->setVisible(!detail.isEmpty());
  column->addWidget(detail_);
}

// An empty detail hides its label, so the layout also drops the spacing above it instead of
// leaving a gap under the title.
void SectionHeader::setDetail(const QString& detail) {
  detail_->setText(detail);
  detail_->setVisible(!detail.isEmpty());
}

EmptyHint::EmptyHint(const QString& text, const QString& symbol, QWidget* parent)
    : QWidget(parent), text_(styledLabel(text, Theme::TextStyle::title3, Theme::Tint::secondary)) {
  // The stretches above and below share the spare height and keep symbol and text in the middle of
  // whatever room the hint gets.
  setMinimumHeight(160);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  auto* column = new QVBoxLayout(this);
  column->addStretch(1);
  column->addWidget(new SymbolView(symbol, 40, Theme::Tint::tertiary, this), 0, Qt::AlignHCenter);
  text_->setAlignment(Qt::AlignCenter);
  text_->setWordWrap(true);
  column->addWidget(text_);
  column->addStretch(1);
  setProperty("symbol", symbol);
}

// --- ThumbnailView -----------------------------------------------------------------

ThumbnailView::ThumbnailView(AppModel* model, std::int64_t contentID, double size, QWidget* parent)
    : QWidget(parent), model_(model), contentID_(contentID) {
  // The box has the proportions 4:3, so a size of 120 gives 120 by 90. Nothing is requested yet;
  // loading starts when the view is shown.
  setFixedSize(qRound(size), qRound(size * 0.75));
  setProperty("symbol", QStringLiteral("photo"));
}

// A hidden view just notes the new content and leaves the request to showEvent, so rows nobody
// sees cost no loading. The previous image stays in place until the new answer arrives.
void ThumbnailView::setContentID(std::int64_t contentID) {
  if (contentID == contentID_) return;
  contentID_ = contentID;
  if (isVisible()) load();
}

void ThumbnailView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  load();
}

void ThumbnailView::load() {
  // Without a model the view falls back to the placeholder and emits no imageChanged.
  if (!model_) {
    image_ = QImage();
    update();
    return;
  }
  // A copy taken for the callback, since contentID_ may have moved on when the answer comes. If 7
  // is requested and the view then switches to 9, the answer for 7 finds 7 != 9 and is dropped.
  const auto id = contentID_;
  model_->thumbnail(id, requestedSize, this, [this, id](QImage image) {
    // An answer for a content this view no longer shows is dropped.
    if (id != contentID_) return;
    image_ = std::move(image);
    update();
    Q_EMIT imageChanged();
  });
}

void ThumbnailView::paintEvent(QPaintEvent*) { paintThumbnail(this, image_); }

// --- IntegrityBadge ------------------------------------------------------------------

IntegrityLook integrityLook(std::optional<IntegrityStatus> status) {
  // A missing status and the status unknown look the same.
  const auto shown = status.value_or(IntegrityStatus::unknown);
  switch (shown) {
    case IntegrityStatus::ok: return {title(shown), "checkmark.circle.fill", Theme::Tint::ok};
    case IntegrityStatus::truncated:
    case IntegrityStatus::undecodable:
    case IntegrityStatus::empty: return {title(shown), "exclamationmark.triangle.fill", Theme::Tint::danger};
    case IntegrityStatus::unknown: break;
  }
  // Reached for unknown and also for a value outside the listed ones, so each input gets a
  // complete look.
  return {title(IntegrityStatus::unknown), "questionmark.circle", Theme::Tint::secondary};
}

IntegrityBadge::IntegrityBadge(std::optional<IntegrityStatus> status, QWidget* parent)
    : QWidget(parent),
      icon_(new SymbolView(QStringLiteral("questionmark.circle"), QFontMetrics(Theme::font(Theme::TextStyle::caption)).height(),
                           Theme::Tint::secondary, this)),
      title_(styledLabel(QString(), Theme::TextStyle::caption, Theme::Tint::secondary, this)) {
  // Icon and title start with placeholders; setStatus at the end gives them their real look, so
  // the mapping from status to look is applied in one place.
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  row->addWidget(icon_, 0, Qt::AlignVCenter);
  row->addWidget(title_, 0, Qt::AlignVCenter);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setStatus(status);
}

void IntegrityBadge::setStatus(std::optional<IntegrityStatus> status) {
  const auto look = integrityLook(status);
  // The length is passed along because the look's texts are views, which need not end in a zero.
  const auto symbol = QString::fromUtf8(look.symbol.data(), qsizetype(look.symbol.size()));
  title_->setText(QString::fromUtf8(look.title.data(), qsizetype(look.title.size())));
  setTextColor(title_, Theme::textColor(look.tint));
  title_->setProperty("tint", Theme::name(look.tint));
  icon_->setSymbol(symbol, look.tint);
  Theme::mark(this, look.tint, symbol);
}

// --- DataFlowCard ----------------------------------------------------------------------

StepDisc::StepDisc(const QString& number, int size, const QFont& font, QWidget* parent)
    : QWidget(parent), number_(number), font_(font) {
  setFixedSize(size, size);
  Theme::mark(this, Theme::Tint::accent);
}

void StepDisc::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Theme::accent());
  painter.drawEllipse(QRectF(rect()));
  painter.setFont(font_);
  painter.setPen(Qt::white);
  painter.drawText(rect(), Qt::AlignCenter, number_);
}

DataFlowCard::DataFlowCard(QWidget* parent) : Card(parent) {
  setObjectName(QStringLiteral("dataFlow"));
  auto* row = new QHBoxLayout;
  row->setSpacing(10);
  // Makes a fresh view per call, as a widget can stand in just one place of a layout.
  const auto arrow = [this] {
    return new SymbolView(QStringLiteral("arrow.right"), 16, Theme::Tint::secondary, this);
  };
  row->addWidget(step(QStringLiteral("1"), QStringLiteral("Quellen"),
                      QStringLiteral("Woher die Fotos kommen – nur gelesen")), 1);
  row->addWidget(arrow(), 0, Qt::AlignVCenter);
  row->addWidget(step(QStringLiteral("2"), QStringLiteral("Archiv"),
                      QStringLiteral("Hierhin werden fehlende Fotos kopiert")), 1);
  row->addWidget(arrow(), 0, Qt::AlignVCenter);
  row->addWidget(step(QStringLiteral("3"), QStringLiteral("Backup"),
                      QStringLiteral("Zweite Kopie des Archivs auf anderem Gerät")), 1);
  body()->addLayout(row);
}

// The step is named after its number, "step1" to "step3". The row gives each step a stretch of 1
// and the arrows none, which together with the ignored width hint yields equal shares.
QWidget* DataFlowCard::step(const QString& number, const QString& title, const QString& caption) {
  auto* step = new QWidget(this);
  step->setObjectName(QStringLiteral("step") + number);
  // Equal shares of the width, whatever the captions' lengths.
  step->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  auto* row = new QHBoxLayout(step);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  auto discFont = Theme::font(Theme::TextStyle::callout);
  discFont.setBold(true);
  row->addWidget(new StepDisc(number, 24, discFont, step), 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(1);
  auto* heading = styledLabel(title, Theme::TextStyle::callout, Theme::Tint::primary, step);
  auto headingFont = heading->font();
  headingFont.setWeight(QFont::DemiBold);
  heading->setFont(headingFont);
  auto* detail = styledLabel(caption, Theme::TextStyle::caption, Theme::Tint::secondary, step);
  detail->setWordWrap(true);
  texts->addWidget(heading);
  texts->addWidget(detail);
  row->addLayout(texts, 1);
  return step;
}

// --- ContentUnavailable -----------------------------------------------------------

ContentUnavailable::ContentUnavailable(const QString& title, const QString& description, const QString& symbol,
                                       QWidget* parent)
    : QWidget(parent),
      title_(styledLabel(title, Theme::TextStyle::title2, Theme::Tint::primary)),
      description_(styledLabel(description, Theme::TextStyle::callout, Theme::Tint::secondary)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  auto* column = new QVBoxLayout(this);
  column->setSpacing(8);
  column->addStretch(1);
  column->addWidget(new SymbolView(symbol, 44, Theme::Tint::secondary, this), 0, Qt::AlignHCenter);
  column->addSpacing(4);
  // Title and description are made without a parent and join this widget through the column. Both
  // can be selected with the mouse, so a message can be copied.
  for (auto* label : {title_, description_}) {
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(label);
  }
  title_->setObjectName(QStringLiteral("title"));
  description_->setObjectName(QStringLiteral("description"));
  column->addStretch(1);
  setProperty("symbol", symbol);
}

// --- ActivitySpinner --------------------------------------------------------------

ActivitySpinner::ActivitySpinner(int size, QWidget* parent) : QWidget(parent) { setFixedSize(size, size); }

void ActivitySpinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // An eighth of the size, but at least 1.5 so that a small ring stays visible: 24 gives 3, while
  // 8 would give 1 and takes 1.5. The ring is inset by half the pen, because a stroke lies half
  // outside its path and would be cut at the widget's edge.
  const qreal pen = std::max(1.5, width() / 8.0);
  const QRectF ring = QRectF(rect()).adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2);
  painter.setPen(QPen(Theme::quaternaryFill(), pen));
  painter.drawEllipse(ring);
  painter.setPen(QPen(Theme::color(Theme::Tint::secondary), pen, Qt::SolidLine, Qt::RoundCap));
  // Qt counts arcs in sixteenths of a degree and counter-clockwise. The negative start makes the
  // growing angle turn clockwise; the arc itself spans 100 degrees.
  painter.drawArc(ring, -angle_ * 16, 100 * 16);
}

// The timer runs just while the spinner is visible, so hidden ones wake nothing. An id of 0 means
// none is running, and the check keeps a repeated show from starting a second timer whose id would
// be lost.
void ActivitySpinner::showEvent(QShowEvent*) {
  if (!timer_) timer_ = startTimer(50);
}

void ActivitySpinner::hideEvent(QHideEvent*) {
  // exchange clears the member while handing over the old id; without the 0 the next show would
  // take the dead timer for a running one.
  if (timer_) killTimer(std::exchange(timer_, 0));
}

void ActivitySpinner::timerEvent(QTimerEvent*) {
  // Twelve steps of 30 degrees at 50 ms each make one turn in about 0.6 seconds. The modulo keeps
  // the angle from 0 to 330.
  angle_ = (angle_ + 30) % 360;
  update();
}

// Installs the layout on the host, which must not have one yet: Qt refuses a second layout on the
// same widget. The host owns the result.
QVBoxLayout* column(QWidget* host, int margin, int spacing) {
  auto* layout = new QVBoxLayout(host);
  layout->setContentsMargins(margin, margin, margin, margin);
  layout->setSpacing(spacing);
  return layout;
}

QHBoxLayout* row(QWidget* host, int margin, int spacing) {
  auto* layout = new QHBoxLayout(host);
  layout->setContentsMargins(margin, margin, margin, margin);
  layout->setSpacing(spacing);
  return layout;
}

void paintThumbnail(QWidget* widget, const QImage& image) {
  QPainter painter(widget);
  paintThumbnail(painter, QRectF(widget->rect()), image);
}

void paintThumbnail(QPainter& painter, const QRectF& box, const QImage& image) {
  // The painter may belong to a caller who goes on drawing with it, so the clip and render hints
  // set here are undone by the restore at the end.
  painter.save();
  painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
  QPainterPath shape;
  shape.addRoundedRect(box, 8, 8);
  // A clip the caller has set is narrowed, not replaced; otherwise the picture could be drawn
  // outside the caller's visible area.
  painter.setClipPath(shape, painter.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
  painter.fillPath(shape, Theme::quaternaryFill());
  if (!image.isNull()) {
    // Filled, keeping its proportions: the overflow is cut, never letterboxed.
    const auto scaled = QSizeF(image.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
    // The image is centred on the box and the clip cuts what sticks out. A picture of 4000 by 3000
    // in a box of 120 by 120 becomes 160 by 120 and loses 20 on the left and on the right.
    painter.drawImage(QRectF(box.center() - QPointF(scaled.width() / 2, scaled.height() / 2), scaled), image);
  } else {
    // Three tenths of the box height, held between 12 and 28: a height of 90 gives 27, 30 would
    // give 9 and takes 12, and 200 takes 28.
    const int glyph = qBound(12, qRound(box.height() * 0.3), 28);
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // The position is rounded to whole units, as a pixmap drawn at a fraction would be smoothed
    // and look blurred.
    painter.drawPixmap(QPointF(qRound(box.center().x() - glyph / 2.0), qRound(box.center().y() - glyph / 2.0)),
                       Theme::symbolPixmap(QStringLiteral("photo"), glyph, Theme::color(Theme::Tint::tertiary), ratio));
  }
  painter.restore();
}

QButtonGroup* areaPicker(QWidget* area, QVBoxLayout* column, const std::vector<std::pair<QString, int>>& tabs,
                         int checked) {
  auto* bar = new QWidget(area);
  bar->setObjectName(QStringLiteral("viewPicker"));
  std::vector<Segment> segments;
  for (const auto& [title, id] : tabs) segments.push_back({title, id, QStringLiteral("tab.") + title});
  auto* picker = segmentedPicker(bar, QStringLiteral("Ansicht"), segments, checked);
  // The cast relies on segmentedPicker having put a QHBoxLayout on the bar. Its segments already
  // stand in it, so one stretch goes in front and one behind to centre them.
  auto* line = static_cast<QHBoxLayout*>(bar->layout());
  line->setContentsMargins(0, 8, 0, 0);
  line->insertStretch(0, 1);
  line->addStretch(1);
  column->addWidget(bar);
  return picker;
}

QWidget* scrolledPage(QWidget* screen, const QString& pageName) {
  auto* scroll = new QScrollArea(screen);
  scroll->setObjectName(QStringLiteral("pageScroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // The page is a Tab stop of its own (its keys scroll it): with the focus
  // it is outlined, in room it always keeps for that.
  scroll->setStyleSheet(QStringLiteral("QScrollArea#pageScroll { border: 2px solid transparent; }"
                                       "QScrollArea#pageScroll:focus { border-color: %1; }")
                            .arg(Theme::accent().name(QColor::HexArgb)));
  // One column that follows the width: nothing to scroll sideways to.
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Gives the screen its layout, so the screen must come without one. The scroll area then fills
  // it without a margin.
  column(screen, 0, 0)->addWidget(scroll);
  auto* page = new QWidget;
  page->setObjectName(pageName);
  // The scroll area takes ownership of the page and, being resizable, keeps it as wide as the
  // viewport. The caller gets the bare page and puts its own layout on it.
  scroll->setWidget(page);
  return page;
}

QWidget* figure(const QString& title, const QString& value, Theme::Tint tint) {
  // Has no parent: the caller must place the box in a layout or give it an owner. The value is
  // found again as the child "value" of "metric." plus the title.
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("metric.") + title);
  auto* lines = column(box, 0, 2);
  lines->addWidget(styledLabel(title, Theme::TextStyle::caption, Theme::Tint::secondary));
  auto* number = styledLabel(value, Theme::TextStyle::callout, tint);
  auto font = number->font();
  font.setWeight(QFont::DemiBold);
  number->setFont(font);
  number->setObjectName(QStringLiteral("value"));
  Theme::mark(number, tint);
  lines->addWidget(number);
  return box;
}

void makeProminent(QPushButton* button) {
  // Writes the alpha as well, which the plain name() would drop; the faded colour for the disabled
  // state is nothing but the accent at 45 % opacity.
  const auto css = [](const QColor& color) { return color.name(QColor::HexArgb); };
  auto faded = Theme::accent();
  faded.setAlphaF(0.45f);
  // Replaces any style sheet the button had. The focus ring takes its 2 pixels from the padding, 5
  // = 3 + 2 and 12 = 10 + 2, so the button does not jump when it gets the focus.
  button->setStyleSheet(
      QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 6px; padding: 5px 12px; }"
                     "QPushButton:hover, QPushButton:pressed { background: %2; }"
                     "QPushButton:disabled { background: %3; color: rgba(255,255,255,170); }"
                     // The style sheet hides the style's focus frame: a ring of its own, same size.
                     "QPushButton:focus { border: 2px solid %4; padding: 3px 10px; }")
          .arg(css(Theme::accent()), css(Theme::accentDeep()), css(faded), css(Theme::color(Theme::Tint::primary))));
  button->setProperty("prominent", true);
}

void makeDestructive(QAbstractButton* button) {
  auto palette = button->palette();
  // The Disabled group is left out, so a disabled button keeps the usual pale text instead of a
  // strong danger colour that would look active.
  for (const auto group : {QPalette::Active, QPalette::Inactive})
    palette.setColor(group, QPalette::ButtonText, Theme::danger());
  button->setPalette(palette);
  Theme::mark(button, Theme::Tint::danger);
}

void giveMenuArrowRoom(QToolButton* button) {
  // The default style draws the arrow over the title's last letters.
  button->setStyleSheet(QStringLiteral("QToolButton { padding: 3px 20px 3px 8px; }"
                                       "QToolButton::menu-indicator { subcontrol-origin: padding; "
                                       "subcontrol-position: center right; right: 6px; }"));
}

// Puts the segments into one exclusive group under their ids and returns it; the host owns it. The
// style sheet sits on the host and reaches the tool buttons below it. With the focus the border
// grows from 1 to 2 and the padding shrinks by 1, so the segments keep their size. With wraps the
// segments go into a TileGrid, which breaks them into rows when the width runs short.
QButtonGroup* segmentedPicker(QWidget* host, const QString& accessibleName, const std::vector<Segment>& segments,
                              int checked, bool wraps) {
  host->setAccessibleName(accessibleName);
  // The chosen segment carries the accent, as a selection does everywhere else.
  const auto css = [](const QColor& color) { return color.name(QColor::HexArgb); };
  // The keyboard focus gets a ring of its own, as the style sheet hides the style's.
  host->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: 1px solid %2; padding: 3px 10px; }"
                                     "QToolButton:hover { background: %3; }"
                                     "QToolButton:checked { background: %4; color: white; border-color: %5; }"
                                     "QToolButton:focus { border: 2px solid %5; padding: 2px 9px; }"
                                     "QToolButton:checked:focus { border-color: %6; }")
                          .arg(css(Theme::cardBackground()), css(Theme::separator()), css(Theme::quaternaryFill()),
                               css(Theme::accent()), css(Theme::accentDeep()), css(Theme::color(Theme::Tint::primary))));
  auto* line = new QHBoxLayout(host);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(0);
  auto* group = new QButtonGroup(host);
  group->setExclusive(true);
  TileGrid* rows = nullptr;
  if (wraps) {
    // No minimum width and no gap: the columns are as wide as the widest segment and touch each
    // other like a single row.
    rows = new TileGrid(0, 0, host);
    rows->preferOneRow();
    line->addWidget(rows);
  }
  for (const auto& item : segments) {
    auto* segment = new QToolButton(rows ? static_cast<QWidget*>(rows) : host);
    segment->setText(item.title);
    segment->setObjectName(item.name);
    segment->setCheckable(true);
    // Set before the group is returned, so the first choice reaches no handler the caller connects
    // later. If no id matches, no segment starts checked.
    segment->setChecked(item.id == checked);
    group->addButton(segment, item.id);
    if (rows) {
      // A tool button has a fixed width by default and would leave gaps in an equal column;
      // Preferred lets it fill its cell.
      segment->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
      rows->add(segment);
    } else {
      line->addWidget(segment);
    }
  }
  return group;
}

// --- TileGrid -------------------------------------------------------------------

TileGrid::TileGrid(int minimumWidth, int gap, QWidget* parent)
    : QWidget(parent), minimumWidth_(minimumWidth), gap_(gap), grid_(new QGridLayout(this)) {
  grid_->setContentsMargins(0, 0, 0, 0);
  grid_->setSpacing(gap_);
  // Without this the layout would force the minimum width of its current columns on the widget,
  // which could then never become narrow enough to drop one.
  grid_->setSizeConstraint(QLayout::SetNoConstraint);
}

// One column is the least the grid needs, whatever the number of tiles it shows side by side now.
QSize TileGrid::minimumSizeHint() const { return {columnWidth(), grid_->minimumSize().height()}; }

QSize TileGrid::sizeHint() const {
  if (!oneRow_) return QWidget::sizeHint();
  const int count = static_cast<int>(tiles_.size());
  // The width at which columnsFor keeps the tiles in one row. Four tiles with columns of 90 and a
  // gap of 8 ask for 4 * 90 + 3 * 8 = 384, and (384 + 8) / 98 gives 4 again.
  return {count * columnWidth() + std::max(0, count - 1) * gap_, grid_->sizeHint().height()};
}

void TileGrid::add(QWidget* tile) {
  // The tile joins the list first, so its own width counts in columnsFor. The arrangement is
  // forced because the number of columns may stay the same while the new tile has no cell yet.
  tiles_.push_back(tile);
  arrange(columnsFor(width()), true);
}

void TileGrid::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  arrange(columnsFor(event->size().width()), false);
}

int TileGrid::columnWidth() const {
  // A column is never narrower than the widest tile needs for its caption.
  int widest = minimumWidth_;
  for (const auto* tile : tiles_) widest = std::max(widest, tile->minimumSizeHint().width());
  return widest;
}

int TileGrid::columnsFor(int width) const {
  const int count = std::max<int>(1, static_cast<int>(tiles_.size()));
  // n columns need n widths but n - 1 gaps, so one gap is added to the width before dividing. Six
  // tiles at a width of 500 with columns of 100 and a gap of 10 give 510 / 110 = 4 fitting
  // columns, from that two rows, and in the end three columns.
  const int fitting = std::clamp((width + gap_) / (columnWidth() + gap_), 1, count);
  // As few rows as fit, filled evenly: six in two rows are three and three, not four and two.
  const int rows = (count + fitting - 1) / fitting;
  return (count + rows - 1) / rows;
}

void TileGrid::arrange(int columns, bool force) {
  // Most steps of a resize keep the number of columns, and the tiles then stay where they are.
  if (columns == columns_ && !force) return;
  // Takes the tiles out of the layout without deleting or hiding them; they remain children of the
  // grid and get new cells below.
  for (auto* tile : tiles_) grid_->removeWidget(tile);
  // A QGridLayout keeps its columns once it has had them. Going from four to three, the fourth
  // would hold on to its stretch and minimum width and leave an empty strip, so the old ones are
  // reset first.
  for (int c = 0; c < grid_->columnCount(); ++c) {
    grid_->setColumnStretch(c, 0);
    grid_->setColumnMinimumWidth(c, 0);
  }
  // Fills row by row in the order of adding: with three columns the tile at index 4 goes to row 1,
  // column 1.
  for (int i = 0; i < static_cast<int>(tiles_.size()); ++i) grid_->addWidget(tiles_[i], i / columns, i % columns);
  // The same stretch and the same minimum for each column in use make them equally wide, also
  // where the last row is not full.
  for (int c = 0; c < columns; ++c) {
    grid_->setColumnStretch(c, 1);
    grid_->setColumnMinimumWidth(c, columnWidth());
  }
  columns_ = columns;
}

}  // namespace orrin
