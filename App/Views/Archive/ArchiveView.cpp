/*
 * Shows the archive area one pane at a time, with the overview pane built here and the others in
 * their own classes. The overview creates its widgets once, fills them with empty values and then
 * follows the model's signals: a new revision reloads the database figures, changed sources swap
 * the setup card for the archive's blocks or back, and job or status changes switch the buttons.
 * Database figures, problem files and free space arrive as separate answers, each writing its own
 * widgets. The tiles are found by their German titles, so these serve as keys as well as labels.
 */
#include "Views/Archive/ArchiveView.hpp"

#include <QButtonGroup>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "AppModel.hpp"
#include "Formatting.hpp"
#include "QtConversions.hpp"
#include "Views/Shell/Components.hpp"
#include "Views/Archive/DeletionView.hpp"
#include "Views/Archive/DuplicatesView.hpp"
#include "Views/Archive/QualityView.hpp"
#include "Views/Shell/SourceComponents.hpp"
#include "Core/Counted.hpp"

namespace orrin {

namespace {

// Made without a parent; makePane gives it one.
QWidget* qualityPane(AppModel& model) {
  auto* pane = new QualityView(model);
  pane->setObjectName(QStringLiteral("qualityView"));
  return pane;
}

QWidget* duplicatesPane(AppModel& model) {
  auto* pane = new DuplicatesView(model);
  pane->setObjectName(QStringLiteral("duplicatesView"));
  return pane;
}

// A count of zero is good news whatever the tile: problemTint(0, danger) gives ok, problemTint(3,
// danger) gives danger.
Theme::Tint problemTint(std::int64_t count, Theme::Tint tint) { return count > 0 ? tint : Theme::Tint::ok; }

}  // namespace

// --- Texts and tints ----------------------------------------------------------------

std::string_view title(ArchiveTab tab) {
  // There is no default case, so a compiler can warn about a tab added without a title.
  switch (tab) {
    case ArchiveTab::overview: return "Übersicht";
    case ArchiveTab::quality: return "Qualität";
    case ArchiveTab::duplicates: return "Duplikate";
    case ArchiveTab::deletions: return "Löschfreigaben";
  }
  // Reached only with a value outside the enumeration.
  return {};
}

// The reverse of title(), by comparing with each title in turn, so the two cannot drift apart. The
// match is exact: "Qualität" finds the quality pane, "qualität" finds none. A new tab is found
// only once it is listed in archiveTabs.
std::optional<ArchiveTab> archiveTab(std::string_view text) {
  for (const auto tab : archiveTabs)
    if (title(tab) == text) return tab;
  return std::nullopt;
}

Theme::Tint freeSpaceTint(const std::optional<VolumeSpace>& space) {
  // The empty case is tested first, so the space is never read when there is none. With a total of
  // 4000, 399 free gives a warning and exactly 400 is still ok.
  return !space || space->free < space->total / 10 ? Theme::Tint::warning : Theme::Tint::ok;
}

// The time is passed in, so the result depends on the arguments alone.
Theme::Tint checkTint(const std::optional<CheckRecord>& check, Date now) {
  return !check || overdue(check->finishedAt, now) ? Theme::Tint::warning : Theme::Tint::ok;
}

std::string checkKindLabel(const std::string& kind) {
  if (kind == "verify") return "Integritätsprüfung";
  if (kind == "restore") return "Wiederherstellung";
  // Also the answer for a kind not named above.
  return "vollständiger Scan";
}

std::string lastCheckText(const std::optional<CheckRecord>& check) {
  // Without a check the text explains the two buttons instead, since there are no figures to
  // report.
  if (!check)
    return "Noch keine vollständige Prüfung. „Scannen“ erfasst das Archiv, „Integrität prüfen“ liest jede Datei "
           "erneut und vergleicht die Prüfsumme.";
  return "Letzte Prüfung: " + checkKindLabel(check->kind) + ", " + groupedCount(check->checked) + " " +
         std::string(forCount(check->checked, "Datei", "Dateien")) + ", " +
         counted(check->problems, "Auffälligkeit", "Auffälligkeiten") +
         ". Empfohlen: Integritätsprüfung mindestens alle 30 Tage.";
}

std::string volumeText(const VolumeSpace& space) {
  return "Datenträger: " + fileByteCount(space.free) + " frei von " + fileByteCount(space.total) + ".";
}

// --- ArchiveOverviewView ------------------------------------------------------------

ArchiveOverviewView::ArchiveOverviewView(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), overviewLoad_(model, this), problemsLoad_(model, this) {
  // The widget pointers have no initial values and the tiles are looked up with at(), so
  // everything must be built before the first show call near the end.
  setObjectName(QStringLiteral("archiveOverview"));
  auto* page = scrolledPage(this, QStringLiteral("archivePage"));
  auto* layout = column(page, 24, 16);

  auto* header = new PageHeader(QStringLiteral("Archiv"), QStringLiteral("Der zentrale Speicherort deines Fotoarchivs"),
                                QStringLiteral("externaldrive.connected.to.line.below"), page);
  verify_ = new QPushButton(QStringLiteral("Integrität prüfen"), header);
  verify_->setObjectName(QStringLiteral("verifyButton"));
  scan_ = new QPushButton(Theme::symbolIcon(QStringLiteral("arrow.clockwise"), Qt::white), QStringLiteral("Scannen"),
                          header);
  scan_->setObjectName(QStringLiteral("scanButton"));
  makeProminent(scan_);
  header->accessory()->addWidget(verify_);
  header->accessory()->addWidget(scan_);
  // The setting is read at the press, so a change made meanwhile counts.
  connect(verify_, &QPushButton::clicked, this, [this] {
    if (const auto archive = model_.archive()) model_.verify(*archive);
  });
  connect(scan_, &QPushButton::clicked, this, [this] {
    if (const auto archive = model_.archive()) model_.scan(*archive);
  });
  layout->addWidget(header);

  setup_ = setupCard();
  layout->addWidget(setup_);

  archiveBlocks_ = new QWidget(page);
  archiveBlocks_->setObjectName(QStringLiteral("archiveBlocks"));
  auto* blocks = column(archiveBlocks_, 0, 16);
  auto* rowCard = new Card(archiveBlocks_);
  rowCard->setObjectName(QStringLiteral("archiveRowCard"));
  rowHost_ = rowCard->body();
  blocks->addWidget(rowCard);
  blocks->addWidget(numbers());
  problemsHeading_ = styledLabel(QStringLiteral("Fehlerhafte oder fehlende Archivdateien"), Theme::TextStyle::headline,
                                 Theme::Tint::primary, archiveBlocks_);
  problemsHeading_->setObjectName(QStringLiteral("problemsHeading"));
  blocks->addWidget(problemsHeading_);
  problemTable_ = new LocationTable(model_, archiveBlocks_);
  problemTable_->setObjectName(QStringLiteral("problemTable"));
  // The height is set by showProblems from the number of rows, so the table shouldn't derive a
  // size from its contents.
  problemTable_->setSizeAdjustPolicy(QAbstractScrollArea::AdjustIgnored);
  blocks->addWidget(problemTable_);
  layout->addWidget(archiveBlocks_);
  layout->addStretch(1);
  // One confirmation serves every row that showBranch builds. It belongs to the view, not to a
  // row, and so survives the exchange of rows; it must exist before showBranch connects to it.
  removing_ = new RemoveSourceConfirmation(model_, this);

  connect(&model_, &AppModel::revisionChanged, this, &ArchiveOverviewView::load);
  connect(&model_, &AppModel::sourcesChanged, this, &ArchiveOverviewView::showBranch);
  connect(&model_, &AppModel::jobChanged, this, &ArchiveOverviewView::followJob);
  connect(&model_, &AppModel::sourceStatusChanged, this, &ArchiveOverviewView::followJob);
  // A second slot on the same signal: followJob updates the buttons on each status change, while
  // followState acts only if the archive's own state differs.
  connect(&model_, &AppModel::sourceStatusChanged, this, &ArchiveOverviewView::followState);
  // Gives every tile and text a defined content before an answer arrives. Without an archive
  // load() returns at once, and these values stay.
  showOverview({});
  showSpace();
  showProblems({});
  showBranch();
  // Last, so that an answer finds all widgets in place.
  load();
}

// Returns a card without a parent; the constructor's layout takes it over. Neither button
// refreshes the view itself: that happens when the model reports changed sources and showBranch
// runs.
QWidget* ArchiveOverviewView::setupCard() {
  auto* card = new Card;
  card->setObjectName(QStringLiteral("archiveSetup"));
  card->body()->setSpacing(12);
  card->body()->addWidget(new SectionHeader(
      QStringLiteral("Archiv festlegen"),
      QStringLiteral("Das Archiv ist der eine Ort, an dem dein Fotoarchiv dauerhaft liegt – eine NAS-Freigabe "
                     "(z. B. UGREEN DXP2800 per SMB, vorher im Dateimanager verbinden) oder eine externe Festplatte. "
                     "Fehlende Fotos aus den Quellen werden hierher direkt in Jahres- und Monatsordner (JJJJ/MM) "
                     "kopiert; jede Quelle wird gegen dieses Archiv abgeglichen."),
      card));
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  auto* nas = new QPushButton(Theme::symbolIcon(QStringLiteral("server.rack"), Qt::white),
                              QStringLiteral("NAS als Archiv"), card);
  nas->setObjectName(QStringLiteral("nasArchiveButton"));
  makeProminent(nas);
  auto* drive = new QPushButton(Theme::symbolIcon(QStringLiteral("externaldrive")),
                                QStringLiteral("Externe Festplatte als Archiv"), card);
  drive->setObjectName(QStringLiteral("driveArchiveButton"));
  connect(nas, &QPushButton::clicked, this, [this] {
    model_.addSource(SourceKind::nas,
                     QStringLiteral("NAS-Freigabe als Archiv wählen. Importe landen dort direkt unter JJJJ/MM."));
  });
  // A drive is added with the same source kind as a NAS share; only the prompt differs.
  connect(drive, &QPushButton::clicked, this, [this] {
    model_.addSource(SourceKind::nas, QStringLiteral("Ordner auf der externen Festplatte als Archiv wählen. Importe "
                                                     "landen dort direkt unter JJJJ/MM."));
  });
  row->addWidget(nas, 0, Qt::AlignVCenter);
  row->addWidget(drive, 0, Qt::AlignVCenter);
  row->addStretch(1);
  card->body()->addLayout(row);
  return card;
}

// Builds the tiles and the two lines of text below them, all without values. showOverview fills
// seven tiles and the check text, showSpace the free space tile and the volume text.
QWidget* ArchiveOverviewView::numbers() {
  auto* block = new QWidget;
  block->setObjectName(QStringLiteral("archiveNumbers"));
  auto* layout = column(block, 0, 8);
  auto* grid = new TileGrid(170, 12, block);
  grid->setObjectName(QStringLiteral("archiveTiles"));
  // Each title is also the key in tiles_. showOverview and showSpace repeat it literally, and at()
  // throws on a title it doesn't find, so a renamed tile must be renamed there too.
  const std::pair<const char*, const char*> tiles[] = {
      {"Freier Speicher", "internaldrive"},      {"Belegt (Archivdateien)", "chart.pie"},
      {"Archivierte Dateien", "photo.stack"},    {"Ohne Prüfsumme", "number"},
      {"Beschädigt", "exclamationmark.triangle"}, {"Verändert", "xmark.seal"},
      {"Nicht mehr gefunden", "questionmark.folder"}, {"Letzte Prüfung", "clock"},
  };
  for (const auto& [name, symbol] : tiles) {
    // The titles contain umlauts, so they must be read as UTF-8, here and at each lookup, to give
    // equal keys.
    const auto title = QString::fromUtf8(name);
    auto* tile = new StatTile(title, {}, QString::fromUtf8(symbol), Theme::Tint::accent, grid);
    tile->setObjectName(QStringLiteral("tile.") + title);
    tiles_[title] = tile;
    grid->add(tile);
  }
  layout->addWidget(grid);
  lastCheck_ = styledLabel({}, Theme::TextStyle::caption, Theme::Tint::secondary, block);
  lastCheck_->setObjectName(QStringLiteral("lastCheckText"));
  lastCheck_->setWordWrap(true);
  layout->addWidget(lastCheck_);
  volume_ = styledLabel({}, Theme::TextStyle::caption, Theme::Tint::secondary, block);
  volume_->setObjectName(QStringLiteral("volumeText"));
  layout->addWidget(volume_);
  return block;
}

// Chooses between the setup card and the archive's blocks, and rebuilds the source row only when
// the archive differs from the one shown. Runs once at construction and then on each change of the
// sources.
void ArchiveOverviewView::showBranch() {
  const auto archive = model_.archive();
  setup_->setVisible(!archive);
  archiveBlocks_->setVisible(archive.has_value());
  verify_->setVisible(archive.has_value());
  scan_->setVisible(archive.has_value());
  if (archive != shownSource_) {
    // takeAt hands over the layout item but not its widget, so the two are released separately.
    while (auto* item = rowHost_->takeAt(0)) {
      if (auto* widget = item->widget()) {
        // Deletion waits for the event loop, which also lets a row finish a signal it is just
        // sending. Hiding it keeps the old row from showing beside the new one until then.
        widget->hide();
        widget->deleteLater();
      }
      delete item;
    }
    // Only another archive makes the known free space worthless. If source 7 changes but keeps its
    // id, the row is rebuilt and the figure stays; going from 7 to 9 clears it.
    if (!archive || !shownSource_ || archive->id != shownSource_->id) {
      space_.reset();
      spaceKnown_ = false;
      spaceState_.reset();
      showSpace();
    }
    if (archive) {
      auto* row = new SourceRow(model_, *archive);
      // The row only asks for the removal; the confirmation takes it from there.
      connect(row, &SourceRow::removeRequested, removing_, &RemoveSourceConfirmation::ask);
      rowHost_->addWidget(row);
    }
    shownSource_ = archive;
  }
  // Needed even when the row stays, because the buttons also depend on the running job and on
  // whether the archive is online.
  followJob();
}

void ArchiveOverviewView::followJob() {
  const auto archive = model_.archive();
  // Both buttons start a job on the archive, so they share one condition: no job running, an
  // archive set, and that archive online.
  const bool ready = !model_.job() && archive && model_.isOnline(*archive);
  verify_->setEnabled(ready);
  scan_->setEnabled(ready);
}

void ArchiveOverviewView::followState() {
  const auto archive = model_.archive();
  // Nothing to do without an archive, before the first question about its space, or while its
  // state is the same as at the last question. The order matters: spaceState_ is read only after
  // it is known to hold a value.
  if (!archive || !spaceState_ || storeState(*archive, model_.sourceStatus()) == *spaceState_) return;
  // What was free before an unmount or a remount no longer holds.
  space_.reset();
  spaceKnown_ = false;
  askSpace();
  showSpace();
}

void ArchiveOverviewView::askSpace() {
  const auto archive = model_.archive();
  if (!archive) return;
  spaceState_ = storeState(*archive, model_.sourceStatus());
  // A volume slow to answer is asked once: a second question while the first
  // still waits would be turned away by the probe guard and read as "not
  // reachable". The waiting answer counts for every load of the same archive.
  if (spaceAsked_ == archive->id) return;
  // The answer comes later, when the archive may be another one, so the id is kept to compare
  // with.
  const auto id = archive->id;
  spaceAsked_ = id;
  model_.space(*archive, this, [this, id](std::optional<VolumeSpace> space) {
    spaceAsked_.reset();
    const auto current = model_.archive();
    // An answer for an archive that has since been removed or replaced is dropped: one asked for
    // source 7 must not appear as the space of source 9.
    if (!current || current->id != id) return;
    space_ = space;
    // Set even when the answer is empty. This separates "asked, but not reachable" from "not
    // answered yet", which showSpace words differently.
    spaceKnown_ = true;
    showSpace();
    // The state changed while the answer was awaited: it may tell of the former one.
    if (storeState(*current, model_.sourceStatus()) != spaceState_) followState();
  });
}

// Starts three independent questions: the figures, the free space and the problem files. None
// waits for another, so a slow volume doesn't hold back what the database knows. Without a
// database or an archive nothing is asked and the shown values stay.
void ArchiveOverviewView::load() {
  const auto archive = model_.archive();
  if (!model_.db() || !archive) return;
  const auto id = archive->id;
  // The query takes only the id by value and the database it is handed; widgets are touched in the
  // second function alone.
  overviewLoad_.run([id](OrrinDatabase& db) { return db.archiveOverview(id); },
                    [this](const ArchiveOverview& overview) { showOverview(overview); }, ArchiveOverview{});
  askSpace();
  problemsLoad_.run([id](OrrinDatabase& db) { return db.archiveProblems(id, 1000); },
                    [this](const std::vector<FileLocation>& problems) { showProblems(problems); },
                    std::vector<FileLocation>{});
}

// Fills all tiles but the free space, which comes from the volume and not from the database. Files
// without a checksum only warn, while damaged, changed and missing ones count as danger; each of
// the four turns ok at zero.
void ArchiveOverviewView::showOverview(const ArchiveOverview& o) {
  const auto set = [this](const char* title, const QString& value, Theme::Tint tint) {
    auto* tile = tiles_.at(QString::fromUtf8(title));
    tile->setValue(value);
    tile->setTint(tint);
  };
  const auto count = [](std::int64_t value) { return toQString(groupedCount(value)); };
  set("Belegt (Archivdateien)", toQString(fileByteCount(o.bytes)), Theme::Tint::accent);
  set("Archivierte Dateien", count(o.files), Theme::Tint::accent);
  set("Ohne Prüfsumme", count(o.unhashed), problemTint(o.unhashed, Theme::Tint::warning));
  set("Beschädigt", count(o.damaged), problemTint(o.damaged, Theme::Tint::danger));
  set("Verändert", count(o.mismatches), problemTint(o.mismatches, Theme::Tint::danger));
  set("Nicht mehr gefunden", count(o.missing), problemTint(o.missing, Theme::Tint::danger));
  set("Letzte Prüfung",
      o.lastCheck ? QLocale().toString(toDateTime(o.lastCheck->finishedAt), QLocale::ShortFormat)
                  : QStringLiteral("noch nie"),
      checkTint(o.lastCheck, static_cast<Date>(QDateTime::currentSecsSinceEpoch())));
  lastCheck_->setText(toQString(lastCheckText(o.lastCheck)));
}

// Three cases in order of weight: a store that isn't online shows its state, an online one without
// an answer shows that it is being determined, and an answered one shows its figure or that it
// can't be reached.
void ArchiveOverviewView::showSpace() {
  auto* tile = tiles_.at(QStringLiteral("Freier Speicher"));
  const auto archive = model_.archive();
  // No archive counts as online, so the branch below can read `archive` without a check. The tile
  // is hidden in that case anyway.
  const auto state = archive ? storeState(*archive, model_.sourceStatus()) : StoreState::online;
  // Before the volume has answered nothing is known about it, least of all
  // that it cannot be reached.
  if (state != StoreState::online) {
    // Also empties the volume line at the end, which would otherwise still show the old figure
    // under an unavailable store.
    space_.reset();
    tile->setValue(toQString(storeStateWord(*archive, state)));
    tile->setTint(Theme::Tint::warning);
  } else if (!spaceKnown_) {
    tile->setValue(QStringLiteral("wird ermittelt"));
    tile->setTint(Theme::Tint::secondary);
  } else {
    tile->setValue(space_ ? toQString(fileByteCount(space_->free)) : QStringLiteral("nicht erreichbar"));
    tile->setTint(freeSpaceTint(space_));
  }
  volume_->setVisible(space_.has_value());
  volume_->setText(space_ ? toQString(volumeText(*space_)) : QString());
}

void ArchiveOverviewView::showProblems(const std::vector<FileLocation>& problems) {
  problemTable_->setLocations(problems);
  // As high as its rows, up to twelve; more scroll inside the table.
  const int rows = std::clamp(static_cast<int>(problems.size()), 1, 12);
  // Header, rows and the frame at top and bottom. With a header of 24 pixels, rows of 30 and a
  // frame of 1, three problems make 24 + 90 + 2 = 116.
  problemTable_->setFixedHeight(problemTable_->horizontalHeader()->sizeHint().height() +
                                rows * problemTable_->verticalHeader()->defaultSectionSize() +
                                2 * problemTable_->frameWidth());
  problemsHeading_->setVisible(!problems.empty());
  problemTable_->setVisible(!problems.empty());
}

// --- ArchiveView ------------------------------------------------------------------------

ArchiveView::ArchiveView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("archiveView"));
  column_ = column(this, 0, 0);
  std::vector<std::pair<QString, int>> tabs;
  // The enumeration values serve as button ids, and the click handler below casts them back.
  for (const auto tab : archiveTabs) tabs.emplace_back(toQString(title(tab)), static_cast<int>(tab));
  picker_ = areaPicker(this, column_, tabs, static_cast<int>(tab_));
  connect(picker_, &QButtonGroup::idClicked, this, [this](int id) { setTab(static_cast<ArchiveTab>(id)); });
  content_ = makePane(tab_);
  column_->addWidget(content_, 1);
}

