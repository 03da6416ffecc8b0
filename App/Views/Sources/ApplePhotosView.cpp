/*
 * Shows the Apple Photos source with its connection, inventory figures, working steps and failed
 * fetches. load queries the database and stores the result in overview_ and errors_; showLoaded
 * then updates the widgets in place, or calls rebuild when other sections are needed. Changes of
 * source or access go straight to rebuild, and job changes to followJob, which merely enables and
 * shows. steps_, import_ and clear_ point into the inventory section that rebuild replaces, so
 * they may be null and are checked before use.
 */
#include "Views/Sources/ApplePhotosView.hpp"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "AppModel.hpp"
#include "Formatting.hpp"
#include "Providers/PhotosProvider.hpp"
#include "QtConversions.hpp"
#include "Views/Shell/Components.hpp"
#include "Views/Shell/TransferProgressView.hpp"
#include "Core/Counted.hpp"

namespace orrin {

// --- Texts and decisions --------------------------------------------------------------

PhotosStatus connectionStatus(bool hasSource, PhotosAccess access) {
  // A missing source outranks the access: even with full access the connection then reads "Nicht
  // verbunden".
  if (!hasSource) return {"Nicht verbunden", Theme::Tint::warning};
  if (canRead(access)) return {"Verbunden", Theme::Tint::ok};
  return {"Unterbrochen", Theme::Tint::warning};
}

// Limited access is a warning and not an error, while access that was not yet asked for counts as
// danger here, just like a refusal.
PhotosStatus accessStatus(PhotosAccess access) {
  const std::string text(title(access));
  switch (access) {
    case PhotosAccess::full: return {text, Theme::Tint::ok};
    case PhotosAccess::limited: return {text, Theme::Tint::warning};
    case PhotosAccess::notDetermined:
    case PhotosAccess::denied:
    case PhotosAccess::restricted: return {text, Theme::Tint::danger};
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new enumerator is not handled.
  return {text, Theme::Tint::danger};
}

// Full access needs no hint. Access not yet asked for gets the neutral tint, since nothing was
// refused; limited, denied and restricted access get the warning tint.
std::optional<AccessHint> accessHint(PhotosAccess access) {
  if (access == PhotosAccess::full) return std::nullopt;
  return AccessHint{std::string(explanation(access)),
                    access == PhotosAccess::limited ? "exclamationmark.circle" : "info.circle",
                    access == PhotosAccess::notDetermined ? Theme::Tint::secondary : Theme::Tint::warning};
}

// The order and number of the tiles are a contract with showLoaded, which writes new values to the
// existing tiles by position. It updates just value and tint, so titles and symbols must not
// depend on the figures.
std::vector<PhotoTile> photoTiles(const ApplePhotosOverview& o) {
  using Theme::Tint;
  const auto n = [](std::int64_t value) { return groupedCount(value); };
  // Some tints follow the figures: 90 of 100 resources checked reads "90 / 100" as a warning,
  // while 100 of 100, and also 0 of 0, count as ok. A single failed item already turns its tile to
  // danger.
  return {
      {"Fotos", n(o.photos), "photo", Tint::accent},
      {"Videos", n(o.videos), "video", Tint::accent},
      {"Live Photos", n(o.livePhotos), "livephoto", Tint::accent},
      {"Mit Bearbeitungen", n(o.withEdits), "slider.horizontal.3", Tint::accent},
      {"Geprüfte Ressourcen", n(o.hashed) + " / " + n(o.resources), "checkmark.shield",
       o.hashed == o.resources ? Tint::ok : Tint::warning},
      {"Nur in iCloud, nicht geladen", n(o.cloudPending), "icloud.and.arrow.down",
       o.cloudPending <= 0 ? Tint::ok : Tint::warning},
      {"Im Archiv", n(o.archivedAssets), "externaldrive.badge.checkmark", Tint::ok},
      {"Noch zu importieren", n(o.toImport), "square.and.arrow.down", o.toImport > 0 ? Tint::warning : Tint::ok},
      {"Fehlgeschlagen", n(o.failed), "exclamationmark.triangle", o.failed > 0 ? Tint::danger : Tint::ok},
  };
}

bool showsInventory(bool hasSource, const std::optional<ApplePhotosOverview>& overview, PhotosAccess access) {
  // Without read access an earlier inventory stays visible if it holds at least one asset; with
  // read access an empty one shows too. A true result guarantees that overview has a value, which
  // inventory and showLoaded rely on when they dereference it.
  return hasSource && overview && (canRead(access) || overview->assets() >= 1);
}

bool showsFailures(const std::optional<ApplePhotosOverview>& overview, const std::vector<PhotoFetchError>& errors) {
  // Either sign is enough, because the count and the messages come from separate queries: a count
  // of 3 with an empty list still shows the section, and so do messages without an overview.
  return (overview && overview->failed > 0) || !errors.empty();
}

bool canStartImport(bool hasArchive, const ApplePhotosOverview& overview) {
  // Decides just the import button's own state; a running job or missing access switches the
  // button off through its parent in followJob.
  return hasArchive && overview.toImport != 0;
}

std::string failureFileName(const std::string& relPath) {
  // A path that the provider cannot parse is given whole.
  if (const auto path = PhotosProvider::parse(relPath)) return path->fileName;
  return relPath;
}

namespace {

/// A field of a copied line: tabs and line breaks would split the line.
std::string oneLine(std::string field) {
  // Works character by character, so "\r\n" becomes two spaces and the length stays the same.
  std::replace_if(field.begin(), field.end(), [](char c) { return c == '\t' || c == '\r' || c == '\n'; }, ' ');
  return field;
}

}  // namespace

// One line per failure with time, file name and message, separated by tabs so that it pastes into
// a spreadsheet as three columns. The table on screen has another order: file, message, time.
// There is no line break after the last line, and an empty list gives an empty text. The caller
// supplies the date format through `time`.
std::string failuresText(const std::vector<PhotoFetchError>& errors, const std::function<std::string(Date)>& time) {
  std::string text;
  for (std::size_t i = 0; i < errors.size(); ++i) {
    const auto& error = errors[i];
    if (i > 0) text += '\n';
    text += oneLine(error.at ? time(*error.at) : "–") + '\t' + oneLine(failureFileName(error.relPath)) + '\t' +
            oneLine(error.message);
  }
  return text;
}

// --- Small pieces -----------------------------------------------------------------------

namespace {

QString dateText(Date date) { return abbreviatedDateTime(date); }

// Writes the colour with its alpha, from 0 to 1 with three decimals: black with an alpha of 128
// out of 255 becomes "rgba(0,0,0,0.502)".
QString cssColor(const QColor& color) {
  return QStringLiteral("rgba(%1,%2,%3,%4)")
      .arg(color.red())
      .arg(color.green())
      .arg(color.blue())
      .arg(color.alphaF(), 0, 'f', 3);
}

/// A button that reads as a link; greyed while disabled.
QPushButton* linkButton(const QString& text, const QString& name, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setFont(Theme::font(Theme::TextStyle::callout));
  // The colours are written into the style sheet as text here, so the button keeps them until it
  // is built anew.
  button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; color: %1; }"
                                       "QPushButton:disabled { color: %2; }")
                            .arg(cssColor(Theme::accent()), cssColor(Theme::color(Theme::Tint::tertiary))));
  return button;
}

