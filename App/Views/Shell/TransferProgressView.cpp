/*
 * Builds a card from a title row, a bar, six tiles and a row of results, and fills it from its own
 * copy of a job. A change of the model's job runs through follow to display, which sets the whole
 * card. Between changes a one-second timer calls showTimes and showRates, which refresh just the
 * values that depend on the clock. The copy outlives the model's job, so the last state stays on
 * show.
 */
#include "Views/Shell/TransferProgressView.hpp"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

#include "AppModel.hpp"
#include "Formatting.hpp"
#include "QtConversions.hpp"

namespace orrin {

namespace {

/// The bar's steps: fine enough that every visible pixel of progress shows.
constexpr int barSteps = 1000;

// Negative when `to` lies before `from`, for instance after the clock was set back; duration then
// gives a dash.
double secondsBetween(Clock::TimePoint from, Clock::TimePoint to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

// The widgets come first, since display writes to them without null checks; the signals are
// connected after that, and the first texts are set last.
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
  // An otherwise empty job that starts now gives the labels and tiles their first texts; follow
  // then replaces it if a job is already running.
  display(Job{.startedAt = model_.clock().now()});
  follow();
}

QLayout* TransferProgressCard::header() {
  auto* row = new QHBoxLayout;
  title_ = new SymbolLabel({}, QStringLiteral("arrow.down.doc"), Theme::Tint::primary, Theme::TextStyle::headline, this);
  title_->setObjectName(QStringLiteral("title"));
  phase_ = styledLabel({}, Theme::TextStyle::callout, Theme::Tint::secondary, this);
  phase_->setObjectName(QStringLiteral("phase"));
  percent_ = styledLabel({}, Theme::TextStyle::title3, Theme::Tint::primary, this);
  // Takes the size from the text style but the font from systemFont, whose equally wide digits
  // keep the row steady while the percentage counts up.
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
  // A column holds the longest volume ("888,8 MB / 888,88 GB") at the half
  // size a tile shrinks its figure to; narrower cards get more rows instead.
  const int longest =
      QFontMetrics(Theme::systemFont(13, QFont::DemiBold)).horizontalAdvance(QStringLiteral("888,8 MB / 888,88 GB"));
  // The wider of the two minimums wins: a text of 130 px asks for 178, one of 90 px for the floor
  // of 150.
  auto* grid = new TileGrid(std::max(150, longest + 48), 12, this);
  // The tiles have no value yet; display sets their figures. They belong to the grid, so the
  // pointers stay valid as long as the card's grid does.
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
  // With a stretch of 1 against the item's 100 this gap takes about a hundredth of the spare room,
  // but all of it once the item is hidden, which keeps the results at the left.
  row->addStretch(1);
  // The item takes what room is left and gives it up first.
  row->addWidget(item_, 100);
  return row;
}

// When the model has no job this does nothing, and job_ keeps the last one.
void TransferProgressCard::follow() {
  if (const auto& job = model_.job()) display(*job);
}

void TransferProgressCard::display(const Job& job) {
  // Stored before the rest, because showRates and showTimes read job_ and not the parameter.
  job_ = job;
  const auto& progress = job.progress;
  // A job without a transfer gets a snapshot of zeros, so the result row needs no special case.
  const auto snapshot = progress.transfer.value_or(TransferMeter::Snapshot{});
  title_->setText(toQString(job.title));
  phase_->setText(toQString(text(progress.phase)));

  // Not limited to 1: a share of 1.3 reads "130 %" in the label while the bar stops at its full
  // 1000 steps, and 0.4567 sets step 456.
  const auto share = fraction(progress);
  percent_->setVisible(share.has_value());
  percent_->setText(share ? toQString(percent(*share)) : QString());
  // Without a share the bar runs indeterminately; above 100 % it stays full.
  bar_->setRange(0, share ? barSteps : 0);
  if (share) bar_->setValue(static_cast<int>(std::clamp(*share, 0.0, 1.0) * barSteps));

  files_->setValue(toQString(files(progress)));
  volume_->setValue(toQString(volume(progress)));
  showRates();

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
  // Read once, so that the elapsed time, the estimate and the standstill check refer to the same
  // moment.
  const auto now = model_.clock().now();
  elapsed_->setValue(toQString(duration(secondsBetween(job_->startedAt, now))));
  remaining_->setValue(toQString(remaining(job_->remaining(now), job_->standsStill(now))));
  showRates();
}

void TransferProgressCard::showRates() {
  // A transfer that stands still sends no reports: the clock tells.
  if (!job_) return;
  // The stored rates date from the last report and would stay on show after a stall; with `still`
  // set both read "0 B/s" instead.
  const bool still = job_->standsStill(model_.clock().now());
  read_->setValue(toQString(rate(job_->readRate, still)));
  write_->setValue(toQString(rate(job_->writeRate, still)));
}

}  // namespace orrin