// Called by the picker and open to other callers. Choosing the current tab again changes nothing,
// so its pane keeps what it shows.
void ArchiveView::setTab(ArchiveTab tab) {
  if (tab == tab_ && content_) return;
  tab_ = tab;
  // For calls that don't come from the picker. Checking a button in code doesn't emit idClicked,
  // so this doesn't lead back here.
  if (auto* segment = picker_->button(static_cast<int>(tab))) segment->setChecked(true);
  // Each pane starts afresh: what the one left showed goes with it.
  if (content_) {
    // The old pane lives on until the event loop deletes it; hidden, it takes no room in the
    // layout beside the new one.
    content_->hide();
    content_->deleteLater();
  }
  content_ = makePane(tab);
  column_->addWidget(content_, 1);
}

// Builds the pane without adding it to the layout, which the caller does. `tab` must be one of the
// four values, as the pane is used right after the switch.
QWidget* ArchiveView::makePane(ArchiveTab tab) {
  QWidget* pane = nullptr;
  switch (tab) {
    case ArchiveTab::overview: pane = new ArchiveOverviewView(model_); break;
    case ArchiveTab::quality: pane = qualityPane(model_); break;
    case ArchiveTab::duplicates: pane = duplicatesPane(model_); break;
    case ArchiveTab::deletions: pane = new DeletionView(model_); break;
  }
  // Makes this view the owner of every pane, whichever case built it.
  pane->setParent(this);
  return pane;
}

}  // namespace orrin
