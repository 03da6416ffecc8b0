/*
 * Draws the local archive assistant's chat screen and runs its conversation, from the typed
 * question to the displayed answer. A question from the field or a suggestion card goes through
 * send, where the conversation accepts or refuses it before the model is asked; the answer comes
 * back through arrive and is matched by turn id. The conversation's turn list is the one source of
 * truth: after a change to it, sync must run, which adds, fills or removes the turn widgets and
 * scrolls. The constructor has to build the top bar, welcome block, composer and scroll animation
 * before it first calls showStatus and sync, because those two use the widgets without checking
 * them.
 */
#include "Views/Assistant/AssistantView.hpp"

#include <QAbstractButton>
#include <QDateTime>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <array>
#include <cmath>

#include "AppModel.hpp"
#include "QtConversions.hpp"
#include "Views/Shell/Components.hpp"
#include "Views/Shell/Theme.hpp"

namespace orrin {

// --- Pure decisions -----------------------------------------------------------------

AssistantStatusLook assistantStatusLook(const IntelligenceStatus& status) {
  // The available case alone has its own wording and sets the ready flag. Any other case passes
  // the status's title and explanation through, and showStatus then picks the warning colour and
  // shows the welcome notice.
  if (status.kind() == IntelligenceStatus::Case::available)
    return {"Lokal · Sprachmodell", "Das Modell läuft auf diesem Rechner. Nichts verlässt das Gerät.", true};
  return {status.title(), status.explanation(), false};
}

namespace {

/// The byte length of the white space or line break that `text` starts
/// (`fromBack`: ends) with; 0 when it does not.
std::size_t spaceLength(std::string_view text, bool fromBack) {
  // Each entry is one whole UTF-8 sequence, so a match cannot cut a character in half: a no-break
  // space gives 2, an ideographic space 3. No entry begins or ends with another, so their order
  // does not affect the result.
  static constexpr std::array<std::string_view, 20> spaces{
      " ",  "\t", "\n", "\r", "\v", "\f", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80",
      "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
      "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE3\x80\x80"};
  for (const auto space : spaces)
    if (fromBack ? text.ends_with(space) : text.starts_with(space)) return space.size();
  // U+2007 to U+200A and U+205F, which the table leaves out for brevity.
  for (const auto space : {std::string_view("\xE2\x80\x87"), std::string_view("\xE2\x80\x88"),
                           std::string_view("\xE2\x80\x89"), std::string_view("\xE2\x80\x8A"),
                           std::string_view("\xE2\x81\x9F")})
    if (fromBack ? text.ends_with(space) : text.starts_with(space)) return space.size();
  // Empty text ends up here too, which is what stops the loops in trimmedQuestion.
  return 0;
}

}  // namespace

// Strips one space character per pass from the front, then from the back, and leaves inner spaces
// alone: "  Hi there\n" becomes "Hi there". Text made only of spaces is used up by the first loop
// and comes out empty. Both accept and updateComposer rely on this, so the send button is enabled
// by the same test that accept applies to the text.
std::string trimmedQuestion(std::string_view text) {
  while (const auto n = spaceLength(text, false)) text.remove_prefix(n);
  while (const auto n = spaceLength(text, true)) text.remove_suffix(n);
  return std::string(text);
}

// The negative half of the sine is cut to 0, so a dot rests at 0.3 and peaks at 1.0. One cycle
// takes 2π/4, about 1.57 seconds, and each dot trails the one before by 0.8/4 = 0.2 seconds: dot 0
// peaks at about 0.39, dot 1 at about 0.59.
double typingDotOpacity(double seconds, int index) {
  return std::max(0.0, std::sin(4.0 * seconds - 0.8 * index)) * 0.7 + 0.3;
}

// Returns a copy of the new turn, which stays valid when the list grows or shrinks later. Nothing
// is stored for a question that is empty after trimming or that comes while another is running.
std::optional<AssistantConversation::Turn> AssistantConversation::accept(std::string_view text) {
  auto question = trimmedQuestion(text);
  if (question.empty() || running()) return std::nullopt;
  turns_.push_back({.id = nextID_++, .question = std::move(question), .answer = std::nullopt});
  // Marks this turn as the one deliver may fill; an answer carrying a different id is refused.
  pending_ = turns_.back().id;
  return turns_.back();
}

// Tells the caller whether the conversation changed, so that arrive redraws only for an answer
// that was taken.
bool AssistantConversation::deliver(std::uint64_t id, AssistantAnswer answer) {
  // An empty pending_ differs from every id, so an answer that comes after cancel or clear, or a
  // second one for the same turn, stops here.
  if (pending_ != id) return false;
  const auto turn = std::find_if(turns_.begin(), turns_.end(), [id](const Turn& t) { return t.id == id; });
  if (turn == turns_.end()) return false;
  turn->answer = std::move(answer);
  // Reset only after the answer is stored; from here on the turn counts as finished, and the same
  // id is no longer accepted.
  pending_.reset();
  return true;
}

// Takes the unanswered question out of the list as well. If the last turn already has its answer,
// or there is no turn, the list stays as it was.
void AssistantConversation::cancel() {
  pending_.reset();
  if (!turns_.empty() && !turns_.back().answer) turns_.pop_back();
}

// Leaves nextID_ untouched, so the ids go on counting: a late answer to a question from the
// cleared chat cannot match a turn of the new one.
void AssistantConversation::clear() {
  pending_.reset();
  turns_.clear();
}

// --- Small pieces -------------------------------------------------------------------

namespace {

// Limits the conversation column directly and the composer after its side margins are added, so
// both line up.
constexpr int columnWidth = 780;
/// The field's own inset around its text; the rest of the 6 around it is layout.
constexpr int fieldMargin = 2;

// Multiplies the alpha the colour already has instead of replacing it: a colour at 0.5 with an
// opacity of 0.35 ends at 0.175.
QColor withOpacity(QColor color, double opacity) {
  color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
  return color;
}

QFont weighted(Theme::TextStyle style, QFont::Weight weight) {
  auto font = Theme::font(style);
  font.setWeight(weight);
  return font;
}

/// A label for text that comes from data: never read as markup. Its font is
/// set before it wraps, so the wrapped height fits the glyphs drawn.
QLabel* dataLabel(const QString& text, Theme::TextStyle style, Theme::Tint tint, const QString& name,
                  QFont::Weight weight = QFont::Normal) {
  auto* label = styledLabel(text, style, tint);
  // With the normal weight the label keeps the font that styledLabel gave it.
  if (weight != QFont::Normal) label->setFont(weighted(style, weight));
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label->setCursor(Qt::IBeamCursor);
  return label;
}

/// A rounded rectangle filled in one colour behind its content; a capsule
/// without a radius.
class Panel : public QFrame {
 public:
  Panel(QColor fill, std::optional<qreal> radius, QWidget* parent = nullptr)
      : QFrame(parent), fill_(fill), radius_(radius) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // Worked out at each paint, so a capsule follows its current height: 24 pixels high gives a
    // radius of 12.
    const qreal radius = radius_.value_or(height() / 2.0);
    shape.addRoundedRect(QRectF(rect()), radius, radius);
    painter.fillPath(shape, fill_);
  }