/// The one button of a section that carries its main action.
QPushButton* prominentButton(const QString& text, const QString& name, const QString& symbol, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  // The icon is white to stand out on the accent fill; an empty name leaves the button without
  // one, as for the import step.
  if (!symbol.isEmpty()) button->setIcon(Theme::symbolIcon(symbol, Qt::white));
  button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 6px;"
                                       " padding: 5px 12px; }"
                                       "QPushButton:disabled { background: %2; color: %3; }")
                            .arg(cssColor(Theme::accent()), cssColor(Theme::color(Theme::Tint::quaternary)),
                                 cssColor(Theme::color(Theme::Tint::tertiary))));
  return button;
}

QPushButton* smallButton(const QString& text, const QString& name, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  button->setFont(Theme::font(Theme::TextStyle::footnote));
  return button;
}

/// A status item: a figure named "status.<title>".
QWidget* statusItem(const QString& title, const QString& value, Theme::Tint tint) {
  auto* item = figure(title, value, tint);
  item->setObjectName(QStringLiteral("status.") + title);
  return item;
}

// Used both when the section is built and when showLoaded refreshes it in place, so both give the
// same text.
QString numbersCaption(const ApplePhotosOverview& overview) {
  return QStringLiteral("„Im NAS archiviert“ zählt nur Assets, deren sämtliche Bestandteile (Original, RAW, "
                        "Live-Photo-Video, Bearbeitung, Bearbeitungsdaten) mit identischer Prüfsumme im NAS liegen. ") +
         toQString(groupedCount(overview.unread) +
                   std::string(forCount(overview.unread, " Ressource wurde", " Ressourcen wurden")) +
                   " noch nicht gelesen.");
}

// Empties a layout whose entries are widgets. A nested layout would lose its item here but leave
// its widgets behind, so callers put rows into a widget of their own before adding them.
void clearLayout(QVBoxLayout* layout) {
  while (auto* item = layout->takeAt(0)) {
    if (auto* widget = item->widget()) {
      // Deletion is deferred because the call may come from the click of one of these very
      // buttons, such as the one that toggles the failure details. Until then the widget must be
      // hidden and without a parent; otherwise the searches by type or name in showLoaded would
      // still find the old tiles and captions.
      widget->hide();
      widget->setParent(nullptr);
      widget->deleteLater();
    }
    // takeAt hands the item over to the caller, and deleting it does not delete its widget.
    delete item;
  }
}

// The order must match the header labels in failureTable. The file column also carries the ID of
// its failure.
enum FailureColumn { fileColumn, messageColumn, timeColumn };

}  // namespace

// --- The screen -------------------------------------------------------------------------

