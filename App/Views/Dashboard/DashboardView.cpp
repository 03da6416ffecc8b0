/*
 * Builds the dashboard page once and afterwards only refreshes it. Figures from the database
 * arrive through load(), while the running job, the stats and the reachability of stores are read
 * from the model whenever it signals a change. Both paths end in showState(), which combines
 * data_, archive_ and the model into facts() and writes them into the tiles, the caption and the
 * warnings. The tiles are addressed by position, so the order in tiles() and the indexes in
 * showState() belong together. Source rows are rebuilt when the sources change, and after a load
 * they only receive their newest run. The widgets must exist before the first show call, because
 * these use them unchecked.
 */
#include "Views/Dashboard/DashboardView.hpp"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "AppModel.hpp"
#include "Formatting.hpp"
#include "QtConversions.hpp"
#include "Views/Shell/ActionButtons.hpp"
#include "Views/Shell/Components.hpp"
#include "Views/Shell/SourceComponents.hpp"
#include "Views/Shell/SourcePresentation.hpp"
#include "Views/Shell/StatusBarTexts.hpp"

namespace orrin {

namespace {

// Together they decide the column count in arrangeTiles(): a column takes 190 + 14 = 204 pixels,
// except that the last one needs no gap after it.
constexpr int tileMinimumWidth = 190;
constexpr int tileSpacing = 14;

QString dateText(Date date) { return abbreviatedDateTime(date); }
QString count(std::int64_t value) { return toQString(groupedCount(value)); }

// Empties a layout along with the widgets placed directly in it. The widgets of a nested layout
// would not be reached, so it suits layouts like the two it is used on here, which are filled with
// addWidget().
void clear(QLayout* layout) {
  while (auto* item = layout->takeAt(0)) {
    if (auto* widget = item->widget()) {
      // Hidden and detached at once, so that neither the page nor findChildren() meets the old
      // widget again, but deleted only in a later turn of the event loop, so that a call still
      // running in it can return.
      widget->hide();
      widget->setParent(nullptr);
      widget->deleteLater();
    }
    // takeAt() hands over the item, so it has to be deleted here; deleting it leaves the widget
    // alone.
    delete item;
  }
}

/// Shows what was just added to a visible page in this very frame, not
/// only after the next turn of the event loop, so a reload never shows an
/// empty card for a moment.
void showNow(QLayout* layout) {
  // Spacers and nested layouts report no widget and are passed over.
  for (int i = 0; i < layout->count(); ++i)
    if (auto* widget = layout->itemAt(i)->widget()) widget->show();
}

/// Calls its function when the watched widget is clicked once.
class TapFilter : public QObject {
 public:
  // The parent owns the filter. tile() passes the watched tile itself, so the two go together.
  TapFilter(QObject* parent, std::function<void()> tapped) : QObject(parent), tapped_(std::move(tapped)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The queued lambda carries its own copy of the function, and with the filter as its context
    // it is dropped if the filter is deleted before its turn comes.
    if (event->type() == QEvent::MouseButtonRelease) {
      // Switching the area deletes the screen; the switch waits until the click is done.
      QMetaObject::invokeMethod(this, [tapped = tapped_] { tapped(); }, Qt::QueuedConnection);
      // Consumes the release, so the tile itself does not get it.
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> tapped_;
};

}  // namespace

// --- DashboardSourceRow --------------------------------------------------------------------

DashboardSourceRow::DashboardSourceRow(AppModel& model, Source source, std::optional<ScanRun> lastRun, QWidget* parent)
    : QWidget(parent), model_(model), source_(std::move(source)) {
  // The id keeps the names of the rows apart, even when two sources are called the same.
  setObjectName(QStringLiteral("dashboardSourceRow.") + QString::number(source_.id));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);

  auto* kind = new SymbolView(toQString(symbol(source_.kind)), 20, Theme::Tint::accent, this);
  kind->setObjectName(QStringLiteral("kindSymbol"));
  kind->setFixedWidth(28);
  kind->setAlignment(Qt::AlignCenter);
  row->addWidget(kind, 0, Qt::AlignVCenter);

