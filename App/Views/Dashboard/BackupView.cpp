/*
 * Builds the backup page: one card per backup with its hints and buttons, then figures and a list
 * of archive files without a checked copy. Database figures reach the widgets in one step: load()
 * queries them into data_, and showData() passes them to the cards, the tiles and the buttons.
 * Source changes rebuild the cards, while job and reachability changes only run followModel(),
 * which needs no query. Widgets are found again by object name, so the names given at creation
 * must match those used for the lookup. Restoring goes through a confirmation dialog that holds
 * the chosen backup until it is answered.
 */
#include "Views/Dashboard/BackupView.hpp"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "AppModel.hpp"
#include "Formatting.hpp"
#include "QtConversions.hpp"
#include "Views/Shell/ActionButtons.hpp"
#include "Views/Dashboard/BackupStatus.hpp"
#include "Views/Shell/Components.hpp"
#include "Views/Shell/SourceComponents.hpp"
#include "Views/Shell/SourcePresentation.hpp"
#include "Views/Shell/TransferProgressView.hpp"

namespace orrin {

namespace {

QString dateText(Date date) { return abbreviatedDateTime(date); }

SymbolLabel* hintLabel(const StatusItem& item, Theme::TextStyle style, QWidget* parent) {
  auto* label = new SymbolLabel(toQString(item.text), toQString(item.symbol), themeTint(item.tint), style, parent);
  label->label()->setWordWrap(true);
  return label;
}

/// Puts `hint` into the card's label `name`; the label is made anew only
/// when what it says changes.
void showHint(Card* card, const QString& name, const StatusItem& hint, Theme::TextStyle style) {
  // Text, symbol, tint and style joined into one string form the key for "unchanged". The style
  // belongs in it, because the same words can move from caption to callout. A label fresh from
  // card() has no such property and reads as empty, so its first call always replaces it.
  const auto said = toQString(hint.text + '\n' + hint.symbol + '\n') + QString::number(static_cast<int>(hint.tint)) +
                    '\n' + QString::number(static_cast<int>(style));
  auto* shown = card->findChild<SymbolLabel*>(name);
  if (shown->property("said").toString() == said) return;
  auto* fresh = hintLabel(hint, style, card);
  fresh->setObjectName(name);
  fresh->setProperty("said", said);
  // replaceWidget() hands back the layout item of the old label, which the caller owns; the old
  // widget itself is not deleted by it. Hence the two deletes.
  delete card->body()->replaceWidget(shown, fresh);
  delete shown;
  fresh->show();
}

// Looks an id up without inserting it. A missing id gives a value-initialised result, so a plain
// number reads as 0 and the button that depends on it stays disabled.
template <class Map>
auto entry(const Map& map, std::int64_t id) -> typename Map::mapped_type {
  const auto found = map.find(id);
  return found == map.end() ? typename Map::mapped_type{} : found->second;
}

/// Shows what was just added to a visible page in this very frame, not
/// only after the next turn of the event loop, so a reload never shows an
/// empty page for a moment.
void showNow(QLayout* layout) {
  // Only direct child widgets of the layout are shown. Nested layouts have no widget and are
  // skipped, and something hidden deeper down, such as a card's reason label, stays hidden.
  for (int i = 0; i < layout->count(); ++i)
    if (auto* widget = layout->itemAt(i)->widget()) widget->show();
}

// The name depends on the source id alone, so a card is still found after the backup has been
// renamed.
QString cardName(std::int64_t id) { return QStringLiteral("backupCard.") + QString::number(id); }

}  // namespace

// --- RestoreConfirmation ---------------------------------------------------------------

RestoreConfirmation::RestoreConfirmation(AppModel& model, QWidget* parent) : QMessageBox(parent), model_(model) {
  setObjectName(QStringLiteral("restoreConfirmation"));
  setIconPixmap(Theme::symbolPixmap(QStringLiteral("arrow.uturn.backward"), 40, Theme::accent(), devicePixelRatioF()));
  // Qt names the message box's main text label this way internally; the check leaves the default
  // font if no such label is found.
  if (auto* question = findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
    question->setFont(Theme::font(Theme::TextStyle::headline));
  setInformativeText(QStringLiteral(
      "Inhalte, die im Archiv fehlen oder verändert sind, werden geprüft aus der Sicherung ins Archiv kopiert – mit "
      "gleicher Ordnerstruktur. Vorhandene Dateien werden nie überschrieben; bei gleichem Namen erhält die "
      "wiederhergestellte Datei „Name (2)“."));
  restore_ = addButton(QStringLiteral("Wiederherstellen"), QMessageBox::AcceptRole);
  restore_->setObjectName(QStringLiteral("confirmRestoreButton"));
  auto* cancel = addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole);
  cancel->setObjectName(QStringLiteral("cancelRestoreButton"));
  // With this, the Escape key counts as "Abbrechen", so answered() sees a button other than
  // restore_.
  setEscapeButton(cancel);
  setBackup(std::nullopt);
  connect(this, &QMessageBox::finished, this, &RestoreConfirmation::answered);
}

// Opens the dialog without blocking. The answer comes later through finished(), so the backup has
// to be kept in backup_ until then.
void RestoreConfirmation::ask(const Source& backup) {
  setBackup(backup);
  open();
}

// Sets the backup and the title together, so the question names the backup that would be restored.
// With none, the name between the quotation marks is empty.
void RestoreConfirmation::setBackup(std::optional<Source> backup) {
  backup_ = std::move(backup);
  const auto title = QStringLiteral("Aus „") + (backup_ ? toQString(backup_->name) : QString()) +
                     QStringLiteral("“ wiederherstellen?");
  setWindowTitle(title);
  setText(title);
}

// Runs for every way the dialog can finish. The backup is copied out first because setBackup()
// clears backup_; the dialog is thus already reset when the model starts the restore, and a
// cancelled question leaves nothing behind.
void RestoreConfirmation::answered() {
  const auto backup = backup_;
  const bool confirmed = clickedButton() == restore_;
  setBackup(std::nullopt);
  if (confirmed && backup) model_.restoreFromBackup(*backup);
}

// --- BackupView ----------------------------------------------------------------------------

BackupView::BackupView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model), load_(model, this) {
  setObjectName(QStringLiteral("backupView"));
  auto* page = scrolledPage(this, QStringLiteral("backupPage"));
  auto* layout = column(page, 24, 16);

  auto* header = new PageHeader(QStringLiteral("Backup"), QStringLiteral("Eine zweite Kopie des Archivs auf einem anderen Gerät"),
                                QStringLiteral("lock.shield"), page);
  auto* add = plainButton(QStringLiteral("Sicherung hinzufügen"), QStringLiteral("plus"), header);
  add->setObjectName(QStringLiteral("addBackupButton"));
  connect(add, &QPushButton::clicked, this, [this] { model_.addSource(SourceKind::backup); });
  header->accessory()->addWidget(add);
  layout->addWidget(header);

  auto* explanation = new Card(page);
  explanation->setObjectName(QStringLiteral("backupExplanation"));
  explanation->body()->addWidget(new SectionHeader(
      QStringLiteral("So funktioniert das Backup"),
      QStringLiteral("Ein RAID im NAS ist kein Backup. Die zweite Sicherung liegt auf einem anderen Gerät, z. B. einer "
                     "USB-Festplatte. Ambrelon kopiert fehlende Archivdateien geprüft dorthin, erkennt fehlende und "
                     "veränderte Dateien und stellt Verlorenes ins Archiv wieder her. Nichts wird überschrieben. Gelöscht "
                     "wird im Backup nur bei der Versionsbereinigung (Duplikate › Versionen) – und erst, nachdem die "
                     "behaltene Version in Archiv und Backup geprüft wurde."),
      explanation));
  layout->addWidget(explanation);

  // transfer_, content_ and contentLayout_ have to exist before the first showTransfer() and
  // rebuild() at the end of this constructor, which use them unchecked.
  transfer_ = new TransferProgressCard(model_, page);
  layout->addWidget(transfer_);
  content_ = new QWidget(page);
  contentLayout_ = column(content_, 0, 16);
  layout->addWidget(content_);
  layout->addStretch(1);

  removing_ = new RemoveSourceConfirmation(model_, this);
  confirmRestore_ = new RestoreConfirmation(model_, this);

  // New revisions reread the figures, changed sources remake the cards, and status or job changes
  // only adjust titles, reasons and buttons on the cards that are there.
  connect(&model_, &AppModel::revisionChanged, this, &BackupView::load);
  connect(&model_, &AppModel::sourcesChanged, this, &BackupView::rebuild);
  connect(&model_, &AppModel::sourceStatusChanged, this, &BackupView::followModel);
  connect(&model_, &AppModel::jobChanged, this, [this] {
    showTransfer();
    followModel();
  });
  // The cards are built from a still empty data_ first, so the page has its shape at once; load()
  // then fills in the figures.
  showTransfer();
  rebuild();
  load();
}

