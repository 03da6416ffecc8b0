#pragma once
// The small widgets every screen is assembled from. Sizes are fixed pixels
// as the design gives them; colours and fonts come from the Theme only.

#include <QComboBox>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "Core/Models.hpp"
#include "Views/Shell/Theme.hpp"

class QAbstractButton;
class QButtonGroup;
class QPainter;
class QRectF;
class QToolButton;
class QGridLayout;
class QPushButton;
class QBoxLayout;
class QHBoxLayout;
class QVBoxLayout;

namespace orrin {

class AppModel;

/// A section: its content padded by 16 on a rounded card (radius 14) with a
/// faint border, stretched to the full width.
class Card : public QFrame {
  Q_OBJECT
 public:
  explicit Card(QWidget* parent = nullptr);
  /// The layout the content goes into.
  QVBoxLayout* body() const { return body_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QVBoxLayout* body_;
};

/// A symbol drawn in one colour, sized in pixels.
class SymbolView : public QLabel {
  Q_OBJECT
 public:
  SymbolView(const QString& symbol, int size, Theme::Tint tint, QWidget* parent = nullptr);
  void setSymbol(const QString& symbol, Theme::Tint tint);

 private:
  void render();
  QString symbol_;
  int size_;
  Theme::Tint tint_;
};

/// A label whose symbol carries the tint while its title stays in the
/// secondary level: the look of tile captions and status lines.
class TintedIconLabel : public QWidget {
  Q_OBJECT
 public:
  TintedIconLabel(const QString& title, const QString& symbol, Theme::Tint tint,
                  Theme::TextStyle style = Theme::TextStyle::callout, QWidget* parent = nullptr);
  void set(const QString& title, const QString& symbol, Theme::Tint tint);
  /// Draws the title in the tint too, for status lines whose words carry the meaning.
  void setTitleTint(Theme::Tint tint);
  QString text() const { return title_->text(); }

 private:
  SymbolView* icon_;
  QLabel* title_;
};

/// A label whose symbol and text share one tint: status lines, results,
/// the rows of an explanation.
class SymbolLabel : public QWidget {
  Q_OBJECT
 public:
  SymbolLabel(const QString& title, const QString& symbol, Theme::Tint tint,
              Theme::TextStyle style = Theme::TextStyle::callout, QWidget* parent = nullptr);
  void setText(const QString& title);
  QString text() const { return title_->text(); }
  QLabel* label() const { return title_; }

 private:
  QLabel* title_;
};

class ElidedLabel;

/// A symbol before a one-line title, both in one tint, the title shortened
/// with "…" where it lacks room and then whole in its tooltip: a card's title.
class ElidedSymbolLabel : public QWidget {
  Q_OBJECT
 public:
  ElidedSymbolLabel(const QString& title, const QString& symbol, Theme::Tint tint,
                    Theme::TextStyle style = Theme::TextStyle::callout, QWidget* parent = nullptr);
  void setText(const QString& title);
  /// The whole title.
  QString text() const;
  ElidedLabel* label() const { return title_; }

 private:
  ElidedLabel* title_;
};

/// A step number, white on an accent disc: the work steps of the flow.
class StepDisc : public QWidget {
  Q_OBJECT
 public:
  StepDisc(const QString& number, int size, const QFont& font, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString number_;
  QFont font_;
};

/// The 44 × 44 tile with the brand gradient behind a white symbol: the
/// mark of a screen or topic title.
class BrandTile : public QWidget {
  Q_OBJECT
 public:
  BrandTile(const QString& symbol, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString symbol_;
};

/// The title row of a screen: a branded symbol tile, title and subtitle,
/// and the screen's buttons at the trailing end.
class PageHeader : public QWidget {
  Q_OBJECT
 public:
  PageHeader(const QString& title, const QString& subtitle, const QString& symbol, QWidget* parent = nullptr);
  /// Where the screen puts its buttons and menus.
  QHBoxLayout* accessory() const { return accessory_; }
  void setSubtitle(const QString& subtitle);

 private:
  QLabel* subtitle_;
  QHBoxLayout* accessory_;
};

/// One figure on a card: a tinted caption and the value in large digits,
/// shrinking to half its size before it is cut.
class StatTile : public Card {
  Q_OBJECT
 public:
  StatTile(const QString& title, const QString& value, const QString& symbol, Theme::Tint tint,
           QWidget* parent = nullptr);
  void setValue(const QString& value);
  void setTint(Theme::Tint tint);
  QString value() const { return fullValue_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void fitValue();
  TintedIconLabel* caption_;
  QLabel* value_;
  QString fullValue_;
  QString symbol_;
};

/// A section title with its explanation, which wraps and is never cut.
class SectionHeader : public QWidget {
  Q_OBJECT
 public:
  SectionHeader(const QString& title, const QString& detail, QWidget* parent = nullptr);
  void setDetail(const QString& detail);

 private:
  QLabel* detail_;
};

/// The empty state of a list: a large symbol over a line of text, at least 160 high.
class EmptyHint : public QWidget {
  Q_OBJECT
 public:
  EmptyHint(const QString& text, const QString& symbol, QWidget* parent = nullptr);
  QString text() const { return text_->text(); }
  void setText(const QString& text) { text_->setText(text); }