  auto* texts = new QWidget(this);
  auto* lines = column(texts, 0, 2);
  auto* name = styledLabel(toQString(source_.name), Theme::TextStyle::callout, Theme::Tint::primary, texts);
  auto font = name->font();
  font.setWeight(QFont::Medium);
  name->setFont(font);
  name->setObjectName(QStringLiteral("sourceName"));
  name->setToolTip(toQString(source_.name));
  lines->addWidget(name);
  subtitle_ = new ElidedLabel({}, Theme::TextStyle::caption, Theme::Tint::secondary, Qt::ElideRight, texts);
  subtitle_->setObjectName(QStringLiteral("sourceSubtitle"));
  // Has to come after subtitle_ is made, since it compares with and writes into that label.
  setLastRun(lastRun);
  lines->addWidget(subtitle_);
  lines->addWidget(new SourceStatusLabel(model_, source_, texts));
  // The width the texts would like is ignored, so a long name cannot widen the row; the stretch of
  // 1 gives them whatever the symbol and the buttons leave over.
  texts->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(texts, 1, Qt::AlignVCenter);

  // A row for Apple Photos gets no check button. verify_ then stays null, which followModel() has
  // to allow for.
  if (source_.kind != SourceKind::applePhotos) {
    verify_ = new QPushButton(QStringLiteral("Prüfen"), this);
    verify_->setObjectName(QStringLiteral("verifyButton"));
    verify_->setToolTip(QStringLiteral("Prüfsummen neu berechnen und vergleichen"));
    connect(verify_, &QPushButton::clicked, this, [this] { model_.verify(source_); });
    row->addWidget(verify_, 0, Qt::AlignVCenter);
  }
  scan_ = prominentButton(QStringLiteral("Scannen"), {}, this);
  scan_->setObjectName(QStringLiteral("scanButton"));
  connect(scan_, &QPushButton::clicked, this, [this] { model_.scan(source_); });
  row->addWidget(scan_, 0, Qt::AlignVCenter);

