/*
 * Builds a scrolling page of four cards and keeps it in step with the model. The analysis controls
 * write straight to the settings store, and the store's change signal leads back to
 * showSettings(), which sets them all with their signals blocked, so a change goes round once. The
 * update card talks to the updater instead of the store. The database size and the log come
 * through load(), which runs at the start and on each new revision and redraws only what differs.
 * The cards must be built before showSettings() and load(), which fill the widgets they create.
 */
#include "Views/Settings/SettingsView.hpp"

#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include "AppModel.hpp"
#include "Formatting.hpp"
#include "Help/AppUpdaterController.hpp"
#include "QtConversions.hpp"
#include "Views/Shell/Components.hpp"
#include "Views/Settings/SettingsValues.hpp"

namespace orrin {

namespace {

// Shown in place of the path when the database has none.
const QString dash = QStringLiteral("–");

QLabel* headline(const QString& text, QWidget* parent) {
  return styledLabel(text, Theme::TextStyle::headline, Theme::Tint::primary, parent);
}

QLabel* caption(const QString& text, QWidget* parent) {
  auto* label = styledLabel(text, Theme::TextStyle::caption, Theme::Tint::secondary, parent);
  label->setWordWrap(true);
  return label;
}

/// The text style's size in the fixed-pitch font: action keys and paths.
QFont monospaced(Theme::TextStyle style) {
  auto font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // The system's fixed font comes in a size of its own, so the theme's is copied over. This relies
  // on the theme sizing its fonts in pixels: pixelSize() gives -1 for one set in points.
  font.setPixelSize(Theme::font(style).pixelSize());
  return font;
}

QVBoxLayout* column(int spacing) {
  auto* layout = new QVBoxLayout;
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  return layout;
}

/// A labelled integer control whose arrows stop at the key's bounds.
QSpinBox* stepper(const QString& label, const char* name, const AppSettings::Key<int>& key, QBoxLayout* into,
                  QWidget* parent) {
  auto* row = new QHBoxLayout;
  row->setSpacing(6);
  auto* title = styledLabel(label, Theme::TextStyle::body, Theme::Tint::primary, parent);
  auto* box = new QSpinBox(parent);
  box->setObjectName(QString::fromLatin1(name));
  // A new box starts at 0, and this may move it into the key's bounds. Callers connect
  // valueChanged only afterwards, so that move is not stored as a choice.
  box->setRange(key.lowest, key.highest);
  box->setSingleStep(1);
  box->setMinimumWidth(64);
  title->setBuddy(box);
  row->addWidget(title);
  row->addWidget(box);
  row->addStretch(1);
  into->addLayout(row);
  return box;
}

}  // namespace

SettingsView::SettingsView(AppModel& model, AppUpdaterController& updater, QWidget* parent)
    : QScrollArea(parent), model_(model), updater_(updater), load_(model, this) {
  setObjectName(QStringLiteral("settings"));
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* page = new QWidget(this);
  page->setObjectName(QStringLiteral("settingsPage"));
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(24, 24, 24, 24);
  layout->setSpacing(16);
  layout->addWidget(new PageHeader(QStringLiteral("Einstellungen"),
                                   QStringLiteral("Analyse, Updates, Datenbank und Protokoll"),
                                   QStringLiteral("gearshape"), page));
  layout->addWidget(analysisCard());
  layout->addWidget(updateCard());
  layout->addWidget(databaseCard());
  layout->addWidget(auditCard());
  layout->addStretch(1);
  setWidget(page);

  // Fills the controls for the first time. Their handlers are connected by now, but showSettings()
  // blocks the signals, so opening the page writes nothing back.
  showSettings();
  // Another screen bound to the same key shows its change here at once.
  connect(&model_.settings(), &SettingsStore::changed, this, &SettingsView::showSettings);
  connect(&model_, &AppModel::revisionChanged, this, &SettingsView::load);
  connect(&model_, &AppModel::jobChanged, this, [this] { cleanup_->setEnabled(!model_.job()); });
  load();
}

QWidget* SettingsView::analysisCard() {
  // The page is set on the scroll area only after the cards are built, so widget() is still null
  // here; the card gets its parent when the page's layout takes it.
  auto* card = new Card(widget());
  card->setObjectName(QStringLiteral("analysisCard"));
  auto* body = card->body();
  body->setSpacing(14);
  body->addWidget(headline(QStringLiteral("Analyse und Abruf"), card));

  hashParallelism_ = stepper(QStringLiteral("Parallele Prüfsummen:"), "hashParallelism", AppSettings::hashParallelism,
                             body, card);
  hashParallelism_->setToolTip(QStringLiteral("Höhere Werte belasten das NAS stärker"));

  auto* imports = column(4);
  importParallelism_ = stepper(QStringLiteral("Parallele Importe und Sicherungen:"), "importParallelism",
                               AppSettings::importParallelism, imports, card);
  imports->addWidget(caption(toQString(SettingsValues::importCaption(model_.machine().maxBlockingTasks())), card));
  body->addLayout(imports);

  auto* threshold = column(4);
  thresholdLabel_ = styledLabel({}, Theme::TextStyle::body, Theme::Tint::primary, card);
  thresholdLabel_->setObjectName(QStringLiteral("visualThresholdLabel"));
  threshold_ = new QSlider(Qt::Horizontal, card);
  threshold_->setObjectName(QStringLiteral("visualThreshold"));
  // The slider counts whole ticks from the lowest threshold: tick 5 stands for 0.10 + 5 × 0.05 =
  // 0.35.
  threshold_->setRange(0, SettingsValues::thresholdTicks);
  threshold_->setSingleStep(1);
  threshold_->setPageStep(1);
  threshold_->setMaximumWidth(420);
  threshold->addWidget(thresholdLabel_);
  threshold->addWidget(threshold_);
  threshold->addWidget(caption(QStringLiteral("Niedriger = strenger. Treffer sind immer nur Vorschläge."), card));
  body->addLayout(threshold);

  allowNetwork_ = new QCheckBox(QStringLiteral("Originale bei Bedarf aus iCloud laden"), card);
  allowNetwork_->setObjectName(QStringLiteral("allowNetwork"));
  allowNetwork_->setToolTip(
      QStringLiteral("Für Prüfsummen und Import von Apple-Fotos-Originalen, die nicht lokal vorliegen"));
  body->addWidget(allowNetwork_);

  auto* assistant = column(4);
  aiEnabled_ = new QCheckBox(QStringLiteral("Lokale KI (Apple Intelligence) verwenden"), card);
  aiEnabled_->setObjectName(QStringLiteral("aiEnabled"));
  aiStatus_ = caption({}, card);
  aiStatus_->setObjectName(QStringLiteral("aiStatus"));
  assistant->addWidget(aiEnabled_);
  assistant->addWidget(aiStatus_);
  body->addLayout(assistant);

  // The handlers capture this reference, which names the model's own store and not a local copy,
  // so they stay usable after the method returns for as long as the store lives.
  auto& store = model_.settings();
  connect(hashParallelism_, &QSpinBox::valueChanged, this,
          [&store](int value) { store.setValue(AppSettings::hashParallelism.name, value); });
  connect(importParallelism_, &QSpinBox::valueChanged, this,
          [&store](int value) { store.setValue(AppSettings::importParallelism.name, value); });
  // Stores the tick's threshold and leaves the label alone; its text follows when the store
  // reports the change and showSettings() runs.
  connect(threshold_, &QSlider::valueChanged, this, [&store](int tick) {
    store.setValue(AppSettings::visualThreshold.name, SettingsValues::thresholdAt(tick));
  });
  connect(allowNetwork_, &QCheckBox::toggled, this,
          [&store](bool on) { store.setValue(AppSettings::allowNetwork.name, on); });
  connect(aiEnabled_, &QCheckBox::toggled, this, [&store](bool on) { store.setValue(AppSettings::aiEnabled.name, on); });
  return card;
}

QWidget* SettingsView::updateCard() {
  auto* card = new Card(widget());
  card->setObjectName(QStringLiteral("updateCard"));
  auto* body = card->body();
  body->setSpacing(8);
  auto* row = new QHBoxLayout;
  row->addWidget(headline(QStringLiteral("Softwareupdate"), card), 0, Qt::AlignVCenter);
  row->addStretch(1);
  row->addWidget(new CheckForUpdatesButton(updater_, card), 0, Qt::AlignVCenter);
  body->addLayout(row);

  auto& updater = updater_.controller();
  auto* automatic = new QCheckBox(QStringLiteral("Automatisch nach Updates suchen"), card);
  automatic->setObjectName(QStringLiteral("automaticUpdates"));
  // This state lives in the updater, so showSettings() does not refresh it; it is read once here,
  // before the handler is connected, so that setting it writes nothing back.
  automatic->setChecked(updater.automaticallyChecksForUpdates());
  // An updater that cannot check (the package manager's case) has no schedule to switch.
  automatic->setEnabled(updater_.canCheckForUpdates());
  connect(&updater_, &AppUpdaterController::canCheckForUpdatesChanged, automatic, &QWidget::setEnabled);
  connect(automatic, &QCheckBox::toggled, this,
          [&updater](bool on) { updater.setAutomaticallyChecksForUpdates(on); });
  body->addWidget(automatic);

  auto text = AppInfo::displayVersion() +
              QStringLiteral(" · Updates kommen über die Paketverwaltung des Systems und werden nur mit gültiger "
                             "Signatur installiert.");
  // The sentence is added only when a check has taken place; the caption is put together once,
  // when the card is built.
  if (const auto last = updater.lastUpdateCheckDate())
    text += QStringLiteral(" Zuletzt geprüft: ") + abbreviatedDateTime(toDate(*last)) + QStringLiteral(".");
  auto* note = caption(text, card);
  note->setObjectName(QStringLiteral("updateCaption"));
  body->addWidget(note);
  return card;
}

QWidget* SettingsView::databaseCard() {
  auto* card = new Card(widget());
  card->setObjectName(QStringLiteral("databaseCard"));
  auto* body = card->body();
  body->setSpacing(6);
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  row->addWidget(headline(QStringLiteral("Datenbank"), card), 0, Qt::AlignVCenter);
  size_ = styledLabel({}, Theme::TextStyle::callout, Theme::Tint::secondary, card);
  size_->setObjectName(QStringLiteral("databaseSize"));
  row->addWidget(size_, 0, Qt::AlignVCenter);
  row->addStretch(1);
  cleanup_ = new QPushButton(Theme::symbolIcon(QStringLiteral("wand.and.sparkles")),
                             QStringLiteral("Datenbank bereinigen"), card);
  cleanup_->setObjectName(QStringLiteral("cleanupDatabase"));
  cleanup_->setToolTip(QStringLiteral(
      "Entfernt Inhalte, Metadaten und Vorschauen, die zu keiner Quelle mehr gehören, und verkleinert die Datei. "
      "Dateien auf Datenträgern bleiben unverändert."));
  // Covers a page opened while a job is running; after that the constructor's jobChanged handler
  // keeps the button in step.
  cleanup_->setEnabled(!model_.job());
  connect(cleanup_, &QPushButton::clicked, this, [this] { model_.cleanupDatabase(); });
  row->addWidget(cleanup_, 0, Qt::AlignVCenter);
  body->addLayout(row);

  const auto* db = model_.db();
  // There may be no database, or one without a URL. Both end in the dash with no tooltip, and the
  // URL is dereferenced only when this holds.
  const bool known = db && db->url();
  auto* path = new ElidedLabel(known ? toQString(*db->url()) : dash, Theme::TextStyle::caption,
                               Theme::Tint::secondary, Qt::ElideMiddle, card);
  path->setObjectName(QStringLiteral("databasePath"));
  path->setFont(monospaced(Theme::TextStyle::caption));
  path->setTextInteractionFlags(Qt::TextSelectableByMouse);
  path->setFullTextToolTip(known);
  body->addWidget(path);
  body->addWidget(caption(QStringLiteral("Datenbank und Vorschauen liegen lokal auf diesem Rechner, nicht auf dem NAS."),
                          card));
  // Needed even though load() follows: load() redraws the size only when it differs from dbBytes_,
  // so an equal value would leave the label empty.
  showSize();
  return card;
}

QWidget* SettingsView::auditCard() {
  auto* card = new Card(widget());
  card->setObjectName(QStringLiteral("auditCard"));
  auto* body = card->body();
  body->setSpacing(6);
  body->addWidget(headline(QStringLiteral("Protokoll"), card));
  // The rows get a layout of their own so that showAudit() can empty it without touching the
  // headline. It starts empty and is filled once the log is loaded.
  auditRows_ = column(6);
  body->addLayout(auditRows_);
  return card;
}

void SettingsView::showSettings() {
  // Blocked until the method ends, because setting a control would otherwise write to the store. A
  // stored threshold between two ticks would even be altered: 0.37 lies 5.4 steps up, goes to tick
  // 5 and would be saved as 0.35.
  const QSignalBlocker hash(hashParallelism_), import(importParallelism_), threshold(threshold_),
      network(allowNetwork_), ai(aiEnabled_);
  hashParallelism_->setValue(model_.setting(AppSettings::hashParallelism));
  importParallelism_->setValue(model_.setting(AppSettings::importParallelism));
  const double value = model_.setting(AppSettings::visualThreshold);
  threshold_->setValue(SettingsValues::thresholdTick(value));
  // The text is taken from the slider's tick and not from the stored value, so label and handle
  // agree: for a stored 0.37 both show 0.35.
  thresholdLabel_->setText(QStringLiteral("Schwelle visuelle Ähnlichkeit: ") +
                           toQString(SettingsValues::thresholdText(SettingsValues::thresholdAt(threshold_->value()))));
  allowNetwork_->setChecked(model_.setting(AppSettings::allowNetwork));
  aiEnabled_->setChecked(model_.setting(AppSettings::aiEnabled));
  showIntelligenceStatus();
}

void SettingsView::showIntelligenceStatus() {
  // The status is asked with the switch's current setting, and showSettings() calls this on each
  // change, so the line follows the check box above it.
  const auto status = model_.intelligence().status(model_.setting(AppSettings::aiEnabled));
  aiStatus_->setText(toQString(status.title() + ": " + status.explanation()) +
                     QStringLiteral(" Es werden keine Daten an externe Dienste übertragen; GPS-Daten werden nie "
                                    "übergeben."));
}

void SettingsView::showSize() { size_->setText(toQString(fileByteCount(dbBytes_))); }

void SettingsView::showAudit() {
  // takeAt() hands over the layout item and gives null once none is left. It frees neither the
  // item nor the row in it, so both are deleted, the row first because it is reached through the
  // item.
  while (auto* item = auditRows_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (const auto& entry : audit_) {
    auto* row = new QWidget(auditRows_->parentWidget());
    row->setObjectName(QStringLiteral("auditRow"));
    row->setProperty("entryID", static_cast<qlonglong>(entry.id));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    auto* time = styledLabel(abbreviatedDateTime(entry.at), Theme::TextStyle::caption, Theme::Tint::secondary,
                             row);
    // Each row has its own layout, so fixed widths are what line up the times and actions from row
    // to row.
    time->setFixedWidth(140);
    auto* action = styledLabel(toQString(entry.action), Theme::TextStyle::caption, Theme::Tint::primary, row);
    action->setFont(monospaced(Theme::TextStyle::caption));
    action->setFixedWidth(150);
    auto* text = new ElidedLabel(toQString(SettingsValues::auditText(entry.subject, entry.detail)),
                                 Theme::TextStyle::caption, Theme::Tint::primary, Qt::ElideRight, row);
    text->setObjectName(QStringLiteral("auditText"));
    text->setMaximumLines(2);
    line->addWidget(time, 0, Qt::AlignTop);
    line->addWidget(action, 0, Qt::AlignTop);
    line->addWidget(text, 1, Qt::AlignTop);
    auditRows_->addWidget(row);
  }
}

void SettingsView::load() {
  // The first function captures nothing of the view and works on the database alone; the second
  // receives its result and is the one that touches members and widgets.
  load_.run(
      [](OrrinDatabase& db) {
        Loaded loaded;
        // A log that cannot be read stays empty; the size still shows.
        try {
          loaded.audit = db.auditLog(auditLimit);
        } catch (...) {
        }
        // Stands outside the try block: if the size cannot be read, the exception leaves the
        // function and no result is returned.
        loaded.bytes = db.databaseBytes();
        return loaded;
      },
      [this](const Loaded& loaded) {
        if (loaded.bytes != dbBytes_) {
          dbBytes_ = loaded.bytes;
          showSize();
        }
        // The log's rows are made anew only when an entry came or went.
        if (loaded.audit != audit_) {
          // Stored before the call because showAudit() builds its rows from audit_. After a failed
          // read the list is empty, so rows shown earlier are removed.
          audit_ = loaded.audit;
          showAudit();
        }
      });
}

}  // namespace orrin
