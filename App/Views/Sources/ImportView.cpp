/*
 * Builds the import page and keeps it in step with the model: pick a source, scan it, look at the
 * preview figures, confirm, import. Free functions turn plain facts and counts into German
 * wording, the blocking reason and the tiles, while the view gathers those facts and shows or
 * hides its widgets. Choosing a source or a new model revision leads through load() to take(),
 * which stores the preview, and on to present(), which derives the visible state from the current
 * facts. Job and reachability signals go to present() without reading figures again. An import
 * starts in two steps: askToImport() opens the question, and the accepted answer comes back
 * through startImport(). The constructor has to build the widgets before the first choose(),
 * because that call ends in present().
 */
#include "Views/Sources/ImportView.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

#include "AppModel.hpp"
#include "Formatting.hpp"
#include "QtConversions.hpp"
#include "Storage/SafeCopier.hpp"
#include "Storage/SourceAccess.hpp"
#include "Views/Shell/Components.hpp"
#include "Views/Sources/ImportHistoryView.hpp"
#include "Views/Shell/SourcePresentation.hpp"
#include "Views/Shell/SourceComponents.hpp"
#include "Views/Shell/TransferProgressView.hpp"
#include "Core/Counted.hpp"

namespace orrin {

// --- Texts and figures ------------------------------------------------------------

std::optional<std::string> importBlocker(const ImportFacts& facts) {
  // The first reason that applies wins, so the checks run from the basic choice to the figures,
  // and nullopt means the import may start. A later check may rely on the earlier ones having
  // passed.
  if (!facts.sourceChosen) return "Quelle wählen";
  if (!facts.archiveSet) return "Kein Archiv festgelegt (Bereich „Archiv“)";
  if (facts.sourceUnavailable) return facts.sourceUnavailable;
  if (facts.archiveUnavailable) return facts.archiveUnavailable;
  if (facts.jobRunning) return "Es läuft bereits ein Vorgang";
  // A preview with a total of 0 counts as not scanned. With total 120 and newFiles 0 this check
  // passes and the next one answers that everything is already archived.
  if (!facts.preview || facts.preview->total <= 0) return "Quelle noch nicht gescannt – zuerst „Scannen“";
  if (facts.preview->newFiles <= 0) return "Alles bereits im Archiv – nichts zu importieren";
  return std::nullopt;
}

// Whether an archive is set plays no part here: a scan can be offered while importBlocker() names
// the missing archive as its reason.
bool offersScanNow(const ImportFacts& facts) {
  return facts.sourceChosen && (!facts.preview || facts.preview->total <= 0) && !facts.sourceUnavailable &&
         !facts.jobRunning;
}

// Position matters: previewSection() creates one widget per entry, and presentPreview() later
// fills them by index, so the number and order of entries must not depend on the figures.
std::vector<PreviewTile> previewTiles(const ImportPreview& p) {
  // Colours a count by whether it is zero: 0 damaged files give the ok tone, 1 or more give
  // danger.
  const auto atLeastOne = [](std::int64_t count, PreviewTone tone) { return count >= 1 ? tone : PreviewTone::ok; };
  return {
      {"Dateien gesamt", groupedCount(p.total), "doc.on.doc", PreviewTone::accent},
      {"Neu", groupedCount(p.newFiles), "plus.circle", PreviewTone::ok},
      {"Exakte Duplikate", groupedCount(p.duplicates), "square.on.square", PreviewTone::accent},
      {"Namenskonflikte", groupedCount(p.nameConflicts), "textformat.alt",
       atLeastOne(p.nameConflicts, PreviewTone::warning)},
      {"Beschädigt / nicht lesbar", groupedCount(p.damaged), "exclamationmark.triangle",
       atLeastOne(p.damaged, PreviewTone::danger)},
      {"Ohne Aufnahmedatum", groupedCount(p.withoutDate), "calendar.badge.exclamationmark",
       atLeastOne(p.withoutDate, PreviewTone::warning)},
      {"Aus der Cloud zu laden", groupedCount(p.placeholders), "icloud.and.arrow.down", PreviewTone::accent},
      {"Zusätzlicher Speicher", fileByteCount(p.extraBytes), "internaldrive", PreviewTone::accent},
  };
}

// Builds the notes in a fixed order and leaves out those whose count is below 1, so equal figures
// and kind give an equal list. presentPreview() relies on that to tell whether its labels need
// rebuilding. The kind changes just the note on missing checksums: Apple Photos speaks of
// resources and points to the separate check, other sources or no kind speak of files read during
// the import.
std::vector<std::string> previewNotes(const ImportPreview& p, std::optional<SourceKind> kind) {
  using std::to_string;
  std::vector<std::string> notes;
  if (p.placeholders >= 1)
    notes.push_back(counted(p.placeholders, "Datei liegt", "Dateien liegen") + " nur in der Cloud (z. B. OneDrive). " +
                    std::string(forCount(p.placeholders, "Sie wird", "Sie werden")) +
                    " beim Import heruntergeladen und dann geprüft kopiert.");
  if (p.equivalent >= 1)
    notes.push_back(counted(p.equivalent, "Datei ist", "Dateien sind") +
                    " durch eine gleichwertige bessere Version bereits archiviert.");
  if (p.unhashed >= 1)
    notes.push_back(kind == SourceKind::applePhotos
                        ? counted(p.unhashed, "Ressource", "Ressourcen") +
                              " ohne Prüfsumme – vor dem Import „Ressourcen prüfen“."
                        : counted(p.unhashed, "Datei", "Dateien") +
                              " ohne Prüfsumme – " + std::string(forCount(p.unhashed, "wird", "werden")) +
                              " beim Import zuerst gelesen und geprüft.");
  if (p.nameConflicts >= 1)
    notes.emplace_back("Namenskonflikte: unterschiedlicher Inhalt unter gleichem Namen erhält automatisch „Name (2)“ – "
                       "zusammengehörige Dateien (RAW/JPEG, Live Photo, AAE) denselben Zusatz.");
  if (p.withoutDate >= 1)
    notes.push_back("Dateien ohne verwertbares Aufnahmedatum landen in „" + std::string(SafeCopier::undatedDirectory) +
                    "“ – es wird kein Datum erfunden.");
  return notes;
}

std::string importQuestion(std::int64_t newFiles) {
  return counted(newFiles, "Datei", "Dateien") + " ins Archiv übernehmen?";
}

// The state word is added in brackets for every state but online, so a reachable source stands in
// the list under its bare name.
std::string pickerTitle(const Source& source, StoreState state) {
  if (state == StoreState::online) return source.name;
  return source.name + " (" + storeStateWord(source, state) + ")";
}

namespace {

Theme::Tint tint(PreviewTone tone) {
  // The switch has no default, which lets compilers warn when a new tone is added without a case.
  // The return after it covers values outside the enumerators.
  switch (tone) {
    case PreviewTone::accent: return Theme::Tint::accent;
    case PreviewTone::ok: return Theme::Tint::ok;
    case PreviewTone::warning: return Theme::Tint::warning;
    case PreviewTone::danger: return Theme::Tint::danger;
  }
  return Theme::Tint::accent;
}

QPushButton* button(const QString& text, const char* name, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QString::fromLatin1(name));
  // Inside a dialog Qt makes push buttons auto-default, and Enter could then press one that merely
  // has the focus. Switching this off leaves Enter to the dialog's own default button.
  b->setAutoDefault(false);
  return b;
}


const char* const importMessage =
    "Dateien, die nur in der Cloud liegen, werden dazu heruntergeladen. Jede Datei wird per SHA-256 verifiziert. "
    "Duplikate werden nicht kopiert, vorhandene Dateien nie überschrieben, die Quelle bleibt unverändert. Ein "
    "Abbruch ist jederzeit möglich; ein erneuter Start setzt fort.";

}  // namespace