  // Whether the buttons work depends on the running job and on the store being online, so both
  // signals lead to the same method. The call below sets the state the row starts with, which no
  // signal announces.
  connect(&model_, &AppModel::jobChanged, this, &DashboardSourceRow::followModel);
  connect(&model_, &AppModel::sourceStatusChanged, this, &DashboardSourceRow::followModel);
  followModel();
}

QString DashboardSourceRow::subtitle() const { return subtitle_->fullText(); }

// Without a run the start text is empty, and sourceRowSubtitle() gets the missing run as well. The
// label is only written when the text differs, so a reload that brings the same run leaves it
// untouched.
void DashboardSourceRow::setLastRun(const std::optional<ScanRun>& lastRun) {
  const auto started = lastRun ? toStdString(dateText(lastRun->startedAt)) : std::string();
  const auto text = toQString(sourceRowSubtitle(source_.kind, lastRun, started));
  if (text != subtitle_->fullText()) subtitle_->setFullText(text);
}

void DashboardSourceRow::followModel() {
  // A store that cannot work now offers neither; its status line beside says why.
  const bool ready = !model_.job() && model_.isOnline(source_);
  if (verify_) verify_->setEnabled(ready);
  scan_->setEnabled(ready);
}

// --- DashboardView ----------------------------------------------------------------------------

DashboardView::DashboardView(AppModel& model, std::function<void(SidebarItem)> select, QWidget* parent)
    : QWidget(parent), model_(model), select_(std::move(select)), load_(model, this) {
  setObjectName(QStringLiteral("dashboardView"));
  auto* page = scrolledPage(this, QStringLiteral("dashboardPage"));
  auto* layout = column(page, 24, 20);

  auto* header = new PageHeader(QStringLiteral("Dashboard"), QStringLiteral("Archiv- und Sicherungsstand auf einen Blick"),
                                QStringLiteral("gauge.with.dots.needle.33percent"), page);
  analyze_ = prominentButton(QStringLiteral("Analyse starten"), QStringLiteral("wand.and.stars"), header);
  analyze_->setObjectName(QStringLiteral("analyzeButton"));
  analyze_->setToolTip(QStringLiteral("Bildet Aufnahmen (beste Version) und sucht visuell ähnliche Bilder"));
  connect(analyze_, &QPushButton::clicked, this, [this] { model_.analyze(); });
  header->accessory()->addWidget(analyze_);
  layout->addWidget(header);

  analysisHint_ = new SymbolLabel(QStringLiteral("„Analyse starten“ ist erst möglich, wenn Dateien gescannt und geprüft "
                                                 "sind – zuerst bei einer Quelle „Scannen“."),
                                  QStringLiteral("info.circle"), Theme::Tint::secondary, Theme::TextStyle::callout, page);
  analysisHint_->setObjectName(QStringLiteral("analysisHint"));
  analysisHint_->label()->setWordWrap(true);
  layout->addWidget(analysisHint_);
  layout->addWidget(welcome());
  layout->addWidget(tiles());
  caption_ = styledLabel({}, Theme::TextStyle::caption, Theme::Tint::secondary, page);
  caption_->setObjectName(QStringLiteral("figuresCaption"));
  caption_->setWordWrap(true);
  layout->addWidget(caption_);
  layout->addWidget(activity());
  warnings_ = new Card(page);
  warnings_->setObjectName(QStringLiteral("warningsCard"));
  warnings_->body()->setSpacing(6);
  layout->addWidget(warnings_);
  layout->addWidget(sources());
  layout->addStretch(1);

  // A new revision is the one signal here that reads the database again. The others redraw from
  // what the model and data_ already hold.
  connect(&model_, &AppModel::revisionChanged, this, &DashboardView::load);
  connect(&model_, &AppModel::statsChanged, this, &DashboardView::showState);
  connect(&model_, &AppModel::sourceStatusChanged, this, &DashboardView::showState);
  // showState() is needed too, because the analyze button and its hint depend on whether a job is
  // running.
  connect(&model_, &AppModel::jobChanged, this, [this] {
    showJob();
    showState();
  });
  // The tiles and the warnings depend on the archive and the backups as well, so new sources mean
  // more than new rows.
  connect(&model_, &AppModel::sourcesChanged, this, [this] {
    showState();
    showSources();
  });
  // The signals only tell of later changes, so the first state is put in by hand. Until the load
  // arrives, data_ holds its defaults, and counts such as photos and videos come from there.
  showState();
  showJob();
  showSources();
  load();
}

// Asks for all database figures in one load. The stores are copied beforehand because the first
// function works only with its copies and the database it is given, not with the view or the
// model; the second one takes the finished result into the widgets.
void DashboardView::load() {
  const auto sources = model_.sources();
  const auto archive = model_.archive();
  const auto backups = model_.backups();
  load_.run(
      [sources, archive, backups](OrrinDatabase& db) {
        // One query after the other; a failure leaves its figure at zero.
        DashboardData data;
        for (const auto& source : sources) {
          // Each source's own newest inventory: a busy source must not push
          // the others' runs out of a shared list, and the run an import or
          // a backup records for its copies saw no files of the store.
          try {
            // A source without a run gets no entry, which showSources() and showRuns() pass on to
            // the row as nullopt.
            if (auto run = db.lastInventoryRun(source.id)) data.lastRuns[source.id] = std::move(*run);
          } catch (...) {
          }
        }
        try {
          data.backup = db.backupReport();
        } catch (...) {
        }
        try {
          data.media = db.mediaCounts();
        } catch (...) {
        }
        try {
          data.notArchived = db.notArchivedCount();
        } catch (...) {
        }
        if (archive) {
          try {
            data.archive = db.archiveOverview(archive->id);
          } catch (...) {
            // An empty overview instead of none: none would leave the previous figures in
            // archive_, as when there is no archive to ask about.
            data.archive = ArchiveOverview{};
          }
        }
        for (const auto& backup : backups) {
          try {
            const auto check = db.lastCheck(backup.id, {"scan", "verify", "sync", "restore"});
            // Keeps the latest finish among all backups. With finishes at 500 and 800, the first
            // sets 500 and the second replaces it; in the opposite order 800 stays. A backup
            // without a check, or whose query fails, changes nothing.
            if (check && (!data.lastBackup || check->finishedAt > *data.lastBackup)) data.lastBackup = check->finishedAt;
          } catch (...) {
          }
        }
        return data;
      },
      [this](const DashboardData& data) {
        // data_ is replaced whole by each load, so the overview that has to outlast a load without
        // an archive is kept apart from it.
        if (data.archive) archive_ = *data.archive;
        data_ = data;
        // showRuns() updates the rows that are there instead of building new ones, so a load does
        // not make the list flicker or drop a button under the pointer.
        showState();
        showRuns();
      });
}

// Joins the figures of the last load with the model's state at this moment. It is made anew on
// each call, so reachability and the current time are never older than the call, while the
// database figures may be.
DashboardFacts DashboardView::facts() const {
  const auto archive = model_.archive();
  const auto backups = model_.backups();
  DashboardFacts facts{.hasArchive = archive.has_value(),
                       .archiveOnline = archive && model_.isOnline(*archive),
                       .archiveAnswersNot = archive && answersNot(model_.sourceStatus(), archive->id),
                       .hasBackup = !backups.empty(),
                       .backupCount = backups.size(),
                       .archive = archive_,
                       .backup = data_.backup,
                       .lastBackup = data_.lastBackup,
                       .stats = model_.stats(),
                       .now = currentDate()};
  if (archive) {
    // Only an archive has a state to put into words; without one both texts keep their defaults.
    // An empty archiveAway also results when storeUnavailable() returns nothing for the state.
    const auto state = storeState(*archive, model_.sourceStatus());
    facts.archiveStateWord = storeStateWord(*archive, state);
    facts.archiveAway = storeUnavailable(*archive, state).value_or(std::string());
  }
  // Collects the names of the backups that do not answer, so a warning can name them.
  for (const auto& backup : backups)
    if (answersNot(model_.sourceStatus(), backup.id)) facts.silentBackups.push_back(backup.name);
  return facts;
}

// Made without a parent; the constructor adds it to the page's layout, which gives it one.
// showState() decides when the card is visible, and hides the archive button alone once an archive
// is set and only sources are lacking.
QWidget* DashboardView::welcome() {
  welcome_ = new Card;
  welcome_->setObjectName(QStringLiteral("welcomeCard"));
  auto* title = styledLabel(QStringLiteral("Willkommen"), Theme::TextStyle::headline, Theme::Tint::primary, welcome_);
  welcome_->body()->addWidget(title);
  auto* text = styledLabel(QStringLiteral("In drei Schritten zum geprüften Archiv: Archiv festlegen (NAS oder externe "
                                          "Festplatte), Quellen hinzufügen (Apple Fotos, OneDrive, Festplatten), fehlende "
                                          "Fotos importieren. Ambrelon liest Quellen nur – Originale werden nie verändert."),
                           Theme::TextStyle::body, Theme::Tint::secondary, welcome_);
  text->setWordWrap(true);
  welcome_->body()->addWidget(text);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(10);
  setArchive_ = prominentButton(QStringLiteral("Archiv festlegen"), QStringLiteral("externaldrive.badge.plus"), welcome_);
  setArchive_->setObjectName(QStringLiteral("setArchiveButton"));
  connect(setArchive_, &QPushButton::clicked, this, [this] { select_(SidebarItem::archive); });
  buttons->addWidget(setArchive_);
  auto* addSources = plainButton(QStringLiteral("Quellen hinzufügen"), QStringLiteral("tray.2"), welcome_);
  addSources->setObjectName(QStringLiteral("addSourcesButton"));
  connect(addSources, &QPushButton::clicked, this, [this] { select_(SidebarItem::sources); });
  buttons->addWidget(addSources);
  buttons->addStretch(1);
  welcome_->body()->addLayout(buttons);
  return welcome_;
}

// Needs tileHost_ to exist and appends to tiles_, so each call settles the index under which
// showState() later finds the tile. An empty function makes a tile that does not react to clicks
// and keeps the normal cursor.
StatTile* DashboardView::tile(const QString& title, const QString& symbol, std::function<void()> tapped) {
  auto* tile = new StatTile(title, {}, symbol, Theme::Tint::accent, tileHost_);
  tile->setObjectName(QStringLiteral("tile.") + title);
  if (tapped) {
    tile->setCursor(Qt::PointingHandCursor);
    // The tile is the filter's parent, so nothing else has to delete it.
    tile->installEventFilter(new TapFilter(tile, std::move(tapped)));
  }
  tiles_.push_back(tile);
  return tile;
}

QWidget* DashboardView::tiles() {
  tileHost_ = new QWidget;
  tileHost_->setObjectName(QStringLiteral("tiles"));
  // The grid follows the page's width: columns come and go, the page never scrolls sideways.
  tileHost_->installEventFilter(this);
  tileGrid_ = new QGridLayout(tileHost_);
  tileGrid_->setContentsMargins(0, 0, 0, 0);
  tileGrid_->setHorizontalSpacing(tileSpacing);
  tileGrid_->setVerticalSpacing(tileSpacing);
  // Returns a function for later, so the item is captured by value: the parameter itself is gone
  // by the time of the click.
  const auto go = [this](SidebarItem item) { return [this, item] { select_(item); }; };
  // The order is fixed: showState() fills this tile as index 0 and the last one as index 7. A tile
  // inserted in between shifts the indexes there.
  tile(QStringLiteral("Fotos"), QStringLiteral("photo"));
  tile(QStringLiteral("Videos"), QStringLiteral("video"));
  tile(QStringLiteral("Speicherbedarf"), QStringLiteral("internaldrive"));
  tile(QStringLiteral("Duplikatgruppen"), QStringLiteral("square.on.square"));
  tile(QStringLiteral("Noch nicht archiviert"), QStringLiteral("tray.and.arrow.down"), go(SidebarItem::sources));
  tile(QStringLiteral("Archiv"), QStringLiteral("externaldrive.connected.to.line.below"), go(SidebarItem::archive));
  tile(QStringLiteral("Backup"), QStringLiteral("lock.shield"), go(SidebarItem::backup));
  tile(QStringLiteral("Letzte Sicherung"), QStringLiteral("clock"));
  // Only this call puts the tiles into the grid. It cannot return early the first time, since
  // tileColumns_ is 0 and the computed count is at least 1.
  arrangeTiles();
  return tileHost_;
}

void DashboardView::arrangeTiles() {
  // As many columns of at least the minimum width as the page has room for.
  const int width = tileHost_->width() > 0 ? tileHost_->width() : 4 * (tileMinimumWidth + tileSpacing);
  // The spacing is added once to the width because n columns have only n - 1 gaps. At 802 pixels
  // this gives 816 / 204 = 4 columns, at 801 pixels 815 / 204 = 3. The limits keep at least one
  // column and no more than there are tiles, which requires that tiles_ is not empty.
  const int columns = std::clamp((width + tileSpacing) / (tileMinimumWidth + tileSpacing), 1,
                                 static_cast<int>(tiles_.size()));
  // Resizes come in quick succession, and while the count stays the same the grid stretches its
  // columns without help.
  if (columns == tileColumns_) return;
  tileColumns_ = columns;
  // Takes the tiles out of the grid only; they stay children of the host and are placed again
  // below.
  for (auto* tile : tiles_) tileGrid_->removeWidget(tile);
  // A grid does not forget columns it once had. Going from 4 to 3, the emptied fourth would keep
  // its stretch and hold a share of the width free.
  for (int i = 0; i < tileGrid_->columnCount(); ++i) tileGrid_->setColumnStretch(i, 0);
  // Fills row by row: with 3 columns, tile 5 goes to row 5 / 3 = 1 and column 5 % 3 = 2.
  for (std::size_t i = 0; i < tiles_.size(); ++i)
    tileGrid_->addWidget(tiles_[i], static_cast<int>(i) / columns, static_cast<int>(i) % columns);
  for (int i = 0; i < columns; ++i) tileGrid_->setColumnStretch(i, 1);
}

// Only looks on: the resize is passed along, so the host still handles it itself.
bool DashboardView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == tileHost_ && event->type() == QEvent::Resize) arrangeTiles();
  return QWidget::eventFilter(watched, event);
}

