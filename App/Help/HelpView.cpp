/*
 * Builds the help window's content: a search field and topic list beside a scroll area that holds
 * one page widget. Typing replaces filtered_, picking a row or calling setSelection() replaces
 * selection_, and both then run fillList() and showDetail() to bring list and page in line with
 * these two fields. A selection outlives a search that does not match it, so the page can show a
 * topic the list lacks.
 */
#include "Help/HelpView.hpp"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollArea>
#include <QSplitter>
#include <QVBoxLayout>

#include "Help/AppUpdaterController.hpp"
#include "Views/Shell/Components.hpp"

namespace orrin {

namespace {

QLabel* wrapping(QLabel* label) {
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

/// A check mark before a text; numbered steps carry their number in the text.
QWidget* bulletRow(const QString& text, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  auto* mark = new SymbolView(QStringLiteral("checkmark.circle.fill"), 12, Theme::Tint::accent, row);
  mark->setContentsMargins(0, 3, 0, 0);
  layout->addWidget(mark, 0, Qt::AlignTop);
  auto* label = wrapping(styledLabel(text, Theme::TextStyle::body));
  label->setObjectName(QStringLiteral("helpBullet"));
  layout->addWidget(label, 1);
  return row;
}

QWidget* shortcutRow(const QString& keys, const QString& description, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* key = new QLabel(keys, row);
  auto font = Theme::font(Theme::TextStyle::body);
  font.setFamily(QStringLiteral("monospace"));
  key->setFont(font);
  key->setStyleSheet(QStringLiteral("QLabel { padding: 3px 8px; border-radius: 5px; "
                                    "background: rgba(128, 128, 128, 46); }"));
  layout->addWidget(key, 0, Qt::AlignVCenter);
  layout->addWidget(styledLabel(description, Theme::TextStyle::body, Theme::Tint::secondary), 1);
  return row;
}

// The layout starts without an owner; setLayout() or addLayout() must take it, as sectionView()
// does for each column it makes.
QVBoxLayout* column(int spacing) {
  auto* layout = new QVBoxLayout;
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  return layout;
}

}  // namespace

// --- HelpDetail ---------------------------------------------------------------------

HelpDetail::HelpDetail(const HelpTopic& topic, QWidget* parent) : QWidget(parent), topic_(topic) {
  setObjectName(QStringLiteral("helpDetail"));
  setMaximumWidth(640);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(28, 28, 28, 28);
  layout->setSpacing(24);
  layout->addWidget(header());
  for (const auto& section : topic_.sections) layout->addWidget(sectionView(section));
  auto* footer = new QVBoxLayout;
  // The layout puts its own 24 before the footer and this margin is 12 - 24 + 24 = 12, so the
  // divider sits 36 below what precedes it. The subtraction keeps that sum at 36 when the spacing
  // changes.
  footer->setContentsMargins(0, 12 - layout->spacing() + 24, 0, 0);
  footer->setSpacing(24);
  footer->addWidget(dividerLine(this));
  auto* version = styledLabel(QStringLiteral("Tessaro Ambrelon · ") + AppInfo::displayVersion(),
                              Theme::TextStyle::caption, Theme::Tint::tertiary);
  version->setObjectName(QStringLiteral("helpFooter"));
  footer->addWidget(version);
  layout->addLayout(footer);
  layout->addStretch(1);
}

QWidget* HelpDetail::header() {
  auto* row = new QWidget(this);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 4);
  layout->setSpacing(12);
  layout->addWidget(new BrandTile(topic_.symbol, row), 0, Qt::AlignVCenter);
  auto* title = styledLabel(topic_.title, Theme::TextStyle::title2);
  auto font = title->font();
  font.setWeight(QFont::DemiBold);
  title->setFont(font);
  title->setObjectName(QStringLiteral("helpTitle"));
  layout->addWidget(title, 1, Qt::AlignVCenter);
  return row;
}

// An empty part is left out entirely, so it leaves neither a blank label nor an extra gap of 8: a
// section with bullets alone is just one column of rows.
QWidget* HelpDetail::sectionView(const HelpSection& section) {
  auto* view = new QWidget(this);
  view->setObjectName(QStringLiteral("helpSection"));
  auto* layout = column(8);
  view->setLayout(layout);
  if (!section.heading.isEmpty()) {
    auto* heading = wrapping(styledLabel(section.heading, Theme::TextStyle::headline));
    heading->setObjectName(QStringLiteral("helpHeading"));
    layout->addWidget(heading);
  }
  if (!section.body.isEmpty()) {
    auto* body = wrapping(styledLabel(section.body, Theme::TextStyle::body, Theme::Tint::secondary));
    body->setObjectName(QStringLiteral("helpBody"));
    layout->addWidget(body);
  }
  if (!section.bullets.isEmpty()) {
    auto* bullets = column(6);
    // The rows get `view` as parent here because the column belongs to no widget until addLayout()
    // below.
    for (const auto& bullet : section.bullets) bullets->addWidget(bulletRow(bullet, view));
    layout->addLayout(bullets);
  }
  if (!section.shortcuts.isEmpty()) {
    auto* shortcuts = column(6);
    for (const auto& [keys, description] : section.shortcuts) shortcuts->addWidget(shortcutRow(keys, description, view));
    layout->addLayout(shortcuts);
  }
  return view;
}

// --- HelpView -----------------------------------------------------------------------

HelpView::HelpView(QWidget* parent)
    : QWidget(parent), topics_(HelpContent::topics()), filtered_(topics_) {
  setObjectName(QStringLiteral("helpView"));
  setWindowTitle(QStringLiteral("Hilfe"));
  setMinimumSize(760, 520);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* split = new QSplitter(Qt::Horizontal, this);
  split->setChildrenCollapsible(false);
  // sidebar() has to come before fillList(), which needs list_, and page_ before showDetail(),
  // which reads its current widget.
  split->addWidget(sidebar());
  page_ = new QScrollArea(split);
  page_->setObjectName(QStringLiteral("helpPage"));
  page_->setWidgetResizable(true);
  page_->setFrameShape(QFrame::NoFrame);
  page_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  page_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  split->addWidget(page_);
  split->setStretchFactor(1, 1);
  split->setSizes({240, 520});
  layout->addWidget(split);
  fillList();
  showDetail();
}

QWidget* HelpView::sidebar() {
  auto* side = new QWidget(this);
  side->setMinimumWidth(220);
  auto* layout = new QVBoxLayout(side);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(8);
  search_ = new QLineEdit(side);
  search_->setObjectName(QStringLiteral("helpSearch"));
  search_->setPlaceholderText(QStringLiteral("Hilfe durchsuchen"));
  search_->setClearButtonEnabled(true);
  connect(search_, &QLineEdit::textChanged, this, &HelpView::searchChanged);
  layout->addWidget(search_);
  list_ = new QListWidget(side);
  list_->setObjectName(QStringLiteral("helpTopics"));
  list_->setFrameShape(QFrame::NoFrame);
  list_->setIconSize({18, 18});
  list_->setSpacing(1);
  connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
    // The row is an index into filtered_, so the list must have been filled from its present
    // content; -1 means no current row.
    if (row >= 0 && row < filtered_.size()) setSelection(filtered_[row]);
  });
  layout->addWidget(list_);
  return side;
}