// Reads all figures anew. The query function works on copies of the sources taken here and returns
// plain data; only the second function touches members and widgets.
void BackupView::load() {
  const auto archive = model_.archive();
  const auto backups = model_.backups();
  auto stores = backups;
  if (archive) stores.push_back(*archive);
  load_.run(
      [archive, backups, stores](OrrinDatabase& db) {
        // One query after the other; a failure leaves its figure empty.
        BackupData data;
        // Each query has its own try block, so one failure does not cost the others. If only the
        // report fails, for example, the tiles show their defaults while the cards still get their
        // counts.
        try {
          data.report = db.backupReport();
        } catch (...) {
        }
        for (const auto& store : stores)
          try {
            // The mere existence of an inventory run matters here: fillCard() passes it on with
            // the recorded device id. A failed query counts as not scanned.
            if (db.lastInventoryRun(store.id)) data.scannedStores.insert(store.id);
          } catch (...) {
          }
        for (const auto& backup : backups) {
          if (archive) {
            try {
              // The order of the ids gives the direction: here contents of the archive that the
              // backup lacks, below the reverse. A failure leaves no entry at all, which
              // followModel() tells apart from a count of 0.
              data.toBackup[backup.id] = db.countContentsMissing(backup.id, archive->id);
            } catch (...) {
            }
            try {
              // Only the count is kept, since the restore button names no size.
              data.toRestore[backup.id] = db.countContentsMissing(archive->id, backup.id).count;
            } catch (...) {
            }
          }
          try {
            // Copying and restoring count as checks too, not just scanning and verifying, which is
            // why the hint reads "geprüft bzw. gesichert".
            if (const auto check = db.lastCheck(backup.id, {"scan", "verify", "sync", "restore"}))
              data.lastCheck[backup.id] = *check;
          } catch (...) {
          }
        }
        return data;
      },
      [this](const BackupData& data) {
        // The data is replaced as a whole. A figure whose query failed this time becomes unknown
        // again instead of keeping its old value.
        data_ = data;
        showData();
      });
  // The list is read page by page on its own, as far as it is shown.
  if (missing_) missing_->locationModel()->reload();
}