// --- ImportConfirmation --------------------------------------------------------------

ImportConfirmation::ImportConfirmation(std::function<void(Pending)> confirmed, QWidget* parent)
    : QMessageBox(parent), confirmed_(std::move(confirmed)) {
  setObjectName(QStringLiteral("importConfirmation"));
  setIconPixmap(Theme::symbolPixmap(QStringLiteral("square.and.arrow.down.on.square"), 40, Theme::accent(),
                                    devicePixelRatioF()));
  // The object name belongs to Qt's own message box label, not to this program. If a Qt build
  // names it differently, the lookup gives null and the question keeps its standard font.
  if (auto* question = findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
    question->setFont(Theme::font(Theme::TextStyle::headline));
  setInformativeText(QString::fromUtf8(importMessage));
  import_ = addButton(QStringLiteral("Importieren"), QMessageBox::AcceptRole);
  import_->setObjectName(QStringLiteral("confirmImportButton"));
  cancel_ = addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole);
  cancel_->setObjectName(QStringLiteral("cancelImportButton"));
  setDefaultButton(import_);
  setEscapeButton(cancel_);
  // Has to come after both buttons are added, since setPending() uses import_. It starts the box
  // with no question and a disabled import button.
  setPending(std::nullopt);
  connect(this, &QMessageBox::finished, this, &ImportConfirmation::answered);
}