QMessageBox* newImportConfirmation(QWidget* parent) {
  // Only builds the dialog; askImport opens it, and importAnswered evaluates the answer.
  auto* dialog = new QMessageBox(parent);
  dialog->setObjectName(QStringLiteral("importConfirmation"));
  dialog->setIconPixmap(
      Theme::symbolPixmap(QStringLiteral("square.and.arrow.down"), 40, Theme::accent(), dialog->devicePixelRatioF()));
  const auto question = QStringLiteral("Fehlende Apple-Fotos-Ressourcen ins Archiv übernehmen?");
  dialog->setWindowTitle(question);
  dialog->setText(question);
  // This is the name Qt gives the label inside the message box. Should it not be found, the
  // question just keeps its normal font.
  if (auto* label = dialog->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
    label->setFont(Theme::font(Theme::TextStyle::headline));
  dialog->setInformativeText(
      QStringLiteral("Originale, RAW, Live-Photo-Videos, Bearbeitungen und Bearbeitungsdaten werden – falls nötig aus "
                     "iCloud – geladen, per SHA-256 geprüft und ins Archiv nach JJJJ/MM kopiert. Vorhandenes wird nie "
                     "überschrieben, Apple Fotos bleibt unverändert."));
  auto* start = dialog->addButton(QStringLiteral("Import starten"), QMessageBox::AcceptRole);
  // importAnswered finds the button by this name, so both places must change together.
  start->setObjectName(QStringLiteral("confirmImportButton"));
  auto* cancel = dialog->addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole);
  cancel->setObjectName(QStringLiteral("cancelImportButton"));
  // Return starts the import, while Escape or closing the dialog counts as cancelling.
  dialog->setDefaultButton(start);
  dialog->setEscapeButton(cancel);
  return dialog;
}

// Creates the lasting parts of the page from top to bottom. The contents of the connection card
// and of the inventory host are left empty here, because rebuild fills and replaces them.
ApplePhotosView::ApplePhotosView(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), load_(model, this) {
  setObjectName(QStringLiteral("applePhotosView"));
  auto* page = scrolledPage(this, QStringLiteral("applePhotosPage"));
  auto* layout = column(page, 24, 16);

  auto* header = new PageHeader(QStringLiteral("Apple Fotos"),
                                QStringLiteral("Mediathek einschließlich iCloud-Fotos – nur lesend"),
                                QStringLiteral("photo.on.rectangle.angled"), page);
  connect_ = prominentButton(QStringLiteral("Apple Fotos verbinden"), QStringLiteral("connectButton"),
                             QStringLiteral("link"), header);
  QObject::connect(connect_, &QPushButton::clicked, this, [this] { model_.connectApplePhotos(); });
  header->accessory()->addWidget(connect_);
  layout->addWidget(header);

  connection_ = new Card(page);
  connection_->setObjectName(QStringLiteral("connectionCard"));
  connection_->body()->setSpacing(10);
  layout->addWidget(connection_);

  transfer_ = new TransferProgressCard(model_, page);
  layout->addWidget(transfer_);

  // The host stays for the life of the page while its contents change, so the inventory keeps its
  // place between the transfer card and the note.
  inventoryHost_ = new QWidget(page);
  inventoryHost_->setObjectName(QStringLiteral("inventory"));
  inventoryLayout_ = column(inventoryHost_, 0, 16);
  layout->addWidget(inventoryHost_);

  auto* footer = new Card(page);
  footer->setObjectName(QStringLiteral("readOnlyNote"));
  auto* note = styledLabel(
      QStringLiteral("Ambrelon liest die Mediathek ausschließlich: keine Änderungen an Fotos, Metadaten, Alben oder der "
                     "Mediathekstruktur und keine Löschungen. iCloud-Originale werden nur zum Prüfen bzw. Kopieren ins "
                     "NAS geladen; ein fehlgeschlagener oder unvollständiger Abruf gilt nie als gesichert."),
      Theme::TextStyle::callout, Theme::Tint::secondary, footer);
  note->setWordWrap(true);
  footer->body()->addWidget(note);
  layout->addWidget(footer);
  layout->addStretch(1);

  // One dialog serves all imports, so its finished signal is connected once and not at each
  // opening.
  confirmImport_ = newImportConfirmation(this);
  QObject::connect(confirmImport_, &QMessageBox::finished, this, &ApplePhotosView::importAnswered);

  // Connected after the widgets exist, since the slots use them without checking. New data calls
  // for a read of the database, whereas a changed source or access only needs the page built from
  // what is already loaded.
  QObject::connect(&model_, &AppModel::revisionChanged, this, &ApplePhotosView::load);
  QObject::connect(&model_, &AppModel::sourcesChanged, this, &ApplePhotosView::rebuild);
  QObject::connect(&model_, &AppModel::photosAccessChanged, this, &ApplePhotosView::rebuild);
  QObject::connect(&model_, &AppModel::jobChanged, this, &ApplePhotosView::followJob);
  // The first rebuild shows the page at once without an inventory; load adds it when the data
  // arrives.
  rebuild();
  load();
}

void ApplePhotosView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The access may have changed while the screen was away.
  if (!event->spontaneous()) model_.checkPhotosAccess();
}

