/*
 * Shows a running transfer as a card: title, phase and percentage, a bar, a grid of figure tiles
 * and a row of results. The constructor builds the widgets, then fills them through display, first
 * with a blank job that starts now and then with the model's job if there is one. Later changes
 * come by two paths: jobChanged leads through follow to a full display, while a timer refreshes
 * just the two time tiles every second. Both paths share job_, the copy of the last displayed job,
 * from which showTimes works out its values.
 */
#include "Views/TransferProgressView.hpp"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

#include "AppModel.hpp"
#include "Formatting.hpp"
#include "QtConversions.hpp"

namespace orrin {

namespace {

constexpr int tileWidth = 150;
constexpr int tileGap = 12;
/// The bar's steps: fine enough that every visible pixel of progress shows.
constexpr int barSteps = 1000;

/// As many equal columns of at least 150 as the width allows; rows follow.
class TileGrid : public QWidget {
 public:
  explicit TileGrid(QWidget* parent) : QWidget(parent), grid_(new QGridLayout(this)) {
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setSpacing(tileGap);
  }

  // Placement is forced because a new tile needs a cell even when the column count stays the same:
  // at a width of 474 the fourth tile still leaves three columns, but has to start a second row.
  void add(QWidget* tile) {
    tiles_.push_back(tile);
    arrange(columnsFor(width()), true);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    arrange(columnsFor(event->size().width()), false);
  }

 private:
  // n columns need n * 150 + (n - 1) * 12 pixels, hence the one gap added to the width: 474 gives
  // 486 / 162 = 3 columns, 473 gives 2. The tile count caps the result, so that a few tiles share
  // the whole width, and it stays at least 1 because arrange divides by it.
  int columnsFor(int width) const {
    const int fitting = std::max(1, (width + tileGap) / (tileWidth + tileGap));
    return std::min<int>(fitting, std::max<int>(1, static_cast<int>(tiles_.size())));
  }

  // Places the tiles row by row in the order they were added: with three columns, index 4 lands in
  // row 1, column 1. A resize that keeps the column count returns at once.
  void arrange(int columns, bool force) {
    if (columns == columns_ && !force) return;
    // This takes the tile out of the layout only; the widget lives on and is added again below.
    for (auto* tile : tiles_) grid_->removeWidget(tile);
    // QGridLayout does not lower its column count when cells empty, so columns no longer used must
    // lose their stretch and minimum width, or they would go on taking up room.
    for (int c = 0; c < grid_->columnCount(); ++c) {
      grid_->setColumnStretch(c, 0);
      grid_->setColumnMinimumWidth(c, 0);
    }
    for (int i = 0; i < static_cast<int>(tiles_.size()); ++i) grid_->addWidget(tiles_[i], i / columns, i % columns);
    for (int c = 0; c < columns; ++c) {
      grid_->setColumnStretch(c, 1);
      grid_->setColumnMinimumWidth(c, tileWidth);
    }
    columns_ = columns;
  }