void ImportConfirmation::ask(Pending pending) {
  setPending(pending);
  // open() returns at once and shows the box window-modal; the answer arrives later through
  // finished and answered().
  open();
}

// Title, text and the import button's state are set together with pending_, so the box can't show
// one question while holding another. Without a pending import the button is disabled.
void ImportConfirmation::setPending(std::optional<Pending> pending) {
  pending_ = pending;
  const auto title = pending ? toQString(importQuestion(pending->newFiles)) : QString();
  setWindowTitle(title);
  setText(title);
  import_->setEnabled(pending.has_value());
}

void ImportConfirmation::answered() {
  // Copied first because setPending(std::nullopt) clears the member. Clearing happens before the
  // callback, so whatever the callback sets off already finds no question pending, and present()
  // leaves this box's button alone.
  const auto pending = pending_;
  // Cancel, Escape and closing the window all count as a refusal, since none of them makes import_
  // the clicked button.
  const bool confirmed = clickedButton() == import_;
  setPending(std::nullopt);
  if (confirmed && pending) confirmed_(*pending);
}

// --- ImportView -----------------------------------------------------------------------

ImportView::ImportView(AppModel& model, std::optional<std::int64_t> sourceID, QWidget* parent)
    : QWidget(parent), model_(model), load_(model, this) {
  setObjectName(QStringLiteral("importTab"));
  auto* page = scrolledPage(this, QStringLiteral("importPage"));
  auto* layout = column(page, 24, 16);
  layout->addWidget(header());
  layout->addWidget(blockerRow());
  layout->addWidget(sourceRow());
  transfer_ = new TransferProgressCard(model_, page);
  layout->addWidget(transfer_);

  noSources_ = new Card(page);
  noSources_->setObjectName(QStringLiteral("noImportSources"));
  auto* none = new SymbolLabel(QStringLiteral("Keine Importquelle eingerichtet. Über „Quelle hinzufügen“: Apple Fotos, "
                                              "OneDrive, NAS-Ordner, externe Festplatte oder Google Takeout."),
                               QStringLiteral("tray"), Theme::Tint::secondary, Theme::TextStyle::callout, noSources_);
  none->label()->setWordWrap(true);
  noSources_->body()->addWidget(none);
  layout->addWidget(noSources_);
  chooseHint_ = new EmptyHint(QStringLiteral("Quelle wählen"), QStringLiteral("arrow.up.circle"), page);
  chooseHint_->setObjectName(QStringLiteral("chooseSourceHint"));
  layout->addWidget(chooseHint_);
  layout->addWidget(steps());
  layout->addWidget(previewSection());
  history_ = new ImportHistoryView(&model_, page);
  layout->addWidget(history_);
  layout->addStretch(1);

  // Created before the signals are connected and before choose(), because present() asks it for a
  // pending question without a null check.
  confirmation_ = new ImportConfirmation([this](const ImportConfirmation::Pending& p) { startImport(p); }, this);

  // A new revision may change the figures, so it reads them again. The sources, status and job
  // signals below lead to present() and need no read unless the chosen source has vanished.
  connect(&model_, &AppModel::revisionChanged, this, &ImportView::load);
  connect(&model_, &AppModel::sourcesChanged, this, &ImportView::sourcesChanged);
  connect(&model_, &AppModel::sourceStatusChanged, this, [this] {
    fillPicker();
    present();
  });
  connect(&model_, &AppModel::jobChanged, this, &ImportView::present);
  // The entries must exist before choose() looks up the index of the given source in the picker.
  fillPicker();
  choose(sourceID);
}