void ApplePhotosView::load() {
  ++loads_;
  const auto source = model_.applePhotos();
  // Reloads during a job mostly bring the same, or a few more failures:
  // the widgets change in place and the table keeps its selection.
  const auto show = [this](const Loaded& loaded) {
    // Treats a missing overview like one without a scan date, so the comparison below needs no
    // dereference of an empty value.
    const auto lastScan = [](const std::optional<ApplePhotosOverview>& o) {
      return o ? o->lastScan : std::optional<Date>();
    };
    // Must be worked out before overview_ is overwritten. The first test catches an overview that
    // appears or disappears without a scan date, where both dates are empty and would compare
    // equal.
    const bool scanChanged = overview_.has_value() != loaded.overview.has_value() ||
                             lastScan(overview_) != lastScan(loaded.overview);
    overview_ = loaded.overview;
    errors_ = loaded.errors;
    showLoaded(scanChanged);
  };
  if (!model_.db() || !source) {
    // Without a database or source there is nothing to read: a load still under way is cancelled,
    // and an empty result takes the same path through `show`, which clears the old figures.
    load_.cancel();
    return load_.present(Loaded{}, show);
  }
  load_.run(
      [id = source->id](OrrinDatabase& db) {
        // The query works on its own copy of the ID and its own result and leaves the view's
        // members alone; they change in `show`.
        Loaded loaded;
        // Each query has its own try block, so a failing overview does not cost the list of
        // failures, or the other way round. The failed part stays empty and looks like one without
        // data.
        try {
          loaded.overview = db.applePhotosOverview(id);
        } catch (...) {
        }
        try {
          loaded.errors = db.photoFetchErrors(id, 500);
        } catch (...) {
        }
        return loaded;
      },
      show, Loaded{});
}

void ApplePhotosView::rebuild() {
  const auto source = model_.applePhotos();
  const auto access = model_.photosAccess();
  // Offered without a source as well as with one whose library can no longer be read.
  connect_->setVisible(!source || !canRead(access));
  fillConnection();

  // These point to widgets that clearLayout is about to remove. They are reset first, and
  // inventory sets again just those it creates, so none is left pointing to a deleted widget.
  steps_ = nullptr;
  import_ = nullptr;
  clear_ = nullptr;
  clearLayout(inventoryLayout_);
  if (showsInventory(source.has_value(), overview_, access)) inventoryLayout_->addWidget(inventory());
  // A hidden host takes no room, so no double gap remains between its neighbours in the page.
  inventoryHost_->setVisible(inventoryLayout_->count() > 0);
  // Recorded after building, as the measure by which showLoaded decides whether the widgets still
  // fit the data.
  built_ = shape();
  // The new buttons do not know about a running job yet; this gives them their state.
  followJob();
}

// Holds the facts that decide which widgets exist, not their values. If the first messages arrive
// while the overview already counted failures, `failures` stays true but `anyErrors` flips, and
// the rebuild brings the button that clears the list. showErrors_ is left out because
// setShowErrors rebuilds by itself.
ApplePhotosView::Shape ApplePhotosView::shape() const {
  const auto source = model_.applePhotos();
  const bool inventory = showsInventory(source.has_value(), overview_, model_.photosAccess());
  return {.inventory = inventory,
          .steps = inventory && source.has_value(),
          .failures = inventory && showsFailures(overview_, errors_),
          .anyErrors = !errors_.empty()};
}

void ApplePhotosView::showLoaded(bool scanChanged) {
  // Compared before touching a widget, because the updates below assume that the sections on
  // screen match the data.
  if (shape() != built_) return rebuild();
  // The connection card names the last inventory.
  if (scanChanged) fillConnection();
  // Past this line overview_ has a value: the shape was just found equal, and an inventory
  // requires an overview.
  if (!built_.inventory) return followJob();
  const auto wanted = photoTiles(*overview_);
  const auto tiles = inventoryHost_->findChildren<StatTile*>();
  // The tiles are matched by position, so a different number would write outside the list or to
  // the wrong tile.
  if (tiles.size() != static_cast<qsizetype>(wanted.size())) return rebuild();
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    tiles[static_cast<qsizetype>(i)]->setValue(toQString(wanted[i].value));
    tiles[static_cast<qsizetype>(i)]->setTint(wanted[i].tint);
  }
  if (auto* caption = inventoryHost_->findChild<QLabel*>(QStringLiteral("numbersCaption")))
    caption->setText(numbersCaption(*overview_));
  // The archive is not part of the shape; it changes only whether the button is enabled.
  if (import_) import_->setEnabled(canStartImport(model_.archive().has_value(), *overview_));
  // The table exists only while the details are open. It is filled in place so that selection and
  // scroll position survive a reload.
  if (auto* table = inventoryHost_->findChild<QTableWidget*>(QStringLiteral("failuresTable"))) fillFailures(table);
  followJob();
}

// Cheap enough for each report of a job: it changes enabled states and visibility but creates
// nothing.
void ApplePhotosView::followJob() {
  const auto& job = model_.job();
  const bool idle = !job.has_value();
  const auto access = model_.photosAccess();
  // Restricted access keeps the button off even when no job is running.
  connect_->setEnabled(idle && access != PhotosAccess::restricted);
  // Disabling the parent greys the buttons of the three steps at once. Qt keeps each child's own
  // setting, so an import button that canStartImport switched off stays off when the steps are
  // enabled again.
  if (steps_) steps_->setEnabled(idle && canRead(access));
  if (clear_) clear_->setEnabled(idle);
  // Only a job that carries a transfer snapshot shows the card; other jobs leave it hidden
  // although they still block the buttons.
  transfer_->setVisible(job && job->progress.transfer.has_value());
}