// The card is built once with empty texts; showJob() fills them and shows the card only while a
// job exists.
QWidget* DashboardView::activity() {
  job_ = new Card;
  job_->setObjectName(QStringLiteral("jobCard"));
  auto* row = new QHBoxLayout;
  row->setSpacing(12);
  row->addWidget(new ActivitySpinner(16, job_), 0, Qt::AlignVCenter);
  jobTitle_ = styledLabel({}, Theme::TextStyle::callout, Theme::Tint::primary, job_);
  jobTitle_->setObjectName(QStringLiteral("jobTitle"));
  auto font = jobTitle_->font();
  font.setWeight(QFont::Medium);
  jobTitle_->setFont(font);
  row->addWidget(jobTitle_, 0, Qt::AlignVCenter);
  row->addStretch(1);
  jobCount_ = styledLabel({}, Theme::TextStyle::callout, Theme::Tint::secondary, job_);
  jobCount_->setObjectName(QStringLiteral("jobCount"));
  // Digits of one width, so the count does not jitter while it rises.
  jobCount_->setFont(Theme::systemFont(Theme::font(Theme::TextStyle::callout).pixelSize()));
  row->addWidget(jobCount_, 0, Qt::AlignVCenter);
  job_->body()->addLayout(row);
  return job_;
}