 private:
  QColor fill_;
  std::optional<qreal> radius_;
};

/// The amber note with the info symbol: the welcome notice and an answer's notice.
Panel* notice(const QString& text, int padding, const QString& name, QLabel*& label) {
  // Has no parent yet; the layout it is later added to gives it one. The text label goes back
  // through the reference, because showStatus changes the welcome notice's text later, while
  // fillAnswer has no further use for it.
  auto* panel = new Panel(withOpacity(Theme::warning(), 0.1), 8);
  panel->setObjectName(name);
  auto* row = new QHBoxLayout(panel);
  row->setContentsMargins(padding, padding, padding, padding);
  row->setSpacing(8);
  row->addWidget(new SymbolView(QStringLiteral("info.circle"), 14, Theme::Tint::secondary), 0, Qt::AlignTop);
  label = dataLabel(text, Theme::TextStyle::callout, Theme::Tint::secondary, name + QStringLiteral("Text"));
  row->addWidget(label, 1);
  return panel;
}

/// The assistant's mark: a gradient disc with white sparkles.
class Avatar : public QWidget {
 public:
  explicit Avatar(int size, QWidget* parent = nullptr) : QWidget(parent) {
    setFixedSize(size, size);
    setObjectName(QStringLiteral("avatar"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::brandGradient(rect()));
    painter.drawEllipse(rect());
    // The symbol takes half the disc and is centred in whole pixels: size 64 gives a 32 pixel
    // symbol at 16, size 30 a 15 pixel symbol at 7.
    const int glyph = width() / 2;
    painter.drawPixmap((width() - glyph) / 2, (height() - glyph) / 2,
                       Theme::symbolPixmap(QStringLiteral("sparkles"), glyph, Qt::white, devicePixelRatioF()));
  }
};

/// A question as the user asked it, white on the brand gradient.
class Bubble : public QLabel {
 public:
  explicit Bubble(const QString& text, QWidget* parent = nullptr) : QLabel(text, parent) {
    setObjectName(QStringLiteral("question"));
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setCursor(Qt::IBeamCursor);
    setFont(Theme::font(Theme::TextStyle::body));
    // The 14 pixels on the left and right are the 28 that sizeHint adds; change both together, or
    // the longest line wraps although there is room for it.
    setContentsMargins(14, 10, 14, 10);
    auto colours = palette();
    colours.setColor(QPalette::WindowText, Qt::white);
    colours.setColor(QPalette::HighlightedText, Qt::white);
    setPalette(colours);
  }
  /// As wide as the longest line needs; the row narrows it where it lacks room.
  QSize sizeHint() const override {
    // Without a word-wrap flag, and in a rectangle this large, the text breaks only at its own
    // line breaks, so the width is that of the longest line. A line of 200 pixels gives 200 + 28 +
    // 2 = 230.
    const auto natural = fontMetrics().boundingRect(QRect(0, 0, 100000, 100000), Qt::TextExpandTabs, text());
    const int width = natural.width() + 28 + 2;
    return {width, heightForWidth(width)};
  }
  // Allows the bubble to shrink to 80 pixels, with the height that the wrapped text then needs.
  QSize minimumSizeHint() const override { return {80, heightForWidth(80)}; }

 protected:
  void paintEvent(QPaintEvent* event) override {
    {
      // The inner scope ends this painter before QLabel opens its own: a widget can have only one
      // active painter at a time. The gradient has to come first, since the label draws its text
      // over it.
      QPainter painter(this);
      painter.setRenderHint(QPainter::Antialiasing);
      QPainterPath shape;
      shape.addRoundedRect(QRectF(rect()), 14, 14);
      painter.fillPath(shape, Theme::brandGradient(rect()));
    }
    QLabel::paintEvent(event);
  }
};

/// A button made of a row of widgets, optionally on a rounded card.
class RowButton : public QAbstractButton {
 public:
  explicit RowButton(bool card, QWidget* parent = nullptr) : QAbstractButton(parent), card_(card) {
    setCursor(Qt::PointingHandCursor);
  }
  /// Children only show; the button takes every click.
  void adopt(QWidget* child) { child->setAttribute(Qt::WA_TransparentForMouseEvents); }
  // This and the next three overrides hand on the measurements of the button's layout, so a card
  // grows taller when its text wraps in a narrow window. Without a layout they answer with an
  // invalid size, false and -1, meaning no preference.
  QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }
  QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(); }
  bool hasHeightForWidth() const override { return layout() && layout()->hasHeightForWidth(); }
  int heightForWidth(int width) const override { return layout() ? layout()->totalHeightForWidth(width) : -1; }