// Replaces the whole contents of the card. No member points to these widgets, so it can be called
// without a full rebuild, as showLoaded does when just the scan date changed.
void ApplePhotosView::fillConnection() {
  auto* body = connection_->body();
  clearLayout(body);
  const auto source = model_.applePhotos();
  const auto access = model_.photosAccess();

  auto* statusRow = new QWidget(connection_);
  statusRow->setObjectName(QStringLiteral("statusRow"));
  auto* row = new QHBoxLayout(statusRow);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(24);
  const auto connection = connectionStatus(source.has_value(), access);
  row->addWidget(statusItem(QStringLiteral("Verbindung"), toQString(connection.text), connection.tint));
  const auto permission = accessStatus(access);
  row->addWidget(statusItem(QStringLiteral("Berechtigung"), toQString(permission.text), permission.tint));
  // Left out entirely before the first scan instead of showing a dash.
  if (overview_ && overview_->lastScan)
    row->addWidget(
        statusItem(QStringLiteral("Letzte Inventarisierung"), dateText(*overview_->lastScan), Theme::Tint::primary));
  row->addStretch(1);
  body->addWidget(statusRow);

  auto* buttons = new QWidget(connection_);
  auto* line = new QHBoxLayout(buttons);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(8);
  auto* check = smallButton(QStringLiteral("Verbindung prüfen"), QStringLiteral("checkConnectionButton"), buttons);
  QObject::connect(check, &QPushButton::clicked, this, [this] {
    // Checking the access may lead to a rebuild that removes this very button. The handler can
    // still go on to load, since clearLayout defers the deletion.
    model_.checkPhotosAccess();
    load();
  });
  line->addWidget(check);
  auto* permissions =
      smallButton(QStringLiteral("Berechtigungen prüfen"), QStringLiteral("checkPermissionsButton"), buttons);
  // Linux has no privacy page for the library: the access is read again from its folder.
  QObject::connect(permissions, &QPushButton::clicked, this, [this] {
    model_.openPhotosPrivacySettings();
    model_.checkPhotosAccess();
  });
  line->addWidget(permissions);
  line->addStretch(1);
  body->addWidget(buttons);

  // With limited access two texts appear: this general hint and the note below on how to widen the
  // access.
  if (const auto hint = accessHint(access)) {
    auto* label = new SymbolLabel(toQString(hint->text), toQString(hint->symbol), hint->tint,
                                  Theme::TextStyle::callout, connection_);
    label->setObjectName(QStringLiteral("accessHint"));
    label->label()->setWordWrap(true);
    Theme::mark(label, hint->tint, toQString(hint->symbol));
    body->addWidget(label);
  }
  if (access == PhotosAccess::limited) {
    auto* note = styledLabel(QStringLiteral("Unter Linux gibt es keinen Auswahldialog zum Erweitern; die Freigabe wird in "
                                            "der Beschreibung der Mediathek („library.json“) auf „Vollzugriff“ umgestellt."),
                             Theme::TextStyle::caption, Theme::Tint::secondary, connection_);
    note->setObjectName(QStringLiteral("limitedNote"));
    note->setWordWrap(true);
    body->addWidget(note);
  }
  // Independent of the access, because a readable library can be scanned and checked but not
  // imported without an archive.
  if (!model_.archive()) {
    auto* warning = new SymbolLabel(
        QStringLiteral("Kein Archiv festgelegt (Bereich „Archiv“) – Abgleich und Import sind erst danach möglich."),
        QStringLiteral("externaldrive.badge.exclamationmark"), Theme::Tint::warning, Theme::TextStyle::callout,
        connection_);
    warning->setObjectName(QStringLiteral("noArchiveWarning"));
    warning->label()->setWordWrap(true);
    body->addWidget(warning);
  }
}

// Requires overview_ to have a value; rebuild ensures this by asking showsInventory first.
QWidget* ApplePhotosView::inventory() {
  auto* group = new QWidget(inventoryHost_);
  auto* layout = column(group, 0, 16);
  layout->addWidget(numbers(*overview_));
  if (const auto source = model_.applePhotos()) {
    auto* card = new Card(group);
    card->setObjectName(QStringLiteral("stepsCard"));
    card->body()->addWidget(actions(*source, *overview_));
    layout->addWidget(card);
  }
  if (showsFailures(overview_, errors_)) {
    auto* card = new Card(group);
    card->setObjectName(QStringLiteral("failuresCard"));
    card->body()->addWidget(failures());
    layout->addWidget(card);
  }
  return group;
}

QWidget* ApplePhotosView::numbers(const ApplePhotosOverview& overview) {
  // Created without a parent; the layout that takes it in becomes responsible for it, so the
  // result must be added to one.
  auto* section = new QWidget;
  section->setObjectName(QStringLiteral("numbers"));
  auto* layout = column(section, 0, 8);
  layout->addWidget(styledLabel(QStringLiteral("Bestand"), Theme::TextStyle::headline));
  auto* grid = new TileGrid(170, 12, section);
  grid->setObjectName(QStringLiteral("tiles"));
  for (const auto& tile : photoTiles(overview))
    grid->add(new StatTile(toQString(tile.title), toQString(tile.value), toQString(tile.symbol), tile.tint, grid));
  layout->addWidget(grid);
  auto* caption = styledLabel(numbersCaption(overview), Theme::TextStyle::caption, Theme::Tint::secondary, section);
  caption->setObjectName(QStringLiteral("numbersCaption"));
  caption->setWordWrap(true);
  layout->addWidget(caption);
  return section;
}