 private:
  QLabel* text_;
};

/// One line of text (or up to `setMaximumLines` lines) that is shortened
/// with "…" where it lacks room; the full text is then its tooltip.
class ElidedLabel : public QLabel {
  Q_OBJECT
 public:
  ElidedLabel(const QString& text, Theme::TextStyle style, Theme::Tint tint = Theme::Tint::primary,
              Qt::TextElideMode mode = Qt::ElideRight, QWidget* parent = nullptr);
  void setFullText(const QString& text);
  QString fullText() const { return full_; }
  /// Wraps onto at most `lines` lines (at word boundaries, else anywhere)
  /// before it shortens.
  void setMaximumLines(int lines);
  /// The full text is the tooltip even when it is shown whole.
  void setFullTextToolTip(bool always);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  /// With more than one line allowed: the height of the lines the text
  /// takes at `width`, so a layout gives it that in the pass that sets the width.
  int heightForWidth(int width) const override;
  bool hasHeightForWidth() const override { return lines_ > 1; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void elide();
  /// The text as shown at `width`; `whole` tells whether nothing was left out.
  QString shownAt(int width, bool* whole = nullptr) const;
  QString full_;
  Qt::TextElideMode mode_;
  int lines_ = 1;
  bool alwaysTip_ = false;
};

/// Two parts side by side, vertically centred, the second taking the spare
/// width; when the width cannot hold both whole, the second goes below the
/// first, so no control is ever squeezed below its natural size.
class WrapRow : public QWidget {
  Q_OBJECT
 public:
  WrapRow(QWidget* first, QWidget* second, int spacing, QWidget* parent = nullptr);
  bool wrapped() const;
  /// Side by side, both parts hang from the top instead of being centred.
  void alignTops();
  /// As wide as the wider part: a narrow parent wraps the row, never the
  /// row holds its parent wide.
  QSize minimumSizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void arrange();
  QWidget* first_;
  QWidget* second_;
  QBoxLayout* line_;
  Qt::Alignment across_ = Qt::AlignVCenter;
  bool arranged_ = false;
};

/// Facts joined by " · ", as many on a line as it holds: a line breaks only
/// between two facts, so none ends in a separator, and a fact wider than a
/// line is shortened with "…", so nothing is cut. The whole line is then its
/// tooltip.
class FactsLabel : public QLabel {
  Q_OBJECT
 public:
  FactsLabel(QStringList facts, Theme::TextStyle style, Theme::Tint tint = Theme::Tint::secondary,
             QWidget* parent = nullptr);
  /// The facts on one line, as the label shows them where it has room.
  QString fullText() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QString shownAt(int width) const;
  void fit();
  QStringList facts_;
};

/// Facts joined by " · " as they fit lines `room` pixels wide in `metrics`:
/// as many on a line as it holds, a fact wider than a line shortened with
/// "…" (what `FactsLabel` shows; a painted row shows the same).
QStringList factLines(const QStringList& facts, const QFontMetrics& metrics, int room);
/// `text` in at most `lines` lines `room` pixels wide: wrapped at word
/// boundaries, else anywhere, then shortened with "…" as `mode` says (what
/// `ElidedLabel` shows). `whole` tells whether nothing was left out.
QStringList elidedLines(const QString& text, const QFont& font, int room, int lines, Qt::TextElideMode mode,
                        bool* whole = nullptr);

/// A pop-up picker of sources that is as wide as its chosen entry, up to
/// `maximumWidth`, and shortens that entry with "…" beyond it; the chosen
/// entry's full name is its tooltip, and its open list is as wide as the
/// longest entry.
class SourcePicker : public QComboBox {
  Q_OBJECT
 public:
  explicit SourcePicker(int maximumWidth, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  void showPopup() override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void chosenChanged();
  int cap_;
};

/// A content's picture in a 4:3 box `size` wide with corners of radius 8,
/// filled and cropped; the "photo" placeholder while there is none. It
/// always asks the model for the one size 320 (one cached thumbnail serves
/// every screen), only once it is shown, and keeps the previous picture
/// until the next one has arrived. Without a model it shows the placeholder.
class ThumbnailView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int requestedSize = 320;

  ThumbnailView(AppModel* model, std::int64_t contentID, double size, QWidget* parent = nullptr);
  void setContentID(std::int64_t contentID);
  std::int64_t contentID() const { return contentID_; }
  /// The picture shown; null while the placeholder shows.
  const QImage& image() const { return image_; }

 Q_SIGNALS:
  void imageChanged();

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void load();
  AppModel* model_;
  std::int64_t contentID_;
  QImage image_;
};

/// How an integrity status is shown: its title, symbol and tint.
struct IntegrityLook {
  std::string_view title;
  std::string_view symbol;
  Theme::Tint tint;
  bool operator==(const IntegrityLook&) const = default;
};
/// No status looks exactly like `unknown`.
IntegrityLook integrityLook(std::optional<IntegrityStatus> status);

/// The integrity status of a content as a small coloured caption with its symbol.
class IntegrityBadge : public QWidget {
  Q_OBJECT
 public:
  explicit IntegrityBadge(std::optional<IntegrityStatus> status, QWidget* parent = nullptr);
  void setStatus(std::optional<IntegrityStatus> status);
  QString text() const { return title_->text(); }