QWidget* DashboardView::sources() {
  sources_ = new Card;
  sources_->setObjectName(QStringLiteral("sourcesCard"));
  sources_->body()->setSpacing(12);
  auto* head = new QHBoxLayout;
  head->addWidget(styledLabel(QStringLiteral("Speicherorte"), Theme::TextStyle::headline, Theme::Tint::primary, sources_));
  head->addStretch(1);
  auto* manage = linkStyleButton(QStringLiteral("Quellen verwalten"), sources_);
  manage->setObjectName(QStringLiteral("manageSourcesButton"));
  connect(manage, &QPushButton::clicked, this, [this] { select_(SidebarItem::sources); });
  head->addWidget(manage);
  sources_->body()->addLayout(head);
  // The rows have a widget and layout of their own, so showSources() can clear them without losing
  // the heading and the link above.
  auto* rows = new QWidget(sources_);
  sourceRows_ = column(rows, 0, 12);
  sources_->body()->addWidget(rows);
  return sources_;
}

// Refreshes everything that follows from the model's state and the last load, without reading the
// database. It is cheap enough to be called for each signal, since the warnings below are only
// rebuilt when they differ.
void DashboardView::showState() {
  const auto& stats = model_.stats();
  const bool idle = !model_.job();
  const bool hasArchive = model_.archive().has_value();
  analyze_->setEnabled(idle && stats.contents > 0);
  // The hint explains the disabled button only where scanning is the next step: there are input
  // sources, nothing has contents yet and no job is running. Without input sources the welcome
  // card shows the way instead.
  analysisHint_->setVisible(stats.contents == 0 && !model_.inputSources().empty() && idle);
  // The welcome card stays until there is both an archive and at least one input source.
  welcome_->setVisible(!hasArchive || model_.inputSources().empty());
  setArchive_->setVisible(!hasArchive);

  const auto facts = this->facts();
  // The index is the position in tiles_, that is, the order of the calls in tiles().
  const auto set = [this](int index, const QString& value, Theme::Tint tint) {
    tiles_[static_cast<std::size_t>(index)]->setValue(value);
    tiles_[static_cast<std::size_t>(index)]->setTint(tint);
  };
  set(0, count(data_.media.photos), Theme::Tint::accent);
  set(1, count(data_.media.videos), Theme::Tint::accent);
  set(2, toQString(fileByteCount(stats.uniqueBytes)), Theme::Tint::accent);
  set(3, count(stats.duplicateGroups), Theme::Tint::accent);
  set(4, count(data_.notArchived), data_.notArchived <= 0 ? Theme::Tint::ok : Theme::Tint::warning);
  set(5, toQString(archiveStatus(facts)), themeTint(archiveTint(facts)));
  set(6, toQString(backupStatus(facts)), themeTint(backupTint(facts)));
  set(7, facts.lastBackup ? dateText(*facts.lastBackup) : QStringLiteral("noch nie"), themeTint(backupAgeTint(facts)));
  caption_->setText(toQString(figuresCaption(stats.unhashed)));
  showWarnings();
}