// The figures and the list load separately, so both must be done. Without backups there is no
// list, and the figures alone decide.
bool BackupView::settled() const {
  return load_.settled() && (!missing_ || missing_->locationModel()->settled());
}

// A job that reports no transfer leaves the card hidden, as does having no job.
void BackupView::showTransfer() {
  const auto& job = model_.job();
  transfer_->setVisible(job && job->progress.transfer.has_value());
}

// Remakes the warning and the cards but keeps the figures widget, and with it the list's scroll
// position, as long as there are backups.
void BackupView::rebuild() {
  // figures_ is always the last item, because everything else is inserted in front of it. Taking
  // from index 0 until one item is left therefore spares it.
  while (contentLayout_->count() > (figures_ ? 1 : 0)) {
    auto* item = contentLayout_->takeAt(0);
    if (auto* widget = item->widget()) {
      widget->hide();
      // Detached at once, since deleteLater() deletes only later: until then findChild() would
      // still find the old card under the same name as its replacement. Deleting late also spares
      // a card whose own button set off this rebuild.
      widget->setParent(nullptr);
      widget->deleteLater();
    }
    delete item;
  }
  int at = 0;
  if (!model_.archive()) {
    auto* warning = new SymbolLabel(QStringLiteral("Zuerst ein Archiv festlegen (Bereich „Archiv“)."),
                                    QStringLiteral("exclamationmark.triangle"), Theme::Tint::warning,
                                    Theme::TextStyle::callout, content_);
    warning->setObjectName(QStringLiteral("noArchiveWarning"));
    contentLayout_->insertWidget(at++, warning);
  }
  const auto backups = model_.backups();
  if (backups.empty()) {
    // The heading, table and hint are children of figures_ and go with it, so their pointers must
    // be cleared too; load(), settled() and showMissing() test missing_ before using it.
    delete figures_;
    figures_ = nullptr;
    missingHeading_ = missing_ = nullptr;
    allBackedUp_ = nullptr;
    auto* hint = new EmptyHint(QStringLiteral("Noch keine zweite Sicherung eingerichtet"), QStringLiteral("lock.slash"),
                               content_);
    hint->setObjectName(QStringLiteral("noBackupHint"));
    contentLayout_->addWidget(hint);
    showNow(contentLayout_);
    return;
  }
  for (const auto& backup : backups) contentLayout_->insertWidget(at++, card(backup));
  // Needed on the first backup and again after the last one was removed. It is appended, so it
  // lands behind the cards just inserted.
  if (!figures_) {
    figures_ = new QWidget(content_);
    figures_->setObjectName(QStringLiteral("backupFigures"));
    figuresLayout_ = column(figures_, 0, 16);
    contentLayout_->addWidget(figures_);
  }
  showData();
  showNow(contentLayout_);
}