 protected:
  void paintEvent(QPaintEvent*) override {
    // Without a card the button paints nothing itself; what is seen are its child widgets.
    if (!card_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen of width 1 is centred on the path, so half a pixel of inset keeps the whole outline
    // inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 14, 14);
    auto fill = Theme::cardBackground();
    // Pressed is tested before hovered, because a button held down is normally under the mouse as
    // well and would otherwise show the lighter hover shade.
    if (isDown()) fill = fill.darker(106);
    else if (underMouse()) fill = fill.darker(102);
    painter.fillPath(shape, fill);
    painter.setPen(QPen(withOpacity(Theme::separator(), 0.5), 1));
    painter.drawPath(shape);
  }
  void enterEvent(QEnterEvent* event) override {
    // The fill depends on underMouse, so entering and leaving each ask for a repaint.
    update();
    QAbstractButton::enterEvent(event);
  }
  void leaveEvent(QEvent* event) override {
    update();
    QAbstractButton::leaveEvent(event);
  }

 private:
  bool card_;
};

/// The round send and cancel buttons of the composer.
class RoundButton : public QAbstractButton {
 public:
  enum class Look { send, cancel };
  RoundButton(Look look, QWidget* parent = nullptr) : QAbstractButton(parent), look_(look) {
    setFixedSize(30, 30);
    setCursor(Qt::PointingHandCursor);
    // A click on send or cancel leaves the focus in the question field, and the user can go on
    // typing.
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The cancel look ignores the enabled state. The send look shows the gradient only while there
    // is something to send, and a faint grey otherwise.
    if (look_ == Look::cancel) painter.setBrush(Theme::color(Theme::Tint::secondary));
    else if (isEnabled()) painter.setBrush(Theme::brandGradient(rect()));
    else painter.setBrush(withOpacity(Theme::color(Theme::Tint::secondary), 0.35));
    painter.drawEllipse(rect());
    const bool send = look_ == Look::send;
    const int glyph = send ? 14 : 11;
    const auto symbol = send ? QStringLiteral("arrow.up") : QStringLiteral("stop.fill");
    painter.drawPixmap((width() - glyph) / 2, (height() - glyph) / 2,
                       Theme::symbolPixmap(symbol, glyph, Qt::white, devicePixelRatioF()));
  }

 private:
  Look look_;
};

/// The composer's card, outlined in the gradient while the field has the focus.
class InputCard : public QFrame {
 public:
  using QFrame::QFrame;
  // Painting reads the member; the dynamic property makes the same state readable through QObject.
  // The eventFilter of the view calls this on each focus change of the field.
  void setFocused(bool focused) {
    focused_ = focused;
    setProperty("focused", focused);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal pen = focused_ ? 1.5 : 1.0;
    // The inset follows the pen width, 0.75 for the focused outline and 0.5 for the plain one, so
    // neither is clipped at the edge.
    const QRectF box = QRectF(rect()).adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2);
    QPainterPath shape;
    shape.addRoundedRect(box, 14, 14);
    painter.fillPath(shape, Theme::cardBackground());
    if (focused_) painter.setPen(QPen(QBrush(Theme::brandGradient(rect())), pen));
    else painter.setPen(QPen(Theme::separator(), pen));
    painter.drawPath(shape);
  }

 private:
  bool focused_ = false;
};

/// The small status dot of the header capsule.
class Dot : public QWidget {
 public:
  explicit Dot(QWidget* parent = nullptr) : QWidget(parent) { setFixedSize(7, 7); }
  // The first colour comes from showStatus in the view's constructor, before the dot is painted
  // for the first time.
  void setColor(QColor color) {
    color_ = color;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_);
    painter.drawEllipse(rect());
  }

 private:
  QColor color_;
};

/// The disclosure triangle of the facts block, pointing right or down.
class Chevron : public QWidget {
 public:
  explicit Chevron(QWidget* parent = nullptr) : QWidget(parent) { setFixedSize(10, 10); }
  void setOpen(bool open) {
    open_ = open;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Theme::color(Theme::Tint::secondary), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath path;
    // Both shapes stay between 2 and 8 in the 10 by 10 square, which leaves room for the 1.6 wide
    // pen with its round caps.
    if (open_) {
      path.moveTo(2, 3.5);
      path.lineTo(5, 6.5);
      path.lineTo(8, 3.5);
    } else {
      path.moveTo(3.5, 2);
      path.lineTo(6.5, 5);
      path.lineTo(3.5, 8);
    }
    painter.drawPath(path);
  }

 private:
  bool open_ = false;
};

