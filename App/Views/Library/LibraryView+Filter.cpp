// The filter bar of the search area and the filter the list is read with.

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>
#include <QToolButton>

#include <ctime>
#include <limits>

#include "AppModel.hpp"
#include "QtConversions.hpp"
#include "Views/Shell/Components.hpp"
#include "Views/Library/LibraryView.hpp"

namespace orrin {

namespace {

/// Local midnight at the start of the day; none when the calendar cannot
/// tell (a day outside what the C library represents).
std::optional<Date> localMidnight(std::chrono::year_month_day day) {
  // Has to come before mktime(), which would not refuse 30 February but turn it into a day in
  // March.
  if (!day.ok()) return std::nullopt;
  std::tm fields{};
  // std::tm counts years from 1900 and months from 0, but days from 1: 5 March 2024 becomes 124, 2
  // and 5.
  fields.tm_year = static_cast<int>(day.year()) - 1900;
  fields.tm_mon = static_cast<int>(static_cast<unsigned>(day.month())) - 1;
  fields.tm_mday = static_cast<int>(static_cast<unsigned>(day.day()));
  fields.tm_isdst = -1;  // whichever offset holds at that midnight
  const auto seconds = std::mktime(&fields);
  // mktime() reports a time it cannot represent with this value.
  if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<Date>(seconds);
}

// Does not check the date: an invalid QDate reports 0 for year, month and day, which makes ok()
// false later, so localMidnight() returns none.
std::chrono::year_month_day civilDay(const QDate& date) {
  return std::chrono::year_month_day{std::chrono::year{date.year()}, std::chrono::month{static_cast<unsigned>(date.month())},
                                     std::chrono::day{static_cast<unsigned>(date.day())}};
}

// The search field hands this to filterChanged() with each change of its text; choices made with a
// click hand over 0.
constexpr int typingPause = 200;

/// The bar's groups of controls in one row where the width allows, else
/// wrapped into further rows: a control is never squeezed below its size.
class WrappingBar : public QWidget {
 public:
  // Becomes the parent of all groups and of the trailing widget, so they must not be owned
  // elsewhere. Their order in the vector is their order on the bar.
  WrappingBar(std::vector<QWidget*> groups, QWidget* trailing) : groups_(std::move(groups)), trailing_(trailing) {
    rows_ = new QVBoxLayout(this);
    rows_->setContentsMargins(20, 8, 20, 8);
    rows_->setSpacing(8);
    for (auto* widget : groups_) widget->setParent(this);
    trailing_->setParent(this);
    // With unlimited room everything starts on one row. The room is only compared and never added
    // to, so the largest int cannot overflow.
    arrange(std::numeric_limits<int>::max());
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    // 40 is the left and right margin of 20 each set in the constructor; the two places have to
    // change together.
    arrange(width() - 40);
  }
  // A control that appears (the date pickers) widens its group.
  bool event(QEvent* event) override {
    if (event->type() == QEvent::LayoutRequest && width() > 0) arrange(width() - 40);
    return QWidget::event(event);
  }

 private:
  void arrange(int room) {
    // Greedy: each group goes on the current row while it fits.
    std::vector<int> rowOf;
    int row = 0, used = 0;
    for (auto* group : groups_) {
      const int wanted = group->sizeHint().width();
      // The 10 is the spacing between groups. With widths 200, 150 and 300 and room for 400, the
      // first two share row 0 (200 + 10 + 150 = 360), and the third starts row 1 because 360 + 10
      // + 300 is too much. A group wider than the room still gets a row, since an empty row takes
      // anything.
      if (used > 0 && used + 10 + wanted > room) {
        ++row;
        used = 0;
      }
      used += (used > 0 ? 10 : 0) + wanted;
      rowOf.push_back(row);
    }
    // The trailing widget's row is the extra last entry, which makes back() the highest row. In
    // the example above, a trailing width of 100 needs 300 + 10 + 100 = 410 and moves to row 2,
    // giving 0, 0, 1, 2.
    if (used + 10 + trailing_->sizeHint().width() > room && used > 0) rowOf.push_back(row + 1);
    else rowOf.push_back(row);
    // Rearranging itself causes layout requests, which lead back here through event(). Stopping
    // when the rows are unchanged ends that circle.
    if (rowOf == arranged_) return;
    arranged_ = rowOf;
    // Takes apart only the layouts. The groups and the trailing widget are children of the bar and
    // survive the deletion of their items.
    while (auto* item = rows_->takeAt(0)) {
      if (auto* line = item->layout()) {
        while (auto* inner = line->takeAt(0)) delete inner;
      }
      delete item;
    }
    std::vector<QHBoxLayout*> lines;
    // back() is a row index, so it is included: 2 means three lines.
    for (int r = 0; r <= rowOf.back(); ++r) {
      lines.push_back(new QHBoxLayout);
      lines.back()->setSpacing(10);
      rows_->addLayout(lines.back());
    }
    for (std::size_t i = 0; i < groups_.size(); ++i) lines[static_cast<std::size_t>(rowOf[i])]->addWidget(groups_[i]);
    // The stretch comes after the groups and before the trailing widget, which pushes that widget
    // to the right edge of the last line.
    for (auto* line : lines) line->addStretch(1);
    lines.back()->addWidget(trailing_);
  }

