/*
 * Builds the introduction sheet as one fixed-width column: header, one clickable row for each
 * entry of steps, a divider, hints and a footer. The constructor assembles it once, and the helper
 * methods return parts that it places in the column. Every way out ends in done_, with an area
 * when a row or the first-step button was chosen and with nullopt when the sheet is just closed.
 * The view does not close itself; that is left to the receiver of the callback. Height follows
 * from the wrapped texts at sheetWidth, so the width has to stay fixed for the size hints to hold.
 */
#include "Views/Shell/IntroView.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "QtConversions.hpp"
#include "Views/Shell/Components.hpp"

namespace orrin {

namespace {

// Used both to fix the width and to compute the height; the two must agree, or wrapped text is
// measured for a width it does not get.
constexpr int sheetWidth = 580;

/// A row that is one button over its whole rectangle, the empty part beside
/// the text included; it draws nothing of its own but focus reached by the
/// keyboard.
class StepRow : public QAbstractButton {
 public:
  // Tab focus alone means a mouse click does not move the focus here. The Minimum vertical policy
  // lets the row grow but not shrink below the height its layout asks for.
  explicit StepRow(QWidget* parent) : QAbstractButton(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    // Its texts keep their own levels instead of the button text colour.
    setBackgroundRole(QPalette::Window);
    setForegroundRole(QPalette::WindowText);
  }

 protected:
  void focusInEvent(QFocusEvent* event) override {
    // Remembers how the focus arrived, because paintEvent can ask whether there is focus but not
    // why. Focus set by code or by a window switch leaves the row unmarked.
    byKeyboard_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
  }

  // QAbstractButton leaves painting to its subclasses, so this override is required. The texts and
  // the disc are child widgets that paint themselves on top of the fill.
  void paintEvent(QPaintEvent*) override {
    if (!hasFocus() || !byKeyboard_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(-4, -4, 4, 4), 8, 8);
    painter.fillPath(shape, Theme::quaternaryFill());
  }