/// The facts an answer rests on, collapsed at first.
QWidget* factsBlock(const ArchiveFacts& facts, bool withText) {
  // The panel holds a clickable title row and, below it, the sections. withText changes only the
  // title: next to a written answer the facts are its basis, without one they are the answer
  // itself.
  auto* panel = new Panel(withOpacity(Theme::color(Theme::Tint::quaternary), 0.35), 8);
  panel->setObjectName(QStringLiteral("facts"));
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(10, 10, 10, 10);
  column->setSpacing(6);

  auto* toggle = new RowButton(false, panel);
  toggle->setObjectName(QStringLiteral("factsToggle"));
  // Checkable, so that each click flips the state and toggled carries it; no separate open flag is
  // kept in the block.
  toggle->setCheckable(true);
  auto* row = new QHBoxLayout(toggle);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  auto* chevron = new Chevron(toggle);
  auto* symbol = new SymbolView(QStringLiteral("cylinder.split.1x2"), 12, Theme::Tint::secondary, toggle);
  const auto title = withText ? QStringLiteral("Datengrundlage") : QStringLiteral("Daten aus der Datenbank");
  auto* label = styledLabel(title, Theme::TextStyle::caption, Theme::Tint::primary, toggle);
  label->setFont(weighted(Theme::TextStyle::caption, QFont::Medium));
  label->setObjectName(QStringLiteral("factsTitle"));
  // The list type is spelled out because the three parts have different classes. Each must be
  // adopted, or a click on the symbol or the title would not reach the button.
  for (auto* part : std::initializer_list<QWidget*>{chevron, symbol, label}) {
    toggle->adopt(part);
    row->addWidget(part, 0, Qt::AlignVCenter);
  }
  row->addStretch(1);
  // The title is drawn by a child label and the button has no text of its own, so assistive tools
  // need the name set here.
  toggle->setAccessibleName(title);
  column->addWidget(toggle);

  auto* content = new QWidget(panel);
  content->setObjectName(QStringLiteral("factsContent"));
  auto* sections = new QVBoxLayout(content);
  sections->setContentsMargins(0, 0, 0, 0);
  sections->setSpacing(10);
  for (const auto& section : facts.sections) {
    auto* lines = new QVBoxLayout;
    lines->setSpacing(3);
    auto* heading = dataLabel(toQString(section.title), Theme::TextStyle::caption, Theme::Tint::primary,
                              QStringLiteral("factsSection"), QFont::DemiBold);
    lines->addWidget(heading);
    // A section without lines keeps its heading and says that it has no entries.
    if (section.lines.empty())
      lines->addWidget(dataLabel(QStringLiteral("(keine Einträge)"), Theme::TextStyle::caption,
                                 Theme::Tint::secondary, QStringLiteral("factsLine")));
    for (const auto& line : section.lines)
      lines->addWidget(
          dataLabel(toQString(line), Theme::TextStyle::caption, Theme::Tint::secondary, QStringLiteral("factsLine")));
    sections->addLayout(lines);
  }
  // Matches the unchecked toggle and the closed chevron. Because it is hidden explicitly, the
  // content stays hidden when sync later shows the panel around it.
  content->hide();
  column->addWidget(content);
  // The content is the connection's context, so the connection ends with it; the chevron captured
  // beside it belongs to the same panel.
  QObject::connect(toggle, &QAbstractButton::toggled, content, [content, chevron](bool open) {
    content->setVisible(open);
    chevron->setOpen(open);
  });
  return panel;
}

/// The body of one answer: text, notice, facts and caption, each where it applies.
void fillAnswer(QVBoxLayout* body, const AssistantAnswer& answer) {
  // Text, notice and facts are independent: an answer may carry facts alone, and one with none of
  // the three adds nothing to the layout.
  if (answer.text) {
    auto* text = dataLabel(toQString(*answer.text), Theme::TextStyle::body, Theme::Tint::primary,
                           QStringLiteral("answerText"));
    body->addWidget(text);
  }
  if (answer.notice) {
    QLabel* label = nullptr;
    body->addWidget(notice(toQString(*answer.notice), 10, QStringLiteral("notice"), label));
  }
  if (!answer.facts.sections.empty()) body->addWidget(factsBlock(answer.facts, answer.text.has_value()));
  // The caption vouches for generated text, so an answer made of facts or a notice alone goes
  // without it.
  if (answer.text) {
    auto* caption = styledLabel(QStringLiteral("Lokal erstellt · Zahlen gegen die Datenbank geprüft"),
                                Theme::TextStyle::caption2, Theme::Tint::tertiary);
    caption->setObjectName(QStringLiteral("caption"));
    body->addWidget(caption);
  }
}

/// Seconds since 1 January 2001 UTC, the dots' time base.
double referenceSeconds() {
  constexpr qint64 referenceEpoch = 978307200;
  // Dividing by 1000.0 keeps the fraction that the animation needs: 978307201500 milliseconds give
  // 1.5 seconds.
  return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - static_cast<double>(referenceEpoch);
}

}  // namespace

// --- TypingDots -----------------------------------------------------------------------

TypingDots::TypingDots(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("typingDots"));
  setAccessibleName(QStringLiteral("Antwort wird erstellt"));
  setFixedSize(sizeHint());
}

// Three dots of 7 and two gaps of 5 make 31 by 7 pixels. The constructor fixes this size, and
// paintEvent steps by 12, which is one dot and one gap.
QSize TypingDots::sizeHint() const { return {3 * 7 + 2 * 5, 7}; }

void TypingDots::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  // Read once per paint, so all three dots share one moment and keep their exact lag. Since the
  // phase comes from the clock and not from a frame counter, dropped frames do not slow the
  // animation.
  const double now = referenceSeconds();
  for (int i = 0; i < 3; ++i) {
    painter.setBrush(withOpacity(Theme::color(Theme::Tint::secondary), typingDotOpacity(now, i)));
    painter.drawEllipse(QRectF(i * 12, 0, 7, 7));
  }
}

void TypingDots::showEvent(QShowEvent* event) {
  // About 60 repaints a second, and only while the dots are shown; hideEvent stops the timer
  // again.
  frames_.start(16, this);
  QWidget::showEvent(event);
}

void TypingDots::hideEvent(QHideEvent* event) {
  frames_.stop();
  QWidget::hideEvent(event);
}

void TypingDots::timerEvent(QTimerEvent* event) {
  // Timers other than the frame timer belong to the base class.
  if (event->timerId() == frames_.timerId()) update();
  else QWidget::timerEvent(event);
}

// --- AssistantView --------------------------------------------------------------------