// A backup the model already lists but which has no card yet is passed over; rebuild() makes its
// card and calls this again.
void BackupView::showData() {
  for (const auto& backup : model_.backups())
    if (auto* card = content_->findChild<Card*>(cardName(backup.id))) fillCard(card, backup);
  fillFigures();
  followModel();
}

// Builds a card with empty placeholders and then fills it. The button handlers hold their own copy
// of the backup, so a changed source needs a new card, which rebuild() makes. The copy button gets
// its title from followModel().
Card* BackupView::card(const Source& backup) {
  auto* card = new Card(content_);
  card->setObjectName(cardName(backup.id));
  card->body()->setSpacing(10);
  auto* row = new SourceRow(model_, backup, card);
  connect(row, &SourceRow::removeRequested, this, [this](const Source& source) { removing_->ask(source); });
  card->body()->addWidget(row);

  auto* device = hintLabel(StatusItem{}, Theme::TextStyle::caption, card);
  device->setObjectName(QStringLiteral("separationHint"));
  card->body()->addWidget(device);

  auto* age = hintLabel(StatusItem{}, Theme::TextStyle::caption, card);
  age->setObjectName(QStringLiteral("checkHint"));
  card->body()->addWidget(age);

  // The checks at the leading end, copy and restore at the trailing end;
  // below the checks where one line cannot hold all four.
  auto* checks = new QWidget(card);
  auto* checkLine = new QHBoxLayout(checks);
  checkLine->setContentsMargins(0, 0, 0, 0);
  checkLine->setSpacing(8);
  auto* scan = new QPushButton(QStringLiteral("Scannen"), checks);
  scan->setObjectName(QStringLiteral("scanButton"));
  connect(scan, &QPushButton::clicked, this, [this, backup] { model_.scan(backup); });
  checkLine->addWidget(scan);
  auto* verify = new QPushButton(QStringLiteral("Integrität prüfen"), checks);
  verify->setObjectName(QStringLiteral("verifyButton"));
  connect(verify, &QPushButton::clicked, this, [this, backup] { model_.verify(backup); });
  checkLine->addWidget(verify);
  auto* transfers = new QWidget(card);
  auto* transferLine = new QHBoxLayout(transfers);
  transferLine->setContentsMargins(0, 0, 0, 0);
  transferLine->setSpacing(8);
  transferLine->addStretch(1);
  auto* copy = prominentButton(QString(), QStringLiteral("arrow.right.doc.on.clipboard"), transfers);
  copy->setObjectName(QStringLiteral("copyButton"));
  connect(copy, &QPushButton::clicked, this, [this, backup] { model_.syncBackup(backup); });
  transferLine->addWidget(copy);
  auto* restore = plainButton(QString(), QStringLiteral("arrow.uturn.backward"), transfers);
  restore->setObjectName(QStringLiteral("restoreButton"));
  connect(restore, &QPushButton::clicked, this, [this, backup] { confirmRestore_->ask(backup); });
  transferLine->addWidget(restore);
  card->body()->addWidget(new WrapRow(checks, transfers, 8, card));
  // Why a button is unavailable stands beside it, before anything is asked.
  auto* unavailable = hintLabel({{}, "exclamationmark.triangle", StatusTint::warning}, Theme::TextStyle::callout, card);
  unavailable->setObjectName(QStringLiteral("unavailableReason"));
  unavailable->hide();
  card->body()->addWidget(unavailable);
  // Must come last: fillCard() looks up the hints and the restore button by name and uses them
  // without a null check.
  fillCard(card, backup);
  return card;
}