  QGridLayout* grid_;
  std::vector<QWidget*> tiles_;
  // 0 stands for not arranged yet; columnsFor never returns it, so the first call of arrange
  // always goes through.
  int columns_ = 0;
};

double secondsBetween(Clock::TimePoint from, Clock::TimePoint to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

TransferProgressCard::TransferProgressCard(AppModel& model, QWidget* parent)
    : Card(parent), model_(model), timer_(new QTimer(this)) {
  setObjectName(QStringLiteral("transferProgressCard"));
  body()->setSpacing(14);
  body()->addLayout(header());
  bar_ = new QProgressBar(this);
  bar_->setObjectName(QStringLiteral("progress"));
  bar_->setTextVisible(false);
  bar_->setFixedHeight(6);
  auto palette = bar_->palette();
  palette.setColor(QPalette::Highlight, Theme::accent());
  bar_->setPalette(palette);
  Theme::mark(bar_, Theme::Tint::accent);
  body()->addWidget(bar_);
  body()->addWidget(tiles());
  body()->addLayout(results());

  connect(&model_, &AppModel::jobChanged, this, &TransferProgressCard::follow);
  // The elapsed and remaining times move between reports too.
  timer_->setInterval(1000);
  connect(timer_, &QTimer::timeout, this, &TransferProgressCard::showTimes);
  timer_->start();
  // Gives the labels a defined content even if the model has no job, in which case follow changes
  // nothing. It has to come after header, tiles and results, which create the widgets that display
  // writes to.
  display(Job{.startedAt = model_.clock().now()});
  follow();
}

// The labels and the button are children of the card; the row itself has no parent until the
// constructor adds it to the body.
QLayout* TransferProgressCard::header() {
  auto* row = new QHBoxLayout;
  title_ = new SymbolLabel({}, QStringLiteral("arrow.down.doc"), Theme::Tint::primary, Theme::TextStyle::headline, this);
  title_->setObjectName(QStringLiteral("title"));
  phase_ = styledLabel({}, Theme::TextStyle::callout, Theme::Tint::secondary, this);
  phase_->setObjectName(QStringLiteral("phase"));
  percent_ = styledLabel({}, Theme::TextStyle::title3, Theme::Tint::primary, this);
  percent_->setFont(Theme::systemFont(Theme::font(Theme::TextStyle::title3).pixelSize(), QFont::DemiBold));
  percent_->setObjectName(QStringLiteral("percent"));
  cancel_ = new QPushButton(QStringLiteral("Abbrechen"), this);
  cancel_->setObjectName(QStringLiteral("cancel"));
  connect(cancel_, &QPushButton::clicked, &model_, &AppModel::cancelJob);
  row->addWidget(title_, 0, Qt::AlignBottom);
  row->addWidget(phase_, 0, Qt::AlignBottom);
  row->addStretch(1);
  row->addWidget(percent_, 0, Qt::AlignBottom);
  row->addWidget(cancel_, 0, Qt::AlignVCenter);
  return row;
}

QWidget* TransferProgressCard::tiles() {
  auto* grid = new TileGrid(this);
  const auto tile = [&](const char* title, const char* symbol) {
    auto* t = new StatTile(QString::fromUtf8(title), {}, QString::fromUtf8(symbol), Theme::Tint::accent, grid);
    grid->add(t);
    return t;
  };
  files_ = tile("Dateien", "doc.on.doc");
  volume_ = tile("Datenmenge", "internaldrive");
  read_ = tile("Lesen", "arrow.down.circle");
  write_ = tile("Schreiben", "arrow.up.circle");
  elapsed_ = tile("Vergangen", "clock");
  remaining_ = tile("Verbleibend", "hourglass");
  return grid;
}

QLayout* TransferProgressCard::results() {
  auto* row = new QHBoxLayout;
  row->setSpacing(16);
  copied_ = new SymbolLabel({}, QStringLiteral("checkmark.circle"), Theme::Tint::ok, Theme::TextStyle::callout, this);
  copied_->setObjectName(QStringLiteral("copied"));
  duplicates_ =
      new SymbolLabel({}, QStringLiteral("square.on.square"), Theme::Tint::secondary, Theme::TextStyle::callout, this);
  duplicates_->setObjectName(QStringLiteral("duplicates"));
  failed_ = new SymbolLabel({}, QStringLiteral("exclamationmark.triangle"), Theme::Tint::danger,
                            Theme::TextStyle::callout, this);
  failed_->setObjectName(QStringLiteral("failed"));
  item_ = new ElidedLabel({}, Theme::TextStyle::callout, Theme::Tint::secondary, Qt::ElideMiddle, this);
  item_->setObjectName(QStringLiteral("currentItem"));
  item_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  row->addWidget(copied_);
  row->addWidget(duplicates_);
  row->addWidget(failed_);
  row->addStretch(1);
  // The item takes what room is left and gives it up first.
  row->addWidget(item_, 100);
  return row;
}

// When the model has no job, the card keeps showing the last one.
void TransferProgressCard::follow() {
  if (const auto& job = model_.job()) display(*job);
}

void TransferProgressCard::display(const Job& job) {
  // Must be set before the call of showTimes at the end, which reads the start time and the
  // remaining time from this copy.
  job_ = job;
  const auto& progress = job.progress;
  // A job without transfer figures shows the counts of a default snapshot.
  const auto snapshot = progress.transfer.value_or(TransferMeter::Snapshot{});
  title_->setText(toQString(job.title));
  phase_->setText(toQString(text(progress.phase)));

  const auto share = fraction(progress);
  percent_->setVisible(share.has_value());
  percent_->setText(share ? toQString(percent(*share)) : QString());
  // Without a share the bar runs indeterminately; above 100 % it stays full.
  bar_->setRange(0, share ? barSteps : 0);
  // The fraction of a step is cut off: a share of 0.4567 gives step 456 of 1000. Only the bar is
  // clamped; the percentage text gets the share as it is.
  if (share) bar_->setValue(static_cast<int>(std::clamp(*share, 0.0, 1.0) * barSteps));

  files_->setValue(toQString(files(progress)));
  volume_->setValue(toQString(volume(progress)));
  read_->setValue(toQString(rate(job.readRate)));
  write_->setValue(toQString(rate(job.writeRate)));

  copied_->setText(toQString(groupedCount(snapshot.copied) + " kopiert"));
  duplicates_->setText(toQString(groupedCount(snapshot.duplicates) + " bereits vorhanden"));
  failed_->setText(toQString(groupedCount(snapshot.failed) + " Fehler"));
  failed_->setVisible(snapshot.failed >= 1);
  item_->setFullText(toQString(progress.currentItem));
  item_->setVisible(!progress.currentItem.empty());
  showTimes();
}

void TransferProgressCard::showTimes() {
  if (!job_) return;
  const auto now = model_.clock().now();
  elapsed_->setValue(toQString(duration(secondsBetween(job_->startedAt, now))));
  remaining_->setValue(toQString(remaining(job_->remaining(now))));
}

}  // namespace orrin