// Without a job the card is hidden and its old texts stay in it unseen, until the next job
// overwrites them before anything is painted.
void DashboardView::showJob() {
  const auto& job = model_.job();
  job_->setVisible(job.has_value());
  if (!job) return;
  jobTitle_->setText(QStringLiteral("Läuft: ") + toQString(StatusBarTexts::jobLine(*job)));
  jobCount_->setText(toQString(jobCountText(job->progress.processed, job->progress.total)));
}

void DashboardView::showWarnings() {
  auto items = warningItems(facts());
  warnings_->setVisible(!items.empty());
  // The state is shown again on many signals, but equal warnings keep their widgets. The flag lets
  // the first call through even when the list is empty and so equals the initial shownWarnings_.
  if (warningsShown_ && items == shownWarnings_) return;
  warningsShown_ = true;
  // items is moved from here on; the loop below has to read shownWarnings_.
  shownWarnings_ = std::move(items);
  clear(warnings_->body());
  warnings_->body()->addWidget(
      styledLabel(QStringLiteral("Fehler und Warnungen"), Theme::TextStyle::headline, Theme::Tint::primary, warnings_));
  for (const auto& item : shownWarnings_) {
    auto* line = new SymbolLabel(toQString(item.text), toQString(item.symbol), themeTint(item.tint),
                                 Theme::TextStyle::callout, warnings_);
    line->setObjectName(QStringLiteral("warning"));
    line->label()->setWordWrap(true);
    warnings_->body()->addWidget(line);
  }
  showNow(warnings_->body());
}