// The click handlers keep a copy of the source as it was when the buttons were built. The
// sourcesChanged signal leads to a rebuild, which replaces them with handlers for the new source.
QWidget* ApplePhotosView::actions(const Source& source, const ApplePhotosOverview& overview) {
  auto* stack = new QWidget;
  stack->setObjectName(QStringLiteral("steps"));
  auto* layout = column(stack, 0, 10);
  layout->addWidget(styledLabel(QStringLiteral("Ablauf"), Theme::TextStyle::headline));

  // The step buttons have no parent yet; step moves them into its row, which then owns them.
  auto* scan = new QPushButton(QStringLiteral("Mediathek neu inventarisieren"));
  scan->setObjectName(QStringLiteral("scanButton"));
  QObject::connect(scan, &QPushButton::clicked, this, [this, source] { model_.scan(source); });
  layout->addWidget(step(QStringLiteral("1. Mediathek inventarisieren"),
                         QStringLiteral("Erfasst alle Assets und Ressourcen ohne Originaldaten zu laden."), {scan}));

  auto* local = new QPushButton(QStringLiteral("Lokal prüfen"));
  local->setObjectName(QStringLiteral("hashLocalButton"));
  // The flag tells the two checks apart: false for the local originals, true to include those
  // fetched from iCloud.
  QObject::connect(local, &QPushButton::clicked, this, [this, source] { model_.hashPhotos(source, false); });
  auto* cloud = new QPushButton(QStringLiteral("Inkl. iCloud abrufen"));
  cloud->setObjectName(QStringLiteral("hashCloudButton"));
  QObject::connect(cloud, &QPushButton::clicked, this, [this, source] { model_.hashPhotos(source, true); });
  layout->addWidget(step(QStringLiteral("2. Originale prüfen"),
                         QStringLiteral("Lokal vorhandene Originale sofort; nur in iCloud liegende werden vollständig "
                                        "geladen und geprüft."),
                         {local, cloud}));

  // Kept in a member so that showLoaded can switch it on or off when the figures change without
  // building the steps again.
  import_ = prominentButton(QStringLiteral("Import starten"), QStringLiteral("importButton"), {}, nullptr);
  import_->setEnabled(canStartImport(model_.archive().has_value(), overview));
  QObject::connect(import_, &QPushButton::clicked, this, &ApplePhotosView::askImport);
  layout->addWidget(step(QStringLiteral("3. Ins NAS importieren"),
                         QStringLiteral("Kopiert fehlende Bestandteile verifiziert ins Archiv nach JJJJ/MM."), {import_}));
  // followJob disables this block as a whole; rebuild calls it right after the block is built.
  steps_ = stack;
  return stack;
}

QWidget* ApplePhotosView::step(const QString& title, const QString& detail, const std::vector<QPushButton*>& buttons) {
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("step.") + title);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(10);
  auto* texts = new QWidget(row);
  auto* lines = column(texts, 0, 2);
  auto* heading = styledLabel(title, Theme::TextStyle::callout, Theme::Tint::primary, texts);
  // Changes a copy of the label's font, so the size of the text style stays and just the weight
  // differs.
  auto font = heading->font();
  font.setWeight(QFont::Medium);
  heading->setFont(font);
  lines->addWidget(heading);
  auto* explanation = styledLabel(detail, Theme::TextStyle::caption, Theme::Tint::secondary, texts);
  explanation->setWordWrap(true);
  lines->addWidget(explanation);
  // The texts take the spare width and wrap within it, while the buttons keep their natural size
  // at the top of the row.
  line->addWidget(texts, 1, Qt::AlignTop);
  for (auto* button : buttons) {
    button->setParent(row);
    line->addWidget(button, 0, Qt::AlignTop);
  }
  return row;
}