  std::vector<QWidget*> groups_;
  QWidget* trailing_;
  QVBoxLayout* rows_;
  std::vector<int> arranged_;
};

// Without margins of its own, a group lines up with the others; the outer margins belong to
// WrappingBar.
QHBoxLayout* group(QWidget* host) {
  auto* row = new QHBoxLayout(host);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  return row;
}

}  // namespace

// Bounds already in the given filter are dropped, so only the dates passed here count, and none if
// useDates is false. A range from 1 to 3 May yields the midnight that starts 1 May and the one
// that starts 4 May, which covers the 3rd to its end. A day that is not valid leaves its bound
// unset.
LibraryFilter effectiveFilter(LibraryFilter filter, bool useDates, std::chrono::year_month_day from,
                              std::chrono::year_month_day to) {
  filter.from.reset();
  filter.to.reset();
  if (!useDates) return filter;
  filter.from = localMidnight(from);
  // Through the day after `to`: counted in calendar days, not 86,400 seconds.
  filter.to = to.ok() ? localMidnight(std::chrono::sys_days(to) + std::chrono::days(1)) : std::nullopt;
  return filter;
}

// The order is no restriction, yes, no, and triState() pairs its values with it by index. "Archiv"
// yields "Archiv: egal" first, so the closed menu still says what it is about.
std::vector<std::string> triStateTitles(const std::string& title, const std::string& yes, const std::string& no) {
  return {title + ": egal", yes, no};
}

// filter_ goes in as a copy, so the computed bounds never get into it; they are worked out from
// from_ and to_ at each call.
LibraryFilter LibraryView::effective() const {
  return effectiveFilter(filter_, useDates_, civilDay(from_), civilDay(to_));
}

// Makes each control and ties it to its own part of the filter state: the slot stores the value
// first and then calls filterChanged(), so that call already finds the new value.
QWidget* LibraryView::filterBar() {
  std::vector<QWidget*> groups;
  QWidget* host = nullptr;
  QHBoxLayout* row = nullptr;
  // Starts the next group: from here on host and row mean the new one. Controls that have to stay
  // side by side when the bar wraps go into the same group.
  const auto next = [&] {
    host = new QWidget;
    groups.push_back(host);
    row = group(host);
  };
  const auto small = Theme::font(Theme::TextStyle::callout);

  // The search field of the other platform's window toolbar leads the bar.
  search_ = new QLineEdit;
  search_->setObjectName(QStringLiteral("search"));
  search_->setPlaceholderText(QStringLiteral("Dateiname, Pfad, Kamera"));
  search_->setClearButtonEnabled(true);
  search_->setMinimumWidth(200);
  search_->addAction(Theme::symbolIcon(QStringLiteral("magnifyingglass"), Theme::color(Theme::Tint::secondary)),
                     QLineEdit::LeadingPosition);
  connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
    filter_.text = toStdString(text);
    filterChanged(typingPause);
  });
  next();
  row->addWidget(search_);

  next();
  row->addWidget(styledLabel(QStringLiteral("Quelle"), Theme::TextStyle::callout, Theme::Tint::secondary, host));
  source_ = new SourcePicker(200, host);
  source_->setObjectName(QStringLiteral("source"));
  // activated reports only a choice by the user, so setting the index in refreshSources() or
  // resetFilters() does not end up here.
  connect(source_, &QComboBox::activated, this, [this](int index) {
    // The first entry, for all stores, carries no data, and its invalid value becomes nullopt.
    const auto id = source_->itemData(index);
    filter_.sourceID = id.isValid() ? std::optional<std::int64_t>(id.toLongLong()) : std::nullopt;
    filterChanged(0);
  });
  row->addWidget(source_);

  next();
  row->addWidget(styledLabel(QStringLiteral("Typ"), Theme::TextStyle::callout, Theme::Tint::secondary, host));
  auto* segments = new QWidget(host);
  segments->setObjectName(QStringLiteral("media"));
  const std::vector<Segment> kinds{
      {QStringLiteral("Alle"), static_cast<int>(LibraryFilter::Media::all), QStringLiteral("media.Alle")},
      {QStringLiteral("Fotos"), static_cast<int>(LibraryFilter::Media::photos), QStringLiteral("media.Fotos")},
      {QStringLiteral("Videos"), static_cast<int>(LibraryFilter::Media::videos), QStringLiteral("media.Videos")}};
  auto* media = segmentedPicker(segments, QStringLiteral("Typ"), kinds, static_cast<int>(LibraryFilter::Media::all));
  // The button ids are the enum's own values, as set in kinds, which is what makes the cast back
  // valid.
  connect(media, &QButtonGroup::idClicked, this, [this](int id) {
    filter_.media = static_cast<LibraryFilter::Media>(id);
    filterChanged(0);
  });
  row->addWidget(segments);

  next();
  archived_ = triState(QStringLiteral("archived"), QStringLiteral("Archiv"), QStringLiteral("im Archiv"),
                       QStringLiteral("nicht im Archiv"), &LibraryFilter::archived);
  row->addWidget(archived_);
  backedUp_ = triState(QStringLiteral("backedUp"), QStringLiteral("Backup"), QStringLiteral("im Backup"),
                       QStringLiteral("ohne Backup"), &LibraryFilter::backedUp);
  row->addWidget(backedUp_);

  next();
  useDatesBox_ = new QCheckBox(QStringLiteral("Zeitraum"), host);
  useDatesBox_->setObjectName(QStringLiteral("useDates"));
  // Showing the dates makes their group wider; the layout request this causes lets the bar wrap
  // again.
  connect(useDatesBox_, &QCheckBox::toggled, this, [this](bool on) {
    useDates_ = on;
    dates_->setVisible(on);
    filterChanged(0);
  });
  row->addWidget(useDatesBox_);
  dates_ = new QWidget(host);
  dates_->setObjectName(QStringLiteral("dateRange"));
  auto* dateRow = new QHBoxLayout(dates_);
  dateRow->setContentsMargins(0, 0, 0, 0);
  dateRow->setSpacing(6);
  // The member pointer lets one slot serve both pickers, writing to from_ or to_ depending on
  // which was passed.
  const auto dateEdit = [this](const QString& name, const QString& label, QDate value, QDate LibraryView::*field) {
    auto* edit = new QDateEdit(value, dates_);
    edit->setObjectName(name);
    edit->setAccessibleName(label);
    edit->setCalendarPopup(true);
    edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    connect(edit, &QDateEdit::dateChanged, this, [this, field](QDate date) {
      this->*field = date;
      filterChanged(0);
    });
    return edit;
  };
  fromEdit_ = dateEdit(QStringLiteral("from"), QStringLiteral("von"), from_, &LibraryView::from_);
  toEdit_ = dateEdit(QStringLiteral("to"), QStringLiteral("bis"), to_, &LibraryView::to_);
  dateRow->addWidget(fromEdit_);
  dateRow->addWidget(styledLabel(QStringLiteral("–"), Theme::TextStyle::callout, Theme::Tint::secondary, dates_));
  dateRow->addWidget(toEdit_);
  // Matches the box, which starts unchecked; the toggled slot would not run to hide them.
  dates_->hide();
  row->addWidget(dates_);

  next();
  damaged_ = new QCheckBox(QStringLiteral("Beschädigt"), host);
  damaged_->setObjectName(QStringLiteral("damagedOnly"));
  connect(damaged_, &QCheckBox::toggled, this, [this](bool on) {
    filter_.damagedOnly = on;
    filterChanged(0);
  });
  row->addWidget(damaged_);
  duplicates_ = new QCheckBox(QStringLiteral("Duplikate"), host);
  duplicates_->setObjectName(QStringLiteral("duplicatesOnly"));
  connect(duplicates_, &QCheckBox::toggled, this, [this](bool on) {
    filter_.duplicatesOnly = on;
    filterChanged(0);
  });
  row->addWidget(duplicates_);

  reset_ = new QPushButton(QStringLiteral("Filter zurücksetzen"));
  reset_->setObjectName(QStringLiteral("resetFilters"));
  reset_->setFlat(true);
  reset_->setCursor(Qt::PointingHandCursor);
  reset_->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 2px 4px; }")
                            .arg(Theme::accentDeep().name()));
  reset_->hide();
  connect(reset_, &QPushButton::clicked, this, &LibraryView::resetFilters);
  reset_->setFont(small);

  auto* bar = new WrappingBar(groups, reset_);
  bar->setObjectName(QStringLiteral("filterBar"));
  // Done after the bar has taken over the groups, because only then does the search below it reach
  // all the controls.
  for (auto* child : bar->findChildren<QWidget*>()) child->setFont(small);
  search_->setFont(small);
  return bar;
}