// Builds every row anew from the model's sources with the runs data_ holds. Before the first load
// arrives there are none, so the rows start without a run and showRuns() adds it later.
void DashboardView::showSources() {
  clear(sourceRows_);
  const auto& sources = model_.sources();
  if (sources.empty()) {
    auto* none = styledLabel(QStringLiteral("Noch nichts eingerichtet."), Theme::TextStyle::body, Theme::Tint::secondary);
    none->setObjectName(QStringLiteral("noSources"));
    sourceRows_->addWidget(none);
    showNow(sourceRows_);
    return;
  }
  for (const auto& source : sources) {
    const auto run = data_.lastRuns.find(source.id);
    sourceRows_->addWidget(new DashboardSourceRow(
        model_, source, run == data_.lastRuns.end() ? std::nullopt : std::optional<ScanRun>(run->second)));
    // Dividers stand between rows only: the last source, recognised by its id, gets none after it.
    if (source.id != sources.back().id) sourceRows_->addWidget(dividerLine());
  }
  showNow(sourceRows_);
}

// Finds the rows by their type below the card. Rows that clear() detached are not found, even
// while they still wait for deletion. A source whose run is no longer in data_ is set back to
// having none.
void DashboardView::showRuns() {
  for (auto* row : sources_->findChildren<DashboardSourceRow*>()) {
    const auto run = data_.lastRuns.find(row->source().id);
    row->setLastRun(run == data_.lastRuns.end() ? std::nullopt : std::optional<ScanRun>(run->second));
  }
}

}  // namespace orrin