AssistantView::AssistantView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("assistantView"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* header = new QWidget(this);
  auto* headerBox = new QVBoxLayout(header);
  headerBox->setContentsMargins(24, 20, 24, 12);
  headerBox->addWidget(topBar());
  column->addWidget(header);
  column->addWidget(dividerLine(this));

  stage_ = new QWidget(this);
  stage_->setObjectName(QStringLiteral("stage"));
  auto* stageBox = new QVBoxLayout(stage_);
  stageBox->setContentsMargins(0, 0, 0, 0);
  scrollArea_ = new QScrollArea(stage_);
  scrollArea_->setObjectName(QStringLiteral("chatScroll"));
  scrollArea_->setFrameShape(QFrame::NoFrame);
  // The content takes the width of the viewport, so long texts wrap; with the horizontal bar
  // switched off there would be no way to reach text that ran past the edge.
  scrollArea_->setWidgetResizable(true);
  scrollArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scrollArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("chatContent"));
  auto* centring = new QHBoxLayout(content);
  centring->setContentsMargins(24, 28, 24, 12);
  auto* inner = new QWidget(content);
  inner->setMaximumWidth(columnWidth);
  rows_ = new QVBoxLayout(inner);
  rows_->setContentsMargins(0, 0, 0, 0);
  rows_->setSpacing(22);
  rows_->addWidget(welcome_ = welcome());
  // This stretch has to stay the last item: sync inserts each new turn just before it, and it
  // pushes a short conversation to the top.
  rows_->addStretch(1);
  // The column takes all the width up to its maximum; what is left goes
  // to both sides alike.
  inner->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  centring->setSpacing(0);
  centring->addStretch(1);
  // With a viewport 1000 pixels wide, the margins leave 952; the column stops at 780 and each side
  // gets 86.
  centring->addWidget(inner, 1000);
  centring->addStretch(1);
  scrollArea_->setWidget(content);
  stageBox->addWidget(scrollArea_, 1);
  column->addWidget(stage_, 1);

  // Below the conversation, never over it: every suggestion and answer can
  // be read without scrolling it out from under the field.
  composer_ = composer();
  composer_->setParent(stage_);
  // The 48 are the composer's own left and right margins of 24, so the card inside it ends up at
  // most as wide as the conversation column.
  composer_->setMaximumWidth(columnWidth + 48);
  composer_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Centred as the column above is: a widget placed with an alignment gets
  // only its size hint, and the field would wrap after a few words.
  auto* composerRow = new QHBoxLayout;
  composerRow->setSpacing(0);
  composerRow->addStretch(1);
  composerRow->addWidget(composer_, 1000);
  composerRow->addStretch(1);
  stageBox->addLayout(composerRow);

  scrolling_ = new QVariantAnimation(this);
  scrolling_->setDuration(250);
  scrolling_->setEasingCurve(QEasingCurve::OutCubic);
  // The animation carries progress from 0 to 1, not a position; scroll turns it into a scroll
  // value for each frame.
  scrolling_->setStartValue(0.0);
  scrolling_->setEndValue(1.0);

  // The capsule and the welcome notice depend on this one setting, so changes to other keys are
  // ignored. With the view as context the connection ends when the view is destroyed.
  connect(&model_.settings(), &SettingsStore::changed, this, [this](const QString& key) {
    if (key == QLatin1String(AppSettings::aiEnabled.name)) showStatus();
  });
  // Fills the capsule and the notice, whose texts were created empty. The sync after it sets the
  // starting state: welcome block shown, button for a new chat hidden.
  showStatus();
  sync();
}

QWidget* AssistantView::topBar() {
  auto* header = new PageHeader(QStringLiteral("Assistent"), QStringLiteral("Fragen zum eigenen Archiv – lokal auf diesem Rechner"),
                                QStringLiteral("sparkles"));
  header->setObjectName(QStringLiteral("assistantHeader"));

  // No radius, so the panel draws itself as a capsule.
  capsule_ = new Panel(withOpacity(Theme::color(Theme::Tint::quaternary), 0.6), std::nullopt, header);
  capsule_->setObjectName(QStringLiteral("assistantStatus"));
  auto* row = new QHBoxLayout(capsule_);
  row->setContentsMargins(9, 4, 9, 4);
  row->setSpacing(5);
  auto* dot = new Dot(capsule_);
  // The member is of a base type and showStatus casts it back to Dot, so nothing but a Dot may be
  // stored in it.
  capsuleDot_ = dot;
  capsuleDot_->setObjectName(QStringLiteral("statusDot"));
  row->addWidget(capsuleDot_, 0, Qt::AlignVCenter);
  capsuleText_ = styledLabel({}, Theme::TextStyle::caption, Theme::Tint::primary, capsule_);
  capsuleText_->setTextFormat(Qt::PlainText);
  capsuleText_->setObjectName(QStringLiteral("statusText"));
  row->addWidget(capsuleText_, 0, Qt::AlignVCenter);
  header->accessory()->addWidget(capsule_, 0, Qt::AlignVCenter);

  auto* button = new RowButton(false, header);
  button->setObjectName(QStringLiteral("newChat"));
  button->setAccessibleName(QStringLiteral("Neuer Chat"));
  auto* buttonRow = new QHBoxLayout(button);
  buttonRow->setContentsMargins(6, 4, 6, 4);
  buttonRow->setSpacing(5);
  auto* icon = new SymbolView(QStringLiteral("square.and.pencil"), 14, Theme::Tint::accent, button);
  auto* text = styledLabel(QStringLiteral("Neuer Chat"), Theme::TextStyle::body, Theme::Tint::accent, button);
  button->adopt(icon);
  button->adopt(text);
  buttonRow->addWidget(icon, 0, Qt::AlignVCenter);
  buttonRow->addWidget(text, 0, Qt::AlignVCenter);
  connect(button, &QAbstractButton::clicked, this, &AssistantView::newChat);
  newChat_ = button;
  header->accessory()->addSpacing(8);
  header->accessory()->addWidget(newChat_, 0, Qt::AlignVCenter);
  return header;
}