QComboBox* LibraryView::triState(const QString& name, const QString& title, const QString& yes, const QString& no,
                               std::optional<bool> LibraryFilter::*field) {
  auto* menu = new QComboBox;
  menu->setObjectName(name);
  menu->setAccessibleName(title);
  menu->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  const auto titles = triStateTitles(toStdString(title), toStdString(yes), toStdString(no));
  // Has to keep the order of triStateTitles(), since title and value are joined by index. The
  // first has no value and is stored as an invalid QVariant, which the slot turns back into
  // nullopt.
  const std::optional<bool> values[] = {std::nullopt, true, false};
  for (std::size_t i = 0; i < titles.size(); ++i)
    menu->addItem(toQString(titles[i]), values[i] ? QVariant(*values[i]) : QVariant());
  connect(menu, &QComboBox::activated, this, [this, menu, field](int index) {
    const auto value = menu->itemData(index);
    filter_.*field = value.isValid() ? std::optional<bool>(value.toBool()) : std::nullopt;
    filterChanged(0);
  });
  return menu;
}

void LibraryView::refreshSources() {
  // Clearing and refilling moves the current index several times; with signals blocked, nobody
  // hears of these states in between.
  const QSignalBlocker quiet(source_);
  source_->clear();
  source_->addItem(QStringLiteral("Alle Speicherorte"));
  // Index 0 is the entry for all stores, so a chosen source that is not found again ends up there.
  int chosen = 0;
  for (const auto& source : model_.sources()) {
    source_->addItem(Theme::symbolIcon(toQString(symbol(source.kind)), Theme::accent()), toQString(source.name),
                     QVariant::fromValue<qint64>(source.id));
    // The entry just added is the last one, so its index is the count less one: the second source
    // stands at index 2.
    if (filter_.sourceID == source.id) chosen = source_->count() - 1;
  }
  source_->setCurrentIndex(chosen);
  // A chosen source that was removed no longer narrows the list.
  if (filter_.sourceID && chosen == 0) {
    filter_.sourceID.reset();
    filterChanged(0);
  }
}

// Puts the state and the controls back separately, because the controls' signals are blocked and
// so cannot carry the change into filter_.
void LibraryView::resetFilters() {
  filter_ = LibraryFilter{};
  useDates_ = false;
  {
    // Without blocking, the setters would call filterChanged() one by one with a half-reset bar.
    // It also keeps the toggled slot of the range box from running, so the dates are hidden by
    // hand below.
    const QSignalBlocker a(search_), b(source_), c(useDatesBox_), d(damaged_), e(duplicates_), f(archived_),
        g(backedUp_);
    search_->clear();
    source_->setCurrentIndex(0);
    useDatesBox_->setChecked(false);
    damaged_->setChecked(false);
    duplicates_->setChecked(false);
    archived_->setCurrentIndex(0);
    backedUp_->setCurrentIndex(0);
    // Needs no blocking, as idClicked is only sent for real clicks. The name has to match the one
    // given in filterBar(), because the result is used unchecked.
    findChild<QToolButton*>(QStringLiteral("media.Alle"))->setChecked(true);
  }
  // The dates stay as chosen: switching the range on again brings them back.
  dates_->hide();
  filterChanged(0);
}

}  // namespace orrin