QWidget* ApplePhotosView::failures() {
  auto* section = new QWidget;
  section->setObjectName(QStringLiteral("failures"));
  auto* layout = column(section, 0, 8);

  auto* header = new QWidget(section);
  auto* line = new QHBoxLayout(header);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(12);
  line->addWidget(styledLabel(QStringLiteral("Fehlgeschlagene Abrufe"), Theme::TextStyle::headline, Theme::Tint::primary,
                              header));
  line->addStretch(1);
  // With the details closed there is no list to see, so the button is left out. Its handler reads
  // errors_ at the click and so copies the current list, not the one from when it was built.
  if (showErrors_ && !errors_.empty()) {
    auto* all = linkButton(QStringLiteral("Alle kopieren"), QStringLiteral("copyAllButton"), header);
    QObject::connect(all, &QPushButton::clicked, this, [this] { copy(errors_); });
    line->addWidget(all);
  }
  // Without messages the button does not exist and clear_ stays null, although the section may
  // still show because of the overview's count.
  if (!errors_.empty()) {
    clear_ = linkButton(QStringLiteral("Liste leeren"), QStringLiteral("clearFailuresButton"), header);
    clear_->setToolTip(QStringLiteral("Entfernt die Fehlermeldungen. Die Dateien bleiben ungeprüft und werden beim "
                                      "nächsten Prüfen erneut versucht."));
    QObject::connect(clear_, &QPushButton::clicked, this, &ApplePhotosView::clearFailures);
    line->addWidget(clear_);
  }
  auto* toggle = linkButton(showErrors_ ? QStringLiteral("Ausblenden") : QStringLiteral("Fehlerdetails anzeigen"),
                            QStringLiteral("toggleFailuresButton"), header);
  // The click removes the section together with this button; the next one is built with the other
  // label.
  QObject::connect(toggle, &QPushButton::clicked, this, [this] { setShowErrors(!showErrors_); });
  line->addWidget(toggle);
  layout->addWidget(header);

  if (showErrors_) {
    layout->addWidget(failureTable(section));
    auto* caption = styledLabel(
        QStringLiteral("Fehlgeschlagene Ressourcen werden beim nächsten Prüfen automatisch erneut versucht."),
        Theme::TextStyle::caption, Theme::Tint::secondary, section);
    caption->setObjectName(QStringLiteral("retryCaption"));
    caption->setWordWrap(true);
    layout->addWidget(caption);
  }
  return section;
}

void ApplePhotosView::setShowErrors(bool show) {
  // Without a change a rebuild would only throw away the table with its selection and scroll
  // position.
  if (show == showErrors_) return;
  showErrors_ = show;
  rebuild();
}

QTableWidget* ApplePhotosView::failureTable(QWidget* parent) {
  auto* table = new QTableWidget(0, 3, parent);
  table->setObjectName(QStringLiteral("failuresTable"));
  table->setHorizontalHeaderLabels(
      {QStringLiteral("Datei"), QStringLiteral("Ursache und Lösung"), QStringLiteral("Zeitpunkt")});
  table->verticalHeader()->hide();
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setWordWrap(true);
  table->setTextElideMode(Qt::ElideRight);
  // Keeps the table usable inside the scrolling page, where it could otherwise be squeezed to a
  // few rows.
  table->setMinimumHeight(220);
  // Two lines of the message fit a row; longer ones are cut and shown whole as tooltip.
  table->verticalHeader()->setDefaultSectionSize(2 * table->fontMetrics().lineSpacing() + 10);
  auto* columns = table->horizontalHeader();
  columns->setMinimumSectionSize(60);
  // The user can drag the file column, the message column absorbs the rest of the width, and the
  // time column stays as computed below.
  columns->setSectionResizeMode(fileColumn, QHeaderView::Interactive);
  columns->setSectionResizeMode(messageColumn, QHeaderView::Stretch);
  columns->setSectionResizeMode(timeColumn, QHeaderView::Fixed);
  table->setColumnWidth(fileColumn, 180);
  // The moment on one line whatever the month: its widest text and the cell's margins.
  table->setColumnWidth(timeColumn, abbreviatedDateTimeWidth(table->fontMetrics()) + 16);
  // The file name never gets narrower than 140, whatever the user drags.
  connect(columns, &QHeaderView::sectionResized, table, [columns](int index, int, int size) {
    // Setting the width here emits the signal again, this time with 140, which no longer meets the
    // condition, so it ends after one round. A drag to 100 thus springs back to 140.
    if (index == fileColumn && size < 140) columns->resizeSection(fileColumn, 140);
  });
  fillFailures(table);
  table->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(table, &QWidget::customContextMenuRequested, this, [this, table](const QPoint& position) {
    // Collects the IDs of the failures and not row numbers, because a reload may move or remove
    // rows while the menu is open.
    std::vector<std::int64_t> rows;
    const auto clicked = table->indexAt(position);
    // A click below the last row leaves the list empty, and the menu then greys "Kopieren".
    if (clicked.isValid()) {
      // The menu acts on the selection it was opened in, else on the row under it.
      const bool inSelection = table->selectionModel()->isRowSelected(clicked.row(), {});
      // With rows 1 to 3 selected, a right click on row 2 collects all three, while one on row 5
      // collects row 5 alone and leaves the selection as it is.
      for (int row = 0; row < table->rowCount(); ++row)
        if (inSelection ? table->selectionModel()->isRowSelected(row, {}) : row == clicked.row())
          rows.push_back(table->item(row, fileColumn)->data(Qt::UserRole).toLongLong());
    }
    auto* menu = failureMenu(rows, table);
    // The menu is a child of the table; without this each right click would leave another one
    // behind until the table goes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The position counts from the viewport, not from the table with its header. popup returns at
    // once, so the program goes on while the menu is open.
    menu->popup(table->viewport()->mapToGlobal(position));
  });
  return table;
}