QWidget* AssistantView::welcome() {
  auto* block = new QWidget;
  block->setObjectName(QStringLiteral("welcome"));
  auto* column = new QVBoxLayout(block);
  column->setContentsMargins(0, 30, 0, 0);
  column->setSpacing(18);

  auto* avatar = new Avatar(64, block);
  auto* glow = new QGraphicsDropShadowEffect(avatar);
  glow->setColor(withOpacity(Theme::accent(), 0.35));
  glow->setBlurRadius(36);
  glow->setOffset(0, 6);
  avatar->setGraphicsEffect(glow);
  column->addWidget(avatar, 0, Qt::AlignHCenter);

  auto* lines = new QVBoxLayout;
  lines->setSpacing(6);
  auto* title = styledLabel(QStringLiteral("Was möchtest du über dein Archiv wissen?"), Theme::TextStyle::title2);
  title->setFont(weighted(Theme::TextStyle::title2, QFont::DemiBold));
  title->setAlignment(Qt::AlignHCenter);
  title->setWordWrap(true);
  auto* subtitle = styledLabel(
      QStringLiteral("Antworten entstehen lokal auf diesem Rechner. Alle Zahlen kommen direkt aus der Datenbank."),
      Theme::TextStyle::callout, Theme::Tint::secondary);
  subtitle->setAlignment(Qt::AlignHCenter);
  subtitle->setWordWrap(true);
  lines->addWidget(title);
  lines->addWidget(subtitle);
  column->addLayout(lines);

  // Starts without text; showStatus writes the explanation and shows the notice only while the
  // model is not ready.
  welcomeNotice_ = notice({}, 12, QStringLiteral("welcomeNotice"), welcomeNoticeText_);
  column->addWidget(welcomeNotice_);

  auto* grid = new QGridLayout;
  grid->setContentsMargins(0, 8, 0, 0);
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(12);
  int index = 0;
  for (const auto& suggestion : assistantSuggestions) {
    auto* card = new RowButton(true, block);
    card->setObjectName(QStringLiteral("suggestion.%1").arg(index + 1));
    const auto question = toQString(suggestion.question);
    card->setAccessibleName(question);
    card->setMinimumHeight(64);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(10);
    auto* box = new QWidget(card);
    // A fixed width for the symbol's box makes the texts start at the same place on each card,
    // however wide the symbol is.
    box->setFixedWidth(22);
    auto* boxRow = new QHBoxLayout(box);
    boxRow->setContentsMargins(0, 0, 0, 0);
    boxRow->addWidget(new SymbolView(toQString(suggestion.symbol), 16, Theme::Tint::accent, box), 0, Qt::AlignHCenter);
    auto* text = styledLabel(question, Theme::TextStyle::callout, Theme::Tint::primary, card);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    card->adopt(box);
    card->adopt(text);
    row->addWidget(box, 0, Qt::AlignTop);
    row->addWidget(text, 1, Qt::AlignTop);
    // The question is captured by value because it has to outlive this loop. A click takes the
    // same path as a typed question, including the checks in accept.
    connect(card, &QAbstractButton::clicked, this, [this, question] { send(question); });
    // Fills the grid row by row in two columns: index 3 lands in row 1, column 1, and is named
    // suggestion.4.
    grid->addWidget(card, index / 2, index % 2);
    ++index;
  }
  // Equal stretch keeps both columns the same width, whatever the length of their questions.
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 1);
  column->addLayout(grid);
  return block;
}

QWidget* AssistantView::composer() {
  auto* area = new QWidget;
  area->setObjectName(QStringLiteral("composer"));
  auto* column = new QVBoxLayout(area);
  column->setContentsMargins(24, 0, 24, 16);
  column->setSpacing(6);

  auto* card = new InputCard(area);
  // As with the status dot, the member has a base type, and eventFilter casts it back to
  // InputCard.
  inputCard_ = card;
  inputCard_->setObjectName(QStringLiteral("inputCard"));
  auto* shadow = new QGraphicsDropShadowEffect(inputCard_);
  shadow->setColor(QColor(0, 0, 0, 20));
  shadow->setBlurRadius(24);
  shadow->setOffset(0, 4);
  inputCard_->setGraphicsEffect(shadow);
  auto* row = new QHBoxLayout(inputCard_);
  row->setContentsMargins(16, 8, 8, 8);
  row->setSpacing(10);

  field_ = new QPlainTextEdit(inputCard_);
  field_->setObjectName(QStringLiteral("composerField"));
  field_->setPlaceholderText(QStringLiteral("Frage zum Archiv stellen …"));
  field_->setFrameShape(QFrame::NoFrame);
  field_->setFont(Theme::font(Theme::TextStyle::body));
  field_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Tab moves on to the next widget instead of putting a tab character into the question.
  field_->setTabChangesFocus(true);
  field_->viewport()->setAutoFillBackground(false);
  field_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
  field_->document()->setDocumentMargin(fieldMargin);
  // Sends the field's keys, focus changes and resizes through eventFilter first, which is where
  // Return becomes send.
  field_->installEventFilter(this);
  field_->viewport()->installEventFilter(this);
  // Runs for typing, for pasting and for the clear in send, so the height and the send button
  // follow the text however it changes.
  connect(field_, &QPlainTextEdit::textChanged, this, [this] {
    fitField();
    updateComposer();
  });
  auto* fieldBox = new QVBoxLayout;
  // The layout gives 6 - 2 = 4 pixels and the document margin the other 2, so the text stands 6
  // from the edge while the field itself is slightly larger.
  fieldBox->setContentsMargins(0, 6 - fieldMargin, 0, 6 - fieldMargin);
  fieldBox->addWidget(field_);
  row->addLayout(fieldBox, 1);

  auto* send = new RoundButton(RoundButton::Look::send, inputCard_);
  sendButton_ = send;
  sendButton_->setObjectName(QStringLiteral("send"));
  sendButton_->setToolTip(QStringLiteral("Senden (⏎)"));
  sendButton_->setAccessibleName(QStringLiteral("Senden"));
  sendButton_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
  // The local button named send hides the method of that name, hence the explicit this.
  connect(sendButton_, &QAbstractButton::clicked, this, [this] { this->send(field_->toPlainText()); });
  auto* cancelButton = new RoundButton(RoundButton::Look::cancel, inputCard_);
  cancelButton_ = cancelButton;
  cancelButton_->setObjectName(QStringLiteral("cancel"));
  cancelButton_->setToolTip(QStringLiteral("Abbrechen"));
  cancelButton_->setAccessibleName(QStringLiteral("Abbrechen"));
  connect(cancelButton_, &QAbstractButton::clicked, this, &AssistantView::cancel);
  // Both buttons share the corner, and updateComposer shows one of them at a time. Aligned to the
  // bottom, they stay beside the last line as the field grows.
  row->addWidget(sendButton_, 0, Qt::AlignBottom);
  row->addWidget(cancelButton_, 0, Qt::AlignBottom);
  column->addWidget(inputCard_);

  auto* note = styledLabel(QStringLiteral("Der Assistent liest nur. Er löscht, verschiebt oder verändert keine Dateien."),
                           Theme::TextStyle::caption2, Theme::Tint::tertiary, area);
  note->setObjectName(QStringLiteral("composerNote"));
  note->setAlignment(Qt::AlignHCenter);
  column->addWidget(note);
  // Both calls come last, because updateComposer uses the field and the two buttons and would meet
  // unset pointers any earlier.
  fitField();
  updateComposer();
  return area;
}