// Looks the id up in the model's present list at each call and returns a copy. A set sourceID_
// with an empty result therefore means the source has been removed, which sourcesChanged() tests
// for.
std::optional<Source> ImportView::source() const {
  if (!sourceID_) return std::nullopt;
  for (const auto& s : model_.sources())
    if (s.id == *sourceID_) return s;
  return std::nullopt;
}

std::vector<Source> ImportView::importSources() const {
  std::vector<Source> sources;
  std::ranges::copy_if(model_.sources(), std::back_inserter(sources),
                       [](const Source& s) { return isImportSource(s.kind); });
  return sources;
}

ImportFacts ImportView::facts() const {
  const auto chosen = source();
  const auto archive = model_.archive();
  // A missing source or archive leaves its unavailable text empty; importBlocker() reports the
  // missing one earlier through the two flags. The preview is the one last stored by take().
  return {.sourceChosen = chosen.has_value(),
          .archiveSet = archive.has_value(),
          .sourceUnavailable = chosen ? storesUnavailable({*chosen}, model_.sourceStatus()) : std::nullopt,
          .archiveUnavailable = archive ? storesUnavailable({*archive}, model_.sourceStatus()) : std::nullopt,
          .jobRunning = model_.job().has_value(),
          .preview = preview_};
}

std::optional<std::string> ImportView::blocker() const { return importBlocker(facts()); }

void ImportView::choose(std::optional<std::int64_t> sourceID) {
  const auto sources = importSources();
  // An id that is unknown or belongs to a source that can't be imported from is treated as no
  // choice, so callers may pass any id.
  if (sourceID && std::ranges::none_of(sources, [&](const Source& s) { return s.id == *sourceID; }))
    sourceID.reset();
  // Compared before sourceID_ is overwritten. Choosing the same source again keeps the figures on
  // screen and goes on to load(), while a different one first replaces them with an empty,
  // unanswered read.
  const bool changed = sourceID != sourceID_;
  sourceID_ = sourceID;
  if (changed || !load_.shown()) {
    // What was read for another source must not stand under this one.
    load_.present(Read{.sourceID = sourceID_}, [this](const Read& read) { take(read); });
    history_->setSource(sourceID_);
  }
  // No choice is stored as -1, the data of the first entry. An id that isn't found gives index -1,
  // which max() raises to 0, the same entry. Setting the index from code doesn't emit activated,
  // so this doesn't call choose() again.
  const int index = picker_->findData(QVariant::fromValue<qint64>(sourceID_.value_or(-1)));
  picker_->setCurrentIndex(std::max(index, 0));
  load();
}

void ImportView::load() {
  const auto chosen = source();
  const auto archive = model_.archive();
  const auto show = [this](const Read& read) {
    take(read);
    present();
  };
  if (!model_.db() || !chosen || !archive) {
    // Without an archive there is nothing to compare with: no figures.
    load_.cancel();
    // Marked as answered although nothing was read: present() holds the blocker row back until the
    // chosen source has an answer, and the missing archive would otherwise go unexplained.
    load_.present(Read{.sourceID = sourceID_, .answered = true}, show);
    return present();
  }
  // The answer names the source it was read for; choosing another asks anew.
  const auto sourceID = chosen->id;
  // The read gets the two ids and the edits flag by value and uses no member of the view, so a
  // later choice can't change what it asks for. The last argument is an answered read without a
  // preview, which hides the preview section.
  load_.run(
      [sourceID, archiveID = archive->id, edits = AppModel::importsEdits(*chosen)](OrrinDatabase& db) {
        return Read{.sourceID = sourceID, .preview = db.importPreview(sourceID, archiveID, edits), .answered = true};
      },
      // Figures that could not be read are not shown as zeros.
      show, Read{.sourceID = sourceID, .answered = true});
  // Brings buttons and hints in line with the current facts without relying on the answer; show
  // presents once more when it has figures to store.
  present();
}