// Brings the table in line with errors_ by the smallest changes, so that rows which stay keep
// their selection. It first removes rows whose failure is gone, then walks the list from the top;
// after each pass the rows down to the current one match errors_. This relies on IDs that are
// unique within the list.
void ApplePhotosView::fillFailures(QTableWidget* table) {
  // Each row needs its file item with the ID, which is why a new row gets one right after it is
  // inserted.
  const auto idAt = [table](int row) { return table->item(row, fileColumn)->data(Qt::UserRole).toLongLong(); };
  std::unordered_set<std::int64_t> wanted;
  for (const auto& error : errors_) wanted.insert(error.id);
  // From the bottom up, because removing a row shifts those below it and would make a forward loop
  // skip one.
  for (int row = table->rowCount() - 1; row >= 0; --row)
    if (!wanted.contains(idAt(row))) table->removeRow(row);
  const auto set = [table](int row, int column, const QString& text, const QString& tip) {
    auto* item = table->item(row, column);
    if (!item) table->setItem(row, column, item = new QTableWidgetItem);
    // Unchanged cells are not written, which spares the table needless change signals and
    // repaints.
    if (item->text() != text) item->setText(text);
    if (item->toolTip() != tip) item->setToolTip(tip);
    return item;
  };
  // Table 7, 5 and list 9, 7, 5: row 0 holds 7 and not 9, so a row for 9 is inserted there, and 7
  // and 5 then match untouched. Table 5, 7 and list 7, 5: the lower row 7 is removed and inserted
  // anew at the top, and 5 matches in row 1.
  for (int row = 0; row < static_cast<int>(errors_.size()); ++row) {
    const auto& error = errors_[static_cast<std::size_t>(row)];
    if (row < table->rowCount() && idAt(row) != error.id) {
      // Moved up from further down: its old row goes, it comes anew here.
      for (int later = row + 1; later < table->rowCount(); ++later)
        if (idAt(later) == error.id) {
          // The search ends here, as the ID occurs once and the removal has shifted the rows that
          // follow.
          table->removeRow(later);
          break;
        }
    }
    // True both past the end of the table and for a different failure in this place, so appending
    // and inserting share one path.
    if (row >= table->rowCount() || idAt(row) != error.id) {
      table->insertRow(row);
      auto* file = new QTableWidgetItem;
      file->setData(Qt::UserRole, QVariant::fromValue<qint64>(error.id));
      table->setItem(row, fileColumn, file);
    }
    set(row, fileColumn, toQString(failureFileName(error.relPath)), toQString(error.relPath));
    set(row, messageColumn, toQString(error.message), toQString(error.message));
    set(row, timeColumn, error.at ? dateText(*error.at) : QStringLiteral("–"), {});
  }
}

// The caller shows the menu and sees to its deletion. The first action keeps its own copy of the
// IDs, which outlives the caller's list, and looks them up in errors_ only when chosen.
QMenu* ApplePhotosView::failureMenu(const std::vector<std::int64_t>& rows, QWidget* parent) {
  auto* menu = new QMenu(parent);
  menu->setObjectName(QStringLiteral("failuresMenu"));
  auto* some = menu->addAction(QStringLiteral("Kopieren"), this, [this, rows] { copy(errorsWithIDs(rows)); });
  some->setEnabled(!rows.empty());
  menu->addAction(QStringLiteral("Alle kopieren"), this, [this] { copy(errors_); });
  return menu;
}

// The result follows the order of errors_ and not that of the IDs: IDs 5 and 9 in a list 9, 7, 5
// give 9, then 5. An ID that a reload has removed in the meantime is left out.
std::vector<PhotoFetchError> ApplePhotosView::errorsWithIDs(const std::vector<std::int64_t>& rows) const {
  std::vector<PhotoFetchError> chosen;
  for (const auto& error : errors_)
    if (std::find(rows.begin(), rows.end(), error.id) != rows.end()) chosen.push_back(error);
  return chosen;
}

void ApplePhotosView::copy(const std::vector<PhotoFetchError>& errors) {
  const auto text = failuresText(errors, [](Date date) { return dateText(date).toStdString(); });
  // The clipboard is a port that may be missing, and copying then does nothing.
  if (const auto& clipboard = model_.ports().clipboard) clipboard->setText(toQString(text));
}

void ApplePhotosView::clearFailures() {
  const auto source = model_.applePhotos();
  // With no database or source there is nothing to clear, but the reload still empties what is on
  // screen.
  if (!model_.db() || !source) return load();
  // The reload follows whatever the clearing did, failed or not.
  model_.change<std::int64_t>(
      this, [id = source->id](OrrinDatabase& db) { return db.clearPhotoFetchErrors(id); },
      [this](std::int64_t) { load(); }, [this](const Failure&) { load(); });
}

void ApplePhotosView::askImport() {
  // The source is fixed at the moment of asking, so the answer applies to the library the question
  // was about. open does not wait: the answer arrives later in importAnswered.
  pendingImport_ = model_.applePhotos();
  confirmImport_->open();
}

void ApplePhotosView::importAnswered() {
  // Taken out and reset in one step before the early returns, so a cancelled question leaves no
  // source behind for a later one.
  const auto source = std::exchange(pendingImport_, std::nullopt);
  // Compares the clicked button itself, because the result code of a message box with custom
  // buttons does not identify them reliably. Cancelling and Escape both end here.
  if (confirmImport_->clickedButton() != confirmImport_->findChild<QPushButton*>(QStringLiteral("confirmImportButton")))
    return;
  // Unlike the source, the archive is read only now; if it was removed while the question stood
  // open, nothing is imported.
  const auto archive = model_.archive();
  if (!source || !archive) return;
  model_.importMissing(*source, *archive, true);
}

}  // namespace orrin