// Fills what depends on the loaded data: device hint, age of the last check and restore title.
// What depends on jobs or reachability is left to followModel().
void BackupView::fillCard(Card* card, const Source& backup) {
  const auto device = [this](const Source& store) {
    return DeletionPolicy::recordedDevice(store.deviceID, data_.scannedStores.contains(store.id));
  };
  const auto archive = model_.archive();
  // Without an archive there is nothing to compare with, so the hint falls through to "Gerät noch
  // unbekannt".
  const auto separation = separationHint(archive ? std::optional(device(*archive)) : std::nullopt, device(backup));
  // Two copies on one device are the one case to be loud about.
  showHint(card, QStringLiteral("separationHint"), separation,
           separation.tint == StatusTint::danger ? Theme::TextStyle::callout : Theme::TextStyle::caption);
  const auto check = data_.lastCheck.find(backup.id);
  const auto finished = check == data_.lastCheck.end() ? std::nullopt : std::optional<Date>(check->second.finishedAt);
  showHint(card, QStringLiteral("checkHint"),
           checkHint(finished, currentDate(), finished ? toStdString(dateText(*finished)) : std::string()),
           Theme::TextStyle::caption);
  card->findChild<QPushButton*>(QStringLiteral("restoreButton"))
      ->setText(toQString(restoreTitle(entry(data_.toRestore, backup.id))));
}

// Sets copy title, reason and button states from the model's present state and the figures last
// loaded. With 12 contents to copy, 0 to restore, no job and both stores reachable, copying is
// enabled and restoring is not.
void BackupView::followModel() {
  const bool jobRuns = model_.job().has_value();
  const auto archive = model_.archive();
  const auto& statuses = model_.sourceStatus();
  const auto archiveAway = archive ? storesUnavailable({*archive}, statuses) : std::nullopt;
  for (const auto& backup : model_.backups()) {
    auto* card = content_->findChild<Card*>(cardName(backup.id));
    if (!card) continue;
    const auto backupAway = storesUnavailable({backup}, statuses);
    // The figures of a backup added since the last load are not known yet.
    const auto known = data_.toBackup.find(backup.id);
    // Unknown and 0 must stay apart for the title: unknown gives "Fehlende ins Backup kopieren",
    // while 0 from a reachable backup gives "Backup ist vollständig".
    const auto toBackup = known == data_.toBackup.end() ? std::nullopt : std::optional(known->second);
    card->findChild<QPushButton*>(QStringLiteral("copyButton"))
        ->setText(toQString(copyTitle(toBackup ? std::optional(toBackup->count) : std::nullopt,
                                      toBackup ? toBackup->bytes : 0, !backupAway)));
    // The backup's own reason comes first, as it blocks all four buttons. If only the archive is
    // away, its reason is shown and the two checks stay available.
    const auto why = backupAway ? backupAway : archiveAway;
    auto* reason = card->findChild<SymbolLabel*>(QStringLiteral("unavailableReason"));
    reason->setText(toQString(why.value_or(std::string())));
    reason->setVisible(why.has_value());
    // A missing archive gives no reason, so archiveOnline is true then; hasArchive is what
    // disables copying and restoring in that case.
    const auto allowed = backupButtons({.jobRuns = jobRuns,
                                        .hasArchive = archive.has_value(),
                                        .online = !backupAway,
                                        .archiveOnline = !archiveAway,
                                        .toBackup = entry(data_.toBackup, backup.id).count,
                                        .toRestore = entry(data_.toRestore, backup.id)});
    card->findChild<QPushButton*>(QStringLiteral("scanButton"))->setEnabled(allowed.scan);
    card->findChild<QPushButton*>(QStringLiteral("verifyButton"))->setEnabled(allowed.verify);
    card->findChild<QPushButton*>(QStringLiteral("copyButton"))->setEnabled(allowed.copy);
    card->findChild<QPushButton*>(QStringLiteral("restoreButton"))->setEnabled(allowed.restore);
  }
}