// An equal topic changes nothing, and no topic makes showDetail() fall back to the first listed
// one. A topic outside the search result is accepted too: its page appears, but no row is marked.
void HelpView::setSelection(const std::optional<HelpTopic>& topic) {
  if (selection_ == topic) return;
  selection_ = topic;
  fillList();
  showDetail();
}

HelpDetail* HelpView::detail() const { return qobject_cast<HelpDetail*>(page_->widget()); }

void HelpView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Until the first show the page displays the first topic without a selection. Selecting it now
  // marks its row, while showDetail() finds the same topic in place and keeps the page.
  if (!selection_ && !topics_.isEmpty()) setSelection(topics_.first());
}

void HelpView::searchChanged(const QString& search) {
  // Filters the full list each time, not the last result, so deleting letters brings topics back.
  filtered_ = HelpContent::filter(topics_, search);
  fillList();
  showDetail();
}

void HelpView::fillList() {
  // Without this, clearing and re-marking rows would emit currentRowChanged and lead back into
  // setSelection() in the middle of the rebuild.
  const QSignalBlocker quiet(list_);
  list_->clear();
  for (const auto& topic : filtered_) {
    auto* item = new QListWidgetItem(Theme::listIcon(topic.symbol), topic.title, list_);
    item->setData(Qt::UserRole, topic.id);
    if (selection_ && selection_->id == topic.id) list_->setCurrentItem(item);
  }
}

void HelpView::showDetail() {
  const auto shown = selection_ ? selection_ : filtered_.isEmpty() ? std::nullopt : std::optional(filtered_.first());
  // Keeps the page, and its scroll position, when the topic is unchanged, as with every letter
  // typed while a topic is selected.
  if (auto* current = detail(); current && shown && current->topic() == *shown) return;
  if (shown) {
    // The scroll area owns its widget and deletes the previous one here, so a pointer got from
    // detail() earlier is no longer valid.
    page_->setWidget(new HelpDetail(*shown));
  } else {
    auto* empty = new EmptyHint(QStringLiteral("Kein Thema gefunden"), QStringLiteral("questionmark.circle"));
    empty->setObjectName(QStringLiteral("helpNothingFound"));
    page_->setWidget(empty);
  }
}

QWidget* makeHelpWindowContent(QWidget* parent) { return new HelpView(parent); }

}  // namespace orrin