 private:
  bool byKeyboard_ = false;
};

// Returns the label it was given, so that wrapping fits inside the expression that creates it.
QLabel* wrapping(QLabel* label) {
  label->setWordWrap(true);
  return label;
}

}  // namespace

// An empty done would throw std::bad_function_call at the first click, so callers must pass a
// callable. The order of the add calls below is the order on screen.
IntroView::IntroView(Done done, QWidget* parent) : QWidget(parent), done_(std::move(done)) {
  setObjectName(QStringLiteral("intro"));
  setFixedWidth(sheetWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(28, 28, 28, 28);
  column->setSpacing(20);
  column->addLayout(header());
  for (const auto& step : steps) column->addWidget(stepRow(step));
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Plain);
  // A plain QFrame line is drawn in the WindowText colour, so the separator colour goes in there.
  // The palette is a copy and takes effect only once it is set back.
  auto palette = divider->palette();
  palette.setColor(QPalette::WindowText, Theme::separator());
  divider->setPalette(palette);
  column->addWidget(divider);
  column->addLayout(hints());
  column->addLayout(footer());
}

// heightForWidth asks the layout, which answers for wrapped labels, so longer texts make the sheet
// taller without a change here.
QSize IntroView::sizeHint() const { return {sheetWidth, heightForWidth(sheetWidth)}; }

// Wrapped labels alone would ask for the height of their narrowest form.
QSize IntroView::minimumSizeHint() const { return sizeHint(); }

// The layouts are created without a parent and become owned when the constructor adds them; the
// labels get this view as parent at once.
QLayout* IntroView::header() {
  auto* row = new QHBoxLayout;
  row->setSpacing(14);
  // Without an application icon the header simply starts with the text.
  if (const auto icon = QApplication::windowIcon(); !icon.isNull()) {
    auto* image = new QLabel(this);
    image->setObjectName(QStringLiteral("appIcon"));
    image->setFixedSize(56, 56);
    image->setPixmap(icon.pixmap(56, 56));
    row->addWidget(image, 0, Qt::AlignVCenter);
  }
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  auto* title = styledLabel(QStringLiteral("Willkommen bei Tessaro Ambrelon"), Theme::TextStyle::title2,
                            Theme::Tint::primary, this);
  // The font is changed from the label's own copy, which keeps the size of the title style and
  // alters just the weight.
  auto font = title->font();
  font.setWeight(QFont::DemiBold);
  title->setFont(font);
  titles->addWidget(title);
  titles->addWidget(styledLabel(QStringLiteral("Alle Fotos an einem sicheren Ort – in drei Schritten."),
                                Theme::TextStyle::body, Theme::Tint::secondary, this));
  row->addLayout(titles, 1);
  return row;
}

QWidget* IntroView::stepRow(const Step& step) {
  auto* button = new StepRow(this);
  button->setObjectName(QStringLiteral("step.") + toQString(text(step.area)));
  button->setAccessibleName(toQString(title(step.area)));
  auto* row = new QHBoxLayout(button);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  // An area without a step number would show 0 in its disc instead of failing.
  const int number = stepNumber(step.area).value_or(0);
  auto* disc = new StepDisc(QString::number(number), 30, Theme::font(Theme::TextStyle::headline), button);
  disc->setObjectName(QStringLiteral("stepNumber"));
  disc->setProperty("number", number);
  row->addWidget(disc, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(3);
  texts->addWidget(new SymbolLabel(toQString(title(step.area)), toQString(symbol(step.area)), Theme::Tint::primary,
                                   Theme::TextStyle::headline, button),
                   0, Qt::AlignLeft);
  auto* sentence = wrapping(styledLabel(QString::fromUtf8(step.sentence), Theme::TextStyle::body,
                                        Theme::Tint::secondary, button));
  sentence->setObjectName(QStringLiteral("sentence"));
  texts->addWidget(sentence);
  row->addLayout(texts, 1);
  // Clicks anywhere on the row belong to the row, not to its texts.
  for (auto* child : button->findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
  // The area is captured by value, so the handler does not depend on the step reference after this
  // method returns. The view is the connection's context, so the connection ends with it.
  connect(button, &QAbstractButton::clicked, this, [this, area = step.area] { done_(area); });
  return button;
}

QLayout* IntroView::hints() {
  struct Hint {
    const char* text;
    const char* symbol;
  };
  static constexpr std::array<Hint, 4> lines{{
      {"Übersicht zeigt jederzeit, was als Nächstes zu tun ist.", "gauge.with.dots.needle.33percent"},
      {"Assistent beantwortet Fragen zum Bestand und schlägt Aufräumschritte vor.", "sparkles"},
      {"Gelöscht wird nie automatisch – nur nach deiner Freigabe.", "hand.raised"},
      {"Unten rechts: aktuelle Leistung (CPU, Speicher, Datenträger, Netzwerk).", "speedometer"},
  }};
  auto* column = new QVBoxLayout;
  column->setSpacing(6);
  // The hint texts are UTF-8 literals with umlauts and dashes, so they must pass through fromUtf8
  // to become correct QStrings.
  for (const auto& hint : lines)
    column->addWidget(new SymbolLabel(QString::fromUtf8(hint.text), QString::fromUtf8(hint.symbol),
                                      Theme::Tint::secondary, Theme::TextStyle::body, this));
  return column;
}

QLayout* IntroView::footer() {
  auto* row = new QHBoxLayout;
  row->addWidget(styledLabel(QStringLiteral("Erneut aufrufen: Hilfe › Einführung anzeigen"), Theme::TextStyle::caption,
                             Theme::Tint::tertiary, this),
                 0, Qt::AlignVCenter);
  row->addStretch(1);
  auto* first = new QPushButton(QStringLiteral("Mit Schritt 1 beginnen"), this);
  first->setObjectName(QStringLiteral("startWithStep1"));
  // Keeps this button from becoming a dialog's default when it gets the focus; that role stays
  // with the other button.
  first->setAutoDefault(false);
  // Names the area directly, so it must be changed along with the first entry of steps if their
  // order changes.
  connect(first, &QPushButton::clicked, this, [this] { done_(SidebarItem::sources); });
  auto* go = new QPushButton(QStringLiteral("Los geht’s"), this);
  go->setObjectName(QStringLiteral("letsGo"));
  go->setDefault(true);
  connect(go, &QPushButton::clicked, this, [this] { done_(std::nullopt); });
  row->addWidget(first);
  row->addWidget(go);
  return row;
}

// Gets the keys that the focused child did not accept. Return and Enter stop here; the rest go to
// QWidget, so that a surrounding dialog can still react to Escape.
void IntroView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    done_(std::nullopt);
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace orrin