// Creates the tiles and the list on the first call and only updates them afterwards. Does nothing
// while no backup exists.
void BackupView::fillFigures() {
  if (!figures_) return;
  auto* host = figures_;
  auto* layout = figuresLayout_;
  const auto& report = data_.report;
  // The title doubles as the key: a tile already made under it gets just a new value and tint, and
  // its symbol stays as first given.
  const auto tile = [&](const QString& title, const QString& value, const QString& symbol, Theme::Tint tint) {
    if (auto* shown = host->findChild<StatTile*>(QStringLiteral("tile.") + title)) {
      shown->setValue(value);
      shown->setTint(tint);
      return;
    }
    auto* tile = new StatTile(title, value, symbol, tint, host);
    tile->setObjectName(QStringLiteral("tile.") + title);
    static_cast<QHBoxLayout*>(layout->itemAt(0)->layout())->addWidget(tile, 1, Qt::AlignVCenter);
  };
  // The row of tiles has to be the layout's first item, because the tile function takes item 0 to
  // be that row.
  if (layout->count() == 0) {
    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(14);
    layout->addLayout(tiles);
  }
  tile(QStringLiteral("Inhalte im Archiv"), toQString(groupedCount(report.archiveContents)), QStringLiteral("externaldrive"),
       Theme::Tint::accent);
  tile(QStringLiteral("Gesichert"), toQString(groupedCount(report.backedUp)), QStringLiteral("checkmark.shield"),
       Theme::Tint::ok);
  // With 1200 contents and 1150 backed up this shows 50 in the danger tint; with equal figures it
  // shows 0 in the ok tint.
  tile(QStringLiteral("Ohne Backup"), toQString(groupedCount(report.archiveContents - report.backedUp)),
       QStringLiteral("shield.slash"), report.backedUp < report.archiveContents ? Theme::Tint::danger : Theme::Tint::ok);
  tile(QStringLiteral("Ungesichertes Volumen"), toQString(fileByteCount(report.notBackedUpBytes)),
       QStringLiteral("scalemass"), Theme::Tint::accent);

  // The list is made once and stays while there are backups: its scroll
  // position and selection survive a reload.
  if (!missing_) {
    auto* heading = styledLabel(QStringLiteral("Archivdateien ohne geprüfte Kopie im Backup"), Theme::TextStyle::headline,
                                Theme::Tint::primary, host);
    heading->setObjectName(QStringLiteral("missingHeading"));
    layout->addWidget(heading);
    auto* table = new LocationTable(model_, host);
    table->setObjectName(QStringLiteral("missingTable"));
    layout->addWidget(table);
    auto* hint = new EmptyHint(QStringLiteral("Alle Archivinhalte sind geprüft im Backup vorhanden"),
                               QStringLiteral("checkmark.shield"), host);
    hint->setObjectName(QStringLiteral("allBackedUpHint"));
    layout->addWidget(hint);
    missingHeading_ = heading;
    missing_ = table;
    allBackedUp_ = hint;
    auto* rows = table->locationModel();
    // These two signals share one signature and fit in one loop; modelReset has another and is
    // connected on its own.
    for (const auto& signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
      connect(rows, signal, this, &BackupView::showMissing);
    connect(rows, &QAbstractItemModel::modelReset, this, &BackupView::showMissing);
    // The "all backed up" hint also depends on the model being settled, so reaching that state has
    // to refresh the view even if no row changed.
    rows->onSettled([this] { showMissing(); });
    // Opened after the connections are made, so that no change from the first page is missed. Each
    // page continues after the last location given, up to the limit.
    rows->open(model_, [](OrrinDatabase& db, const std::optional<FileLocation>& after, std::int64_t limit) {
      return db.notBackedUp(limit, after);
    });
  }
  // The order matters: showNow() shows the heading, table and hint alike, and showMissing() then
  // hides those that do not apply.
  showNow(layout);
  showMissing();
}

// Shows either the heading with the table or the hint, or neither while the answer is open.
void BackupView::showMissing() {
  if (!missing_) return;
  const int rows = missing_->model()->rowCount();
  missingHeading_->setVisible(rows > 0);
  missing_->setVisible(rows > 0);
  // The page scrolls; the table shows up to 14 rows before it scrolls itself.
  missing_->setFixedHeight(missing_->horizontalHeader()->sizeHint().height() +
                           std::min(rows, 14) * missing_->verticalHeader()->defaultSectionSize() + 4);
  // No rows alone proves nothing: the list may still be loading, or the archive may be empty or
  // its report unread. The hint therefore also needs a settled list and at least one archive
  // content.
  allBackedUp_->setVisible(rows == 0 && missing_->locationModel()->settled() && data_.report.archiveContents > 0);
}

}  // namespace orrin