void ImportView::take(const Read& read) {
  preview_ = read.preview;
  // An unanswered read clears this, so it differs from the id of a chosen source and present()
  // keeps the blocker row hidden. With no source chosen both are empty and equal, which is why
  // present() also checks chosen.
  answeredFor_ = read.answered ? read.sourceID : std::nullopt;
}

void ImportView::sourcesChanged() {
  // Runs first so that the picker lists the new sources before choose() selects an entry in it.
  fillPicker();
  // A source removed elsewhere is no longer chosen.
  if (sourceID_ && !source()) choose(std::nullopt);
  else present();
}

void ImportView::fillPicker() {
  // Clearing and refilling moves the current index several times; the blocker keeps those steps
  // from reaching listeners as changes of selection.
  const QSignalBlocker quiet(picker_);
  const auto sources = importSources();
  const auto sameEntries = [&] {
    // Entry 0 is the prompt, so source i sits at i + 1 and three sources make four entries. Ids
    // are compared in order, which means a reordered list is rebuilt as well.
    if (picker_->count() != static_cast<int>(sources.size()) + 1) return false;
    for (int i = 0; i < static_cast<int>(sources.size()); ++i)
      if (picker_->itemData(i + 1).toLongLong() != sources[static_cast<std::size_t>(i)].id) return false;
    return true;
  };
  // A change of reachability only renames entries: an open list stays put.
  if (!sameEntries()) {
    picker_->clear();
    picker_->addItem(QStringLiteral("Bitte wählen"), QVariant::fromValue<qint64>(-1));
    // Added without text, since the loop below sets title and icon for new and kept entries alike.
    for (const auto& s : sources) picker_->addItem(QString(), QVariant::fromValue<qint64>(s.id));
  }
  for (int i = 0; i < static_cast<int>(sources.size()); ++i) {
    const auto& s = sources[static_cast<std::size_t>(i)];
    picker_->setItemText(i + 1, toQString(pickerTitle(s, storeState(s, model_.sourceStatus()))));
    picker_->setItemIcon(i + 1, Theme::symbolIcon(toQString(symbol(s.kind)), Theme::color(Theme::Tint::secondary)));
  }
  const int index = picker_->findData(QVariant::fromValue<qint64>(sourceID_.value_or(-1)));
  picker_->setCurrentIndex(std::max(index, 0));
}

// May be called at any time after construction and as often as needed: it reads the model and the
// stored preview afresh and starts no read. Anything that changes a fact used by importBlocker()
// has to end up here, or the buttons show an old state.
void ImportView::present() {
  const auto chosen = source();
  const auto f = facts();
  const auto blocked = importBlocker(f);
  importButton_->setEnabled(!blocked);
  // An open question follows the facts too: if a job starts or the drive goes away meanwhile, its
  // import button is disabled until the blocker is gone.
  if (confirmation_->pending()) confirmation_->importButton()->setEnabled(!blocked);
  // Until the first answer for a newly chosen source, why it is blocked is
  // not known yet; the button is held all the same.
  blockerRow_->setVisible(chosen && blocked && answeredFor_ == sourceID_);
  blockerLabel_->setText(toQString(blocked.value_or(std::string())));
  scanNow_->setVisible(offersScanNow(f));

  const auto archive = model_.archive();
  target_->setVisible(archive.has_value());
  noTarget_->setVisible(!archive);
  if (archive) target_->setText(QStringLiteral("Ziel: ") + toQString(archive->name) + QStringLiteral("/JJJJ/MM"));

  const auto& job = model_.job();
  transfer_->setVisible(job && job->progress.transfer.has_value());

  // At most one of the two hints shows: the first when there is no source to import from, the
  // second when there are some but none is chosen.
  const bool anySource = !importSources().empty();
  noSources_->setVisible(!anySource);
  chooseHint_->setVisible(anySource && !chosen);
  steps_->setVisible(chosen.has_value());
  history_->setVisible(chosen.has_value());
  if (chosen) presentSteps(*chosen);
  presentPreview();
}