 private:
  SymbolView* icon_;
  QLabel* title_;
};

/// The three steps sources → archive → backup, explained in one card.
class DataFlowCard : public Card {
  Q_OBJECT
 public:
  explicit DataFlowCard(QWidget* parent = nullptr);

 private:
  QWidget* step(const QString& number, const QString& title, const QString& caption);
};

/// A screen that cannot be shown: a large symbol over a title and the
/// reason, centred in the space it is given.
class ContentUnavailable : public QWidget {
  Q_OBJECT
 public:
  ContentUnavailable(const QString& title, const QString& description, const QString& symbol,
                     QWidget* parent = nullptr);
  QString title() const { return title_->text(); }
  QString description() const { return description_->text(); }

 private:
  QLabel* title_;
  QLabel* description_;
};

/// A small indeterminate activity indicator: an arc that turns while shown.
class ActivitySpinner : public QWidget {
  Q_OBJECT
 public:
  explicit ActivitySpinner(int size = 16, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  int angle_ = 0;
  int timer_ = 0;
};

/// As many equal columns of at least `minimumWidth` as the width allows,
/// `gap` apart in both directions; rows follow, as evenly filled as the
/// number of rows allows.
class TileGrid : public QWidget {
  Q_OBJECT
 public:
  TileGrid(int minimumWidth, int gap, QWidget* parent = nullptr);
  void add(QWidget* tile);
  int columns() const { return columns_; }
  /// One column wide: the grid never holds its parent at the width of an
  /// arrangement made for more room.
  QSize minimumSizeHint() const override;
  /// Asks for the width of all tiles in one row, so a layout that gives it
  /// no more than it asks for lets it return to one row when room comes back.
  void preferOneRow() { oneRow_ = true; }
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  int columnWidth() const;
  int columnsFor(int width) const;
  void arrange(int columns, bool force);
  int minimumWidth_;
  int gap_;
  QGridLayout* grid_;
  std::vector<QWidget*> tiles_;
  int columns_ = 0;
  bool oneRow_ = false;
};

/// A thin horizontal line in the separator colour.
QFrame* dividerLine(QWidget* parent = nullptr);

/// A vertical layout on `host` with `margin` on every side.
QVBoxLayout* column(QWidget* host, int margin, int spacing);
/// A horizontal layout on `host` with `margin` on every side.
QHBoxLayout* row(QWidget* host, int margin, int spacing);

/// Paints a thumbnail box over all of `widget`: rounded corners, the picture
/// filling it (the overflow cut), or the "photo" symbol while there is none.
void paintThumbnail(QWidget* widget, const QImage& image);
/// The same into `box` of a painter: a list row's thumbnail.
void paintThumbnail(QPainter& painter, const QRectF& box, const QImage& image);

/// An area's "Ansicht" picker, centred at the top of `column` in `area`:
/// one segment per title with the id given, named "tab.<title>".
QButtonGroup* areaPicker(QWidget* area, QVBoxLayout* column, const std::vector<std::pair<QString, int>>& tabs,
                         int checked);

/// A screen's one scrolling column: `screen` gets a frameless scroll area
/// that follows its width, holding the returned page named `pageName`.
QWidget* scrolledPage(QWidget* screen, const QString& pageName);

/// A small title-over-value figure: the title as a secondary caption, the
/// value semibold in the callout font, tinted by meaning; the value label is
/// named "value", the figure "metric.<title>".
QWidget* figure(const QString& title, const QString& value, Theme::Tint tint);

/// Gives a button the filled accent look of a screen's main action.
void makeProminent(QPushButton* button);

/// Gives a button that deletes its danger-tinted title; disabled, it keeps
/// the palette's pale disabled text, so it looks as unavailable as it is.
void makeDestructive(QAbstractButton* button);

/// Gives a tool button that opens a menu room for its arrow beside the title.
void giveMenuArrowRoom(QToolButton* button);

/// One segment of a segmented picker: its title, its id in the button group
/// and its object name.
struct Segment {
  QString title;
  int id;
  QString name;
};

/// Lays `segments` out edge to edge in `host` (named `accessibleName` for
/// assistive tools) as exclusive checkable buttons, the one with id
/// `checked` pressed; the group's idClicked reports a choice. With `wraps`
/// the segments share one width and go onto further rows where one row
/// would not hold them whole.
QButtonGroup* segmentedPicker(QWidget* host, const QString& accessibleName, const std::vector<Segment>& segments,
                              int checked, bool wraps = false);

/// A label in a text style and level of the Theme.
QLabel* styledLabel(const QString& text, Theme::TextStyle style, Theme::Tint tint = Theme::Tint::primary,
                    QWidget* parent = nullptr);

}  // namespace orrin