// Builds the question with typing dots below it and registers the widgets; placing and showing
// them is left to sync. A turn that already has its answer also starts with the dots, which sync
// replaces in the same pass.
QWidget* AssistantView::turn(const AssistantConversation::Turn& turn) {
  auto* root = new QWidget;
  root->setObjectName(QStringLiteral("turn.%1").arg(turn.id));
  auto* column = new QVBoxLayout(root);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(22);

  auto* questionRow = new QHBoxLayout;
  questionRow->setSpacing(0);
  // Takes up the free width, which pushes the bubble to the right edge.
  questionRow->addSpacerItem(new QSpacerItem(140, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
  questionRow->addWidget(new Bubble(toQString(turn.question), root));
  column->addLayout(questionRow);

  auto* answerRow = new QHBoxLayout;
  answerRow->setSpacing(12);
  answerRow->addWidget(new Avatar(30, root), 0, Qt::AlignTop);
  auto* slot = new QVBoxLayout;
  slot->setSpacing(10);
  slot->setContentsMargins(0, 0, 0, 0);
  auto* dots = new TypingDots(root);
  slot->addSpacing(8);
  slot->addWidget(dots, 0, Qt::AlignLeft);
  answerRow->addLayout(slot, 1);
  answerRow->addSpacing(40);
  column->addLayout(answerRow);
  // The slot is the part that sync empties and refills, and false means that the answer has not
  // been put in yet. The key is the turn id, by which sync finds the widgets again.
  turnWidgets_[turn.id] = {root, slot, false};
  return root;
}

void AssistantView::send(const QString& text) {
  const auto accepted = conversation_.accept(text.toStdString());
  // A refused question leaves the field as it is, so pressing Return while an answer is running
  // loses nothing.
  if (!accepted) return;
  field_->clear();
  // Copied for the callback, because accepted is gone once this method returns.
  const auto id = accepted->id;
  // Puts the turn and its dots on screen before the model is asked, so the answer finds its
  // widgets in place however soon it comes.
  sync();
  model_.ask(accepted->question, this, [this, id](AssistantAnswer answer) { arrive(id, std::move(answer)); });
}

void AssistantView::arrive(std::uint64_t id, AssistantAnswer answer) {
  // Counts answers that deliver refuses as well, such as one for a cancelled question.
  ++answersReceived_;
  if (conversation_.deliver(id, std::move(answer))) sync();
}

void AssistantView::cancel() {
  // The question disappears from the conversation at once; if its answer still arrives, deliver no
  // longer knows the id and drops it.
  conversation_.cancel();
  sync();
}

void AssistantView::newChat() {
  conversation_.clear();
  sync();
}

// Brings the widgets in line with the conversation in three steps: remove widgets whose turn is
// gone, add missing turns, fill in new answers. Calling it again without a change alters no turn
// widget and does not scroll, so callers need not work out what changed.
void AssistantView::sync() {
  const auto& turns = conversation_.turns();
  for (auto it = turnWidgets_.begin(); it != turnWidgets_.end();) {
    const bool kept = std::any_of(turns.begin(), turns.end(), [&](const auto& t) { return t.id == it->first; });
    if (kept) {
      ++it;
      continue;
    }
    // deleteLater acts only when control is back in the event loop, so hiding first takes the turn
    // off the screen at once.
    it->second.root->hide();
    it->second.root->deleteLater();
    it = turnWidgets_.erase(it);
  }
  for (const auto& t : turns) {
    // Shown at once, not on the next pass of the event loop, so that what
    // is on screen always matches the conversation.
    if (!turnWidgets_.contains(t.id)) {
      auto* root = turn(t);
      // Goes in before the closing stretch: with the welcome block, one turn and the stretch,
      // count is 3 and the new turn gets index 2.
      rows_->insertWidget(rows_->count() - 1, root);
      root->show();
    }
    auto& widgets = turnWidgets_[t.id];
    // The flag ensures that an answer is built only once; later passes leave it alone, so a facts
    // block the user has opened stays open.
    if (t.answer && !widgets.answered) {
      // Empties the slot, both the dots and the spacing above them. takeAt hands over the layout
      // item, which must be deleted here; the widget is not owned by the item and is deleted
      // separately.
      while (auto* item = widgets.slot->takeAt(0)) {
        if (auto* widget = item->widget()) widget->deleteLater();
        delete item;
      }
      fillAnswer(widgets.slot, *t.answer);
      // Widgets added to a parent already on screen do not appear at once by themselves, so each
      // is shown here. Spacers have no widget and are skipped.
      for (int i = 0; i < widgets.slot->count(); ++i)
        if (auto* widget = widgets.slot->itemAt(i)->widget()) widget->show();
      widgets.answered = true;
    }
  }
  const bool empty = turns.empty();
  // Refreshes the notice just before the welcome block comes back, so it does not return with an
  // old status.
  if (empty && welcome_->isHidden()) showStatus();
  welcome_->setVisible(empty);
  newChat_->setVisible(!empty);
  updateComposer();

  // An empty list counts as pending, and testing that first keeps back() from being called on an
  // empty list.
  const bool pending = empty || !turns.back().answer;
  // Scrolls when the number of turns changes or the last one gets its answer: one turn going from
  // pending to answered keeps the count at 1 but flips the flag. Other passes leave the user's
  // scroll position alone.
  if (turns.size() != lastCount_ || pending != lastPending_) scroll();
  lastCount_ = turns.size();
  lastPending_ = pending;
}

void AssistantView::scroll() {
  if (conversation_.turns().empty()) return;
  scrolling_->stop();
  // Drops the handler of the previous run, which still holds its old start position; left
  // connected, both handlers would set the bar in every frame.
  scrolling_->disconnect(this);
  auto* bar = scrollArea_->verticalScrollBar();
  const int from = bar->value();
  // The range grows only once the new rows are laid out, so each frame
  // aims at the end as it is then.
  connect(scrolling_, &QVariantAnimation::valueChanged, this, [bar, from](const QVariant& progress) {
    // From 100 with an end at 500, half the progress gives 300; if the end has moved to 700 by
    // then, it gives 400. At progress 1 the bar is exactly at the current end.
    const double p = progress.toDouble();
    bar->setValue(from + static_cast<int>(std::lround((bar->maximum() - from) * p)));
  });
  // Starts on the next pass of the event loop, which gives the new rows a chance to be laid out
  // first.
  QTimer::singleShot(0, scrolling_, [this] { scrolling_->start(); });
}

void AssistantView::showStatus() {
  // Reads the setting afresh on each call, so callers only have to say that something may have
  // changed.
  const auto status = model_.intelligence().status(model_.setting(AppSettings::aiEnabled));
  const auto look = assistantStatusLook(status);
  capsuleText_->setText(toQString(look.label));
  capsule_->setToolTip(toQString(look.help));
  static_cast<Dot*>(capsuleDot_)->setColor(look.ready ? Theme::ok() : Theme::warning());
  Theme::mark(capsuleDot_, look.ready ? Theme::Tint::ok : Theme::Tint::warning);
  welcomeNoticeText_->setText(toQString(look.help));
  welcomeNotice_->setVisible(!look.ready);
}

void AssistantView::updateComposer() {
  const bool running = conversation_.running();
  sendButton_->setVisible(!running);
  cancelButton_->setVisible(running);
  // The field stays usable while an answer is running, so the next question can be prepared; the
  // button's state already fits when it comes back.
  sendButton_->setEnabled(!trimmedQuestion(field_->toPlainText().toStdString()).empty());
}

void AssistantView::fitField() {
  int lines = 0;
  // Counts the lines after wrapping, not just the paragraphs. A block without a layout, or with no
  // lines laid out yet, counts as one, so an empty field is one line high.
  for (auto block = field_->document()->begin(); block.isValid(); block = block.next())
    lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
  // Up to five lines the field grows; beyond, it scrolls.
  field_->setVerticalScrollBarPolicy(lines > 5 ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  lines = std::clamp(lines, 1, 5);
  // With a line spacing of 18, three lines and no frame this gives 54 + 4 + 0 + 2 = 60 pixels.
  const int height = lines * field_->fontMetrics().lineSpacing() + 2 * fieldMargin + 2 * field_->frameWidth() + 2;
  // A new height causes a resize event, which calls this method again through eventFilter; setting
  // it only when it differs ends that circle.
  if (field_->minimumHeight() != height || field_->maximumHeight() != height) field_->setFixedHeight(height);
}

bool AssistantView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_) {
    switch (event->type()) {
      case QEvent::FocusIn:
      // hasFocus already reports the new state during both events. The break lets the event travel
      // on, so the field still handles the focus change itself.
      case QEvent::FocusOut: static_cast<InputCard*>(inputCard_)->setFocused(field_->hasFocus()); break;
      case QEvent::Resize: fitField(); break;
      case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) break;
        // Enter on the number pad carries the keypad modifier; without it, that key behaves just
        // like Return.
        const auto modifiers = key->modifiers() & ~Qt::KeypadModifier;
        // Shift+Return breaks the line; Return sends, as Ctrl+Return does
        // through the send button while it is offered.
        if (modifiers == Qt::ShiftModifier) {
          field_->insertPlainText(QStringLiteral("\n"));
          return true;
        }
        if (modifiers == Qt::NoModifier) {
          // The key is consumed even if the question is refused, so a plain Return never adds a
          // line break.
          send(field_->toPlainText());
          return true;
        }
        if (modifiers == Qt::ControlModifier) {
          // The visibility has to be tested here, since click would work on a hidden button too,
          // and the button is hidden while an answer is running. The key is consumed in either
          // case.
          if (sendButton_->isVisible() && sendButton_->isEnabled()) sendButton_->click();
          return true;
        }
        // Other combinations, such as Alt with Return, go on to the field unchanged.
        break;
      }
      default: break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void AssistantView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Looks the status up again, since it may have changed while the view was hidden without the
  // setting changing.
  showStatus();
  // The focus stays where it is (the sidebar's arrow keys keep working): the
  // field takes it when clicked or typed into.
}

void AssistantView::keyPressEvent(QKeyEvent* event) {
  // Typing anywhere on the screen goes into the question field.
  const auto text = event->text();
  // isPrint leaves out keys whose text is a control character, such as Backspace, Return and
  // Escape. Shift is allowed because capital letters need it; Ctrl, Alt and Meta are left to
  // shortcuts.
  if (field_->isEnabled() && !field_->hasFocus() && !text.isEmpty() && text.front().isPrint() &&
      !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
    field_->setFocus(Qt::OtherFocusReason);
    // Moving the focus alone would lose the first character, so the same key event is passed on to
    // the field, which then inserts it.
    QCoreApplication::sendEvent(field_, event);
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace orrin