void ImportView::presentSteps(const Source& source) {
  const auto& statuses = model_.sourceStatus();
  const auto status = statuses.find(source.id);
  // A source without a status entry isn't taken for a wrong volume. That warning takes precedence
  // over the offline one below, so the two don't show together.
  const bool wrongVolume =
      status != statuses.end() && status->second.kind == SourceAccess::Status::Case::wrongVolume;
  const auto state = storeState(source, statuses);
  wrongVolume_->setVisible(wrongVolume);
  // Worded as on the source's card, not the probe's own detail.
  if (wrongVolume) wrongVolumeLabel_->setText(toQString(storeUnavailable(source, state).value_or("")) + '.');
  const bool online = model_.isOnline(source);
  offline_->setVisible(!wrongVolume && !online);
  // The card's words without their "offline – ": "Freigabe nicht eingebunden".
  auto away = storeStateWords(source, state);
  // Cuts up to and including the first dash with its spaces. In "offline – Freigabe nicht
  // eingebunden" it is found at byte 7 and is 5 bytes long in UTF-8, so the rest starts at 12.
  // Text without the dash is kept whole.
  away = away.substr(away.find(" – ") == std::string::npos ? 0 : away.find(" – ") + std::string(" – ").size());
  offlineLabel_->setText(state == StoreState::answersNot
                             ? QStringLiteral("Der Speicherort antwortet nicht – Verbindung prüfen. Nichts wird als "
                                              "fehlend gewertet.")
                             : toQString(away) + QStringLiteral(" – bitte verbinden. Nichts wird als fehlend gewertet."));
  const bool idle = !model_.job().has_value();
  checkResources_->setVisible(source.kind == SourceKind::applePhotos);
  // Needs just an idle model, whereas the scan below also needs the source to be online.
  checkResources_->setEnabled(idle);
  scan_->setEnabled(idle && online);
}

void ImportView::presentPreview() {
  const auto chosen = source();
  previewSection_->setVisible(chosen && preview_);
  // Leaves notes and tiles as they are while the section is hidden. shownNotes_ still describes
  // the labels present, so the comparison below holds when a preview returns.
  if (!chosen || !preview_) return;
  const auto tiles = previewTiles(*preview_);
  // Tiles pair up by index with those made in previewSection(); the double bound keeps the loop
  // inside both lists.
  for (std::size_t i = 0; i < tiles.size() && i < tiles_.size(); ++i) {
    tiles_[i]->setValue(toQString(tiles[i].value));
    tiles_[i]->setTint(tint(tiles[i].tone));
  }
  // Progress reports arrive many times a second; the notes change only with the preview.
  auto notes = previewNotes(*preview_, chosen->kind);
  if (notes == shownNotes_) return;
  shownNotes_ = notes;
  // takeAt() hands over the layout item, and deleting that doesn't delete its widget, so both are
  // deleted here. It returns null once the layout is empty, which ends the loop.
  while (auto* item = notes_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (const auto& note : notes) {
    auto* label = styledLabel(toQString(note), Theme::TextStyle::callout, Theme::Tint::secondary);
    label->setObjectName(QStringLiteral("previewNote"));
    label->setWordWrap(true);
    notes_->addWidget(label);
  }
}

void ImportView::askToImport() {
  // Checks the facts again at the click instead of trusting the button's state. Passing means
  // there is a preview with at least one new file, so the 0 below is just the fallback for an
  // empty optional.
  if (!sourceID_ || blocker()) return;
  confirmation_->ask({*sourceID_, preview_ ? preview_->newFiles : 0});
}

void ImportView::startImport(const ImportConfirmation::Pending& pending) {
  const auto archive = model_.archive();
  std::optional<Source> chosen;
  // Goes by the id the question was asked for, not by sourceID_, so a selection changed in the
  // meantime can't redirect the import. If that source or the archive is gone by now, nothing is
  // started.
  for (const auto& s : model_.sources())
    if (s.id == pending.sourceID) chosen = s;
  if (!chosen || !archive) return;
  // Write access, room on the volume and the job itself are the model's.
  model_.importMissing(*chosen, *archive, true);
}

// --- Parts of the page ---------------------------------------------------------------

QWidget* ImportView::header() {
  auto* header = new PageHeader(QStringLiteral("Import"),
                                QStringLiteral("Apple Fotos, OneDrive, NAS-Ordner, externe Festplatte → Archiv/JJJJ/MM"),
                                QStringLiteral("square.and.arrow.down.on.square"));
  importButton_ = button(QStringLiteral("Importieren"), "importButton", header);
  QIcon icon;
  const auto symbol = QStringLiteral("arrow.down.to.line");
  // The white symbol suits the prominent button but not its disabled look, so each mode gets its
  // own pixmap.
  icon.addPixmap(Theme::symbolPixmap(symbol, 16, Qt::white, devicePixelRatioF()), QIcon::Normal);
  icon.addPixmap(Theme::symbolPixmap(symbol, 16, Theme::color(Theme::Tint::tertiary), devicePixelRatioF()),
                 QIcon::Disabled);
  importButton_->setIcon(icon);
  makeProminent(importButton_);
  connect(importButton_, &QPushButton::clicked, this, &ImportView::askToImport);
  header->accessory()->addWidget(importButton_);
  return header;
}

QWidget* ImportView::blockerRow() {
  blockerRow_ = new QWidget;
  blockerRow_->setObjectName(QStringLiteral("blockerRow"));
  auto* line = row(blockerRow_, 0, 10);
  blockerLabel_ = new SymbolLabel({}, QStringLiteral("info.circle"), Theme::Tint::secondary,
                                  Theme::TextStyle::callout, blockerRow_);
  blockerLabel_->setObjectName(QStringLiteral("blocker"));
  line->addWidget(blockerLabel_);
  scanNow_ = button(QStringLiteral("Jetzt scannen"), "scanNowButton", blockerRow_);
  scanNow_->setFont(Theme::font(Theme::TextStyle::callout));
  connect(scanNow_, &QPushButton::clicked, this, [this] {
    if (const auto chosen = source()) model_.scan(*chosen);
  });
  line->addWidget(scanNow_);
  line->addStretch(1);
  return blockerRow_;
}

QWidget* ImportView::sourceRow() {
  auto* host = new QWidget;
  host->setObjectName(QStringLiteral("sourceRow"));
  auto* line = row(host, 0, 10);
  line->addWidget(styledLabel(QStringLiteral("Quelle"), Theme::TextStyle::body, Theme::Tint::primary, host));
  picker_ = new SourcePicker(280, host);
  picker_->setObjectName(QStringLiteral("sourcePicker"));
  picker_->setAccessibleName(QStringLiteral("Quelle"));
  // activated fires for a choice made by the user, not for setCurrentIndex(), so choose() and
  // fillPicker() can set the index without coming back here. The prompt's -1 becomes no source.
  connect(picker_, &QComboBox::activated, this, [this](int index) {
    const auto id = picker_->itemData(index).toLongLong();
    choose(id < 0 ? std::nullopt : std::optional<std::int64_t>(id));
  });
  line->addWidget(picker_);
  auto* add = new AddSourceMenu(model_, host);
  add->setIconSize(QSize(14, 14));
  line->addWidget(add);
  line->addSpacing(16);
  noTarget_ = new SymbolLabel(QStringLiteral("Kein Archiv festgelegt (Bereich „Archiv“)"),
                              QStringLiteral("exclamationmark.triangle"), Theme::Tint::warning,
                              Theme::TextStyle::callout, host);
  noTarget_->setObjectName(QStringLiteral("noTarget"));
  line->addWidget(noTarget_);
  target_ = new SymbolLabel({}, QStringLiteral("externaldrive"), Theme::Tint::secondary, Theme::TextStyle::callout,
                            host);
  target_->setObjectName(QStringLiteral("target"));
  line->addWidget(target_);
  line->addStretch(1);
  return host;
}

Card* ImportView::steps() {
  steps_ = new Card;
  steps_->setObjectName(QStringLiteral("importSteps"));
  auto* body = steps_->body();
  body->setSpacing(10);
  body->addWidget(styledLabel(QStringLiteral("Ablauf"), Theme::TextStyle::headline, Theme::Tint::primary, steps_));

  // Makes a warning row with its own reassign button and adds it to the card. The label comes in
  // without a parent and is adopted by the row. Calls add to the body in order, so both warnings
  // stand above the first step.
  const auto warning = [this](SymbolLabel* label, const char* name) {
    auto* host = new QWidget(steps_);
    host->setObjectName(QString::fromLatin1(name));
    auto* line = row(host, 0, 10);
    label->setParent(host);
    label->label()->setWordWrap(true);
    line->addWidget(label, 1);
    auto* reassign = button(QStringLiteral("Neu zuordnen"), "reassignButton", host);
    connect(reassign, &QPushButton::clicked, this, [this] {
      // The source is looked up when the button is clicked, not captured when the row is built, so
      // the click acts on the current choice and does nothing if there is none.
      if (const auto chosen = source()) model_.reassignSource(*chosen);
    });
    line->addWidget(reassign);
    steps_->body()->addWidget(host);
    return host;
  };
  wrongVolumeLabel_ = new SymbolLabel({}, QStringLiteral("exclamationmark.triangle.fill"), Theme::Tint::danger);
  wrongVolume_ = warning(wrongVolumeLabel_, "wrongVolumeWarning");
  offlineLabel_ = new SymbolLabel({}, QStringLiteral("externaldrive.badge.xmark"), Theme::Tint::warning);
  offline_ = warning(offlineLabel_, "offlineWarning");

  auto* first = new QWidget(steps_);
  auto* line = row(first, 0, 10);
  line->addWidget(styledLabel(QStringLiteral("1. Inventarisieren und Prüfsummen berechnen (nur lesend)"),
                              Theme::TextStyle::body, Theme::Tint::secondary, first));
  line->addStretch(1);
  checkResources_ = button(QStringLiteral("Ressourcen prüfen"), "checkResourcesButton", first);
  connect(checkResources_, &QPushButton::clicked, this, [this] {
    if (const auto chosen = source()) model_.hashPhotos(*chosen, true);
  });
  line->addWidget(checkResources_);
  scan_ = button(QStringLiteral("Scannen"), "scanButton", first);
  connect(scan_, &QPushButton::clicked, this, [this] {
    if (const auto chosen = source()) model_.scan(*chosen);
  });
  line->addWidget(scan_);
  body->addWidget(first);
  body->addWidget(styledLabel(QStringLiteral("2. Vorschau prüfen · 3. Importieren · 4. Bericht"),
                              Theme::TextStyle::body, Theme::Tint::secondary, steps_));
  return steps_;
}

QWidget* ImportView::previewSection() {
  previewSection_ = new QWidget;
  previewSection_->setObjectName(QStringLiteral("importPreview"));
  auto* layout = column(previewSection_, 0, 8);
  layout->addWidget(
      styledLabel(QStringLiteral("Importvorschau"), Theme::TextStyle::headline, Theme::Tint::primary, previewSection_));
  auto* grid = new TileGrid(170, 12, previewSection_);
  // An empty preview supplies titles, symbols and zero values, so the tiles exist before any
  // figures do. Later updates change value and tint alone; title, symbol and object name stay as
  // set here.
  for (const auto& tile : previewTiles({})) {
    auto* t = new StatTile(toQString(tile.title), toQString(tile.value), toQString(tile.symbol), tint(tile.tone), grid);
    t->setObjectName(QStringLiteral("tile.") + toQString(tile.title));
    tiles_.push_back(t);
    grid->add(t);
  }
  layout->addWidget(grid);
  // The notes get a column of their own because presentPreview() empties that whole layout;
  // heading and tiles must not share it.
  auto* notes = new QWidget(previewSection_);
  notes_ = column(notes, 0, 4);
  layout->addWidget(notes);
  return previewSection_;
}

}  // namespace orrin
