/*
 * Draws the sources area: a tab picker over one screen at a time, and the overview screen with a
 * card per input source. SourcesOverview keeps two kinds of state that change apart: the cards in
 * shown_, kept in step with the model's source list by followSources, and the figures in data_,
 * read from the database by load and put into the cards by showData. followJob then sets which
 * buttons may be pressed. The cards reach the other tabs through callbacks that SourcesView hands
 * in, and switching a tab destroys the screen left behind.
 */
#include "Views/Sources/SourcesView.hpp"
#include "Views/Shell/SourcePresentation.hpp"

#include <QApplication>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <set>
#include <utility>

#include "AppModel.hpp"
#include "Formatting.hpp"
#include "QtConversions.hpp"
#include "Views/Sources/ApplePhotosView.hpp"
#include "Views/Shell/Components.hpp"
#include "Views/Sources/ImportView.hpp"
#include "Views/Shell/SourceComponents.hpp"

namespace orrin {

// --- Texts and widths ---------------------------------------------------------------

std::string_view title(SourcesTab tab) {
  // These texts label the picker and are also what sourcesTab compares against, so changing one
  // changes what that lookup accepts.
  switch (tab) {
    case SourcesTab::overview: return "Übersicht";
    case SourcesTab::photos: return "Apple Fotos";
    case SourcesTab::importer: return "Import";
  }
  return {};
}

// The inverse of title, by exact comparison: "Import" gives the importer tab, while "import" or an
// empty text gives none.
std::optional<SourcesTab> sourcesTab(std::string_view text) {
  for (const auto tab : sourcesTabs)
    if (title(tab) == text) return tab;
  return std::nullopt;
}

// The pixel widths of the archived and the likely part; what is left of the width counts as
// missing. With 200 files, 120 archived and 30 likely, a width of 400 gives 240 and 60, leaving
// 100. A total of 0 is divided as 1, so an empty source causes no division by zero.
CoverageWidths coverageWidths(const CoverageReport& report, double width) {
  const double d = static_cast<double>(std::max<std::int64_t>(report.total, 1));
  return {width * static_cast<double>(report.archived) / d, width * static_cast<double>(report.likelyArchived) / d};
}

namespace {

// A run without an end time is dated by its start.
QString lastScanText(const ScanRun& run) {
  return abbreviatedDateTime(run.finishedAt.value_or(run.startedAt)) + QStringLiteral(" · ") +
         toQString(scanRunStatus(run));
}

}  // namespace

// --- CoverageBar ----------------------------------------------------------------------

CoverageBar::CoverageBar(const CoverageReport& report, QWidget* parent) : QWidget(parent), report_(report) {
  setObjectName(QStringLiteral("coverageBar"));
  setFixedHeight(8);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // The bar tells its shares by colour and length alone, so the archived count and the total are
  // given as text for screen readers.
  setAccessibleName(toQString(groupedCount(report.archived)) + QStringLiteral(" von ") + toQString(groupedCount(report.total)) +
                    QStringLiteral(" im Archiv"));
}

QSize CoverageBar::sizeHint() const { return {200, 8}; }

// Paints three plain rectangles side by side under a rounded clip. The radius of 4 is half the
// fixed height of 8, which makes the ends half circles whichever part lies there.
void CoverageBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(rect()), 4, 4);
  painter.setClipPath(clip);
  const double width = this->width();
  const auto parts = coverageWidths(report_, width);
  auto missing = Theme::danger();
  missing.setAlphaF(0.7f);
  painter.fillRect(QRectF(0, 0, parts.archived, height()), Theme::ok());
  painter.fillRect(QRectF(parts.archived, 0, parts.likely, height()), Theme::warning());
  // The rest is measured from the painted parts instead of the report's missing count, so the bar
  // is filled to its end. The clamp keeps the width from turning negative when rounding or the
  // counts take the two parts past the full width.
  const double rest = parts.archived + parts.likely;
  painter.fillRect(QRectF(rest, 0, std::max(0.0, width - rest), height()), missing);
}

// --- SourcesOverview ----------------------------------------------------------------------

SourcesOverview::SourcesOverview(AppModel& model, std::function<void(std::int64_t)> openImport,
                                 std::function<void()> openPhotos, QWidget* parent)
    : QWidget(parent),
      model_(model),
      openImport_(std::move(openImport)),
      openPhotos_(std::move(openPhotos)),
      load_(model, this) {
  setObjectName(QStringLiteral("sourcesOverview"));
  auto* page = scrolledPage(this, QStringLiteral("sourcesPage"));
  auto* layout = column(page, 24, 16);
  auto* header = new PageHeader(QStringLiteral("Quellen"), QStringLiteral("Woher deine Fotos kommen – Ambrelon liest hier nur"),
                                QStringLiteral("tray.2"), page);
  header->accessory()->addWidget(new AddSourceMenu(model_, header));
  layout->addWidget(header);
  layout->addWidget(new DataFlowCard(page));
  // The cards get a host and a column of their own, so that a position in cards_ equals the
  // position in the order arrange is given; the page header and the stretch stay outside that
  // count.
  cardsHost_ = new QWidget(page);
  cards_ = column(cardsHost_, 0, 16);
  layout->addWidget(cardsHost_);
  layout->addStretch(1);
  // One dialog serves the cards together; the source to remove is passed when it is asked.
  removing_ = new RemoveSourceConfirmation(model_, this);

  connect(&model_, &AppModel::revisionChanged, this, &SourcesOverview::load);
  connect(&model_, &AppModel::sourcesChanged, this, &SourcesOverview::followSources);
  connect(&model_, &AppModel::jobChanged, this, &SourcesOverview::followJob);
  connect(&model_, &AppModel::sourceStatusChanged, this, &SourcesOverview::followJob);
  // The cards are made before the figures are asked for: showData only fills cards that are
  // already in shown_. Until the first answer comes, their counts read "–".
  followSources();
  load();
}

void SourcesOverview::load() {
  const auto sources = model_.inputSources();
  // The source list is copied into the query, which therefore needs nothing from this widget. When
  // the answer arrives, data_ is swapped first and the old value passed on, because showData
  // compares the two and coverage reads the new figures from data_.
  load_.run(
      [sources](OrrinDatabase& db) {
        // One query after the other; a failure only leaves that source's entry out.
        SourcesOverviewData data;
        for (const auto& source : sources) {
          try {
            data.reports[source.id] = db.coverage(source.id);
          } catch (...) {
          }
          try {
            // A source without a run gets no entry, which figures shows as "noch nie".
            const auto runs = db.scanRuns(source.id, 50);
            if (!runs.empty()) data.lastScan[source.id] = runs.front();
          } catch (...) {
          }
          if (source.kind != SourceKind::oneDrive) continue;
          try {
            data.conflicts[source.id] = db.possibleConflictCopies(source.id);
          } catch (...) {
          }
        }
        return data;
      },
      [this](const SourcesOverviewData& data) { showData(std::exchange(data_, data)); });
}

namespace {

/// Whether two maps by source id hold the same entry, or none, for `id`.
template <class Map>
bool sameEntry(const Map& a, const Map& b, std::int64_t id) {
  // An entry missing on both sides counts as the same, one missing on a single side as a change. A
  // source whose first report arrives is thus redrawn, while one without conflict copies before
  // and after is not.
  const auto x = a.find(id);
  const auto y = b.find(id);
  if (x == a.end() || y == b.end()) return (x == a.end()) == (y == b.end());
  return x->second == y->second;
}

/// Takes `widget` out of its layout and away.
void discard(QWidget* widget) {
  // Hidden and unparented at once, so that a findChild by object name on the card meets the
  // replacement and not the old part. The deletion waits for the event loop, since the call may
  // come from a signal of a button or menu inside this very widget.
  widget->hide();
  widget->setParent(nullptr);
  widget->deleteLater();
}

}  // namespace

// Redraws the coverage part of those cards whose report, last scan or conflict count differs
// between `before` and data_. The others keep their widgets, so a load that brings nothing new
// causes no flicker or new layout.
void SourcesOverview::showData(const SourcesOverviewData& before) {
  for (auto& [id, parts] : shown_) {
    if (sameEntry(before.reports, data_.reports, id) && sameEntry(before.lastScan, data_.lastScan, id) &&
        sameEntry(before.conflicts, data_.conflicts, id))
      continue;
    // Looked up before the new part joins the card, as both carry the same object name.
    auto* old = parts.card->findChild<QWidget*>(QStringLiteral("sourceCoverage"));
    auto* fresh = coverage(parts.source);
    fresh->setParent(parts.card);
    if (old) {
      // replaceWidget hands back the old layout item, which now belongs to the caller; deleting it
      // does not delete the widget, which discard takes away.
      delete parts.card->body()->replaceWidget(old, fresh);
      discard(old);
    } else {
      parts.card->body()->addWidget(fresh);
    }
    // Shown at once, not on the next turn of the event loop.
    fresh->show();
  }
}

// Brings the column in line with the model: collects the wanted widgets in display order, reusing
// those already there, drops what is no longer wanted, then arranges. The pointers noArchive_ and
// noSources_ double as the record of whether their card is shown, so they are cleared when it goes
// and a later call can make it again.
void SourcesOverview::followSources() {
  std::vector<QWidget*> order;
  if (!model_.archive()) {
    if (!noArchive_) {
      noArchive_ = new Card(cardsHost_);
      noArchive_->setObjectName(QStringLiteral("noArchiveWarning"));
      auto* label = new SymbolLabel(QStringLiteral("Noch kein Archiv festgelegt – ohne Archiv sind Abgleich und "
                                                   "Import nicht möglich (Bereich „Archiv“)."),
                                    QStringLiteral("exclamationmark.triangle"), Theme::Tint::warning,
                                    Theme::TextStyle::callout, noArchive_);
      label->label()->setWordWrap(true);
      noArchive_->body()->addWidget(label);
    }
    order.push_back(noArchive_);
  } else if (noArchive_) {
    cards_->removeWidget(noArchive_);
    discard(std::exchange(noArchive_, nullptr));
  }
  const auto sources = model_.inputSources();
  if (sources.empty()) {
    if (!noSources_) {
      noSources_ = new EmptyHint(QStringLiteral("Noch keine Quelle – über „Quelle hinzufügen“ Apple Fotos, OneDrive, "
                                                "NAS-Ordner oder externe Festplatte einrichten"),
                                 QStringLiteral("tray"), cardsHost_);
      noSources_->setObjectName(QStringLiteral("noSourcesHint"));
    }
    order.push_back(noSources_);
  } else if (noSources_) {
    cards_->removeWidget(noSources_);
    discard(std::exchange(noSources_, nullptr));
  }
  // Ids seen in this pass; a card whose id is not among them belongs to a source that is gone.
  std::set<std::int64_t> present;
  for (const auto& source : sources) {
    present.insert(source.id);
    auto found = shown_.find(source.id);
    if (found == shown_.end()) found = shown_.emplace(source.id, card(source)).first;
    else if (found->second.source != source) fill(found->second, source);
    // The order follows the model's list. shown_ is sorted by id and cannot give it.
    order.push_back(found->second.card);
  }
  // Done before arranging, because arrange places the wanted widgets but takes none away. erase
  // returns the next entry, so the loop steps on by itself only where a card stays.
  for (auto it = shown_.begin(); it != shown_.end();) {
    if (present.contains(it->first)) {
      ++it;
      continue;
    }
    cards_->removeWidget(it->second.card);
    discard(it->second.card);
    it = shown_.erase(it);
  }
  arrange(order);
  // New cards and remade headers start with their scan button and menu enabled; this sets them to
  // the current job and online state.
  followJob();
}

// Moves only what stands in the wrong place. From A, B, C to the order C, A, B, the first step
// takes C out and inserts it at 0; A and B then already match and are not touched, which spares
// their focus and state.
void SourcesOverview::arrange(const std::vector<QWidget*>& widgets) {
  for (int i = 0; i < static_cast<int>(widgets.size()); ++i) {
    auto* item = cards_->itemAt(i);
    if (item && item->widget() == widgets[static_cast<std::size_t>(i)]) continue;
    auto* widget = widgets[static_cast<std::size_t>(i)];
    cards_->removeWidget(widget);
    cards_->insertWidget(i, widget);
    widget->show();
  }
}

// The source as its card last took it over; none once the card is gone. Button and menu actions
// keep just the id and ask here when triggered, because fill leaves them connected while the name
// or location changes.
std::optional<Source> SourcesOverview::current(std::int64_t id) const {
  const auto found = shown_.find(id);
  return found == shown_.end() ? std::nullopt : std::optional(found->second.source);
}

// Sets the buttons by what can be done now: scanning needs an idle app and the source online, the
// menu an idle app. The children are found by object name, and an Apple Fotos card simply has no
// scan button to find.
void SourcesOverview::followJob() {
  const bool idle = !model_.job().has_value();
  for (const auto& [id, parts] : shown_) {
    if (auto* scan = parts.card->findChild<QPushButton*>(QStringLiteral("scanButton"))) {
      const bool enabled = idle && model_.isOnline(parts.source);
      // Disabled, the button hands its focus on to the next one of its card;
      // enabled again, it takes it back while the focus is still there.
      if (!enabled && scan->hasFocus()) focusedScan_ = scan;
      scan->setEnabled(enabled);
      if (enabled && focusedScan_ == scan) {
        focusedScan_ = nullptr;
        if (const auto* focus = QApplication::focusWidget(); focus && parts.card->isAncestorOf(focus))
          scan->setFocus(Qt::OtherFocusReason);
      }
    }
    if (auto* menu = parts.card->findChild<QToolButton*>(QStringLiteral("sourceMenu"))) menu->setEnabled(idle);
    // Independent of a running job, since this button only opens the import tab.
    if (auto* import = parts.card->findChild<QPushButton*>(QStringLiteral("importButton")))
      import->setEnabled(model_.archive().has_value());
  }
}

SourcesOverview::SourceCard SourcesOverview::card(const Source& source) {
  SourceCard parts{.source = source, .card = new Card(cardsHost_)};
  parts.card->setObjectName(QStringLiteral("sourceCard.") + QString::number(source.id));
  parts.card->body()->setSpacing(12);
  // header also writes the name, location and status pointers into `parts`, which fill later
  // relies on.
  parts.header = header(source, parts);
  parts.card->body()->addWidget(parts.header);
  parts.card->body()->addWidget(coverage(source));
  return parts;
}

// Takes over a changed source. With the same kind only the three labels are updated, so the
// buttons keep their focus and an open menu stays open. The figures are left to showData.
void SourcesOverview::fill(SourceCard& parts, const Source& source) {
  const bool sameKind = parts.source.kind == source.kind;
  parts.source = source;
  if (!sameKind) {
    // Another kind has other actions: only then is the header made anew.
    auto* fresh = header(source, parts);
    // By now header has pointed name, location and status at the new labels, so nothing in `parts`
    // refers to the old header's children when it goes.
    delete parts.card->body()->replaceWidget(parts.header, fresh);
    discard(std::exchange(parts.header, fresh));
    return;
  }
  parts.name->setFullText(toQString(source.name));
  parts.location->setFullText(toQString(sourceDetail(source, photoLibraryFolder())));
  parts.status->setSource(source);
}

// Builds the part from data_ as it stands, without a parent: the caller puts it into the card. Its
// object name is how showData finds it again.
QWidget* SourcesOverview::coverage(const Source& source) {
  // Its own column in the card: a changed load replaces it and leaves the
  // header with its buttons and menu alone.
  auto* part = new QWidget;
  part->setObjectName(QStringLiteral("sourceCoverage"));
  auto* body = column(part, 0, 12);
  const auto found = data_.reports.find(source.id);
  body->addWidget(new CoverageBar(found == data_.reports.end() ? CoverageReport{} : found->second, part));
  body->addWidget(figures(source));
  if (found != data_.reports.end() && found->second.likelyArchived >= 1) {
    auto* hint = styledLabel(QStringLiteral("„Wahrscheinlich“ beruht auf Dateiname und Aufnahmezeit (nur Originale). "
                                            "Für eine sichere Aussage Prüfsummen berechnen."),
                             Theme::TextStyle::caption, Theme::Tint::secondary, part);
    hint->setObjectName(QStringLiteral("likelyHint"));
    hint->setWordWrap(true);
    body->addWidget(hint);
  }
  // Entries exist for OneDrive sources alone, because load asks for conflict copies only there; no
  // check of the kind is needed here.
  if (const auto conflicts = data_.conflicts.find(source.id);
      conflicts != data_.conflicts.end() && conflicts->second > 0) {
    auto* hint = new SymbolLabel(toQString(groupedCount(conflicts->second)) +
                                     QStringLiteral(" mögliche OneDrive-Konfliktkopien (Dateiname mit Gerätezusatz). "
                                                    "Inhaltsgleiche Dateien werden ohnehin nur einmal archiviert."),
                                 QStringLiteral("doc.on.doc"), Theme::Tint::warning, Theme::TextStyle::caption, part);
    hint->setObjectName(QStringLiteral("conflictHint"));
    hint->label()->setWordWrap(true);
    body->addWidget(hint);
  }
  return part;
}

QWidget* SourcesOverview::header(const Source& source, SourceCard& parts) {
  auto* row = new QWidget;
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(8);
  auto* identity = new QWidget(row);
  auto* lines = column(identity, 0, 2);
  // A long name is shortened before the buttons, its whole text the tooltip.
  auto* title = new ElidedSymbolLabel(toQString(source.name), toQString(symbol(source.kind)), Theme::Tint::primary,
                                      Theme::TextStyle::headline, identity);
  parts.name = title->label();
  parts.name->setObjectName(QStringLiteral("sourceName"));
  parts.name->setFullTextToolTip(true);
  lines->addWidget(title);
  parts.location = new ElidedLabel(toQString(sourceDetail(source, photoLibraryFolder())), Theme::TextStyle::caption,
                                   Theme::Tint::secondary, Qt::ElideMiddle, identity);
  parts.location->setObjectName(QStringLiteral("sourceLocation"));
  lines->addWidget(parts.location);
  parts.status = new SourceStatusLabel(model_, source, identity);
  lines->addWidget(parts.status);
  // With its width hint ignored, a long name cannot push the buttons out or widen the card; the
  // stretch of 1 gives this column whatever the buttons leave.
  identity->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  line->addWidget(identity, 1, Qt::AlignTop);

  if (source.kind == SourceKind::applePhotos) {
    auto* photos = new QPushButton(QStringLiteral("Apple Fotos öffnen"), row);
    photos->setObjectName(QStringLiteral("photosButton"));
    connect(photos, &QPushButton::clicked, this, [this] { openPhotos_(); });
    line->addWidget(photos, 0, Qt::AlignTop);
  } else {
    auto* scan = new QPushButton(QStringLiteral("Scannen"), row);
    scan->setObjectName(QStringLiteral("scanButton"));
    connect(scan, &QPushButton::clicked, this, [this, id = source.id] {
      if (const auto now = current(id)) model_.scan(*now);
    });
    line->addWidget(scan, 0, Qt::AlignTop);
  }
  auto* import = new QPushButton(QStringLiteral("Importieren"), row);
  import->setObjectName(QStringLiteral("importButton"));
  import->setEnabled(model_.archive().has_value());
  connect(import, &QPushButton::clicked, this, [this, id = source.id] { openImport_(id); });
  line->addWidget(import, 0, Qt::AlignTop);

  auto* more = new QToolButton(row);
  more->setObjectName(QStringLiteral("sourceMenu"));
  more->setAutoRaise(true);
  more->setPopupMode(QToolButton::InstantPopup);
  more->setIcon(Theme::symbolIcon(QStringLiteral("ellipsis.circle"), Theme::color(Theme::Tint::secondary)));
  more->setIconSize(QSize(18, 18));
  more->setAccessibleName(QStringLiteral("Weitere Aktionen"));
  // The symbol alone says it is a menu.
  more->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
  // setMenu does not take ownership, so the tool button is made the parent and the menu goes with
  // it.
  auto* menu = new QMenu(more);
  if (source.kind != SourceKind::applePhotos)
    menu->addAction(QStringLiteral("Neu zuordnen"), this, [this, id = source.id] {
      if (const auto now = current(id)) model_.reassignSource(*now);
    });
  auto* remove = menu->addAction(QStringLiteral("Entfernen …"), this, [this, id = source.id] {
    if (const auto now = current(id)) removing_->ask(*now);
  });
  remove->setObjectName(QStringLiteral("removeAction"));
  more->setMenu(menu);
  line->addWidget(more, 0, Qt::AlignTop);
  return row;
}

QWidget* SourcesOverview::figures(const Source& source) {
  // The counts side by side; the last scan beside them, or below them where
  // the width cannot hold both (its date and state are long).
  auto* counts = new QWidget;
  auto* line = new QHBoxLayout(counts);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(24);
  const auto found = data_.reports.find(source.id);
  // Without a report the counts are unknown, not zero: "–" in the plain colour.
  const bool known = found != data_.reports.end();
  const auto report = known ? found->second : CoverageReport{};
  const auto count = [known](std::int64_t value) {
    return known ? toQString(groupedCount(value)) : QStringLiteral("–");
  };
  const auto tint = [known](Theme::Tint meaning) { return known ? meaning : Theme::Tint::primary; };
  line->addWidget(figure(QStringLiteral("Dateien"), count(report.total), Theme::Tint::primary));
  line->addWidget(figure(QStringLiteral("Im Archiv"), count(report.archived), tint(Theme::Tint::ok)));
  line->addWidget(
      figure(QStringLiteral("Wahrscheinlich im Archiv"), count(report.likelyArchived), tint(Theme::Tint::warning)));
  // The one figure whose colour depends on its value: 12 missing files show as danger, 0 as ok,
  // and an unknown count in the plain colour.
  line->addWidget(figure(QStringLiteral("Noch nicht archiviert"), count(report.missing),
                         tint(report.missing > 0 ? Theme::Tint::danger : Theme::Tint::ok)));
  const auto scan = data_.lastScan.find(source.id);
  const bool incomplete = scan != data_.lastScan.end() && scanRunIncomplete(scan->second);
  auto* last = figure(QStringLiteral("Letzter Scan"),
                      scan == data_.lastScan.end() ? QStringLiteral("noch nie") : lastScanText(scan->second),
                      incomplete ? Theme::Tint::warning : Theme::Tint::primary);
  return new WrapRow(counts, last, 24);
}

// --- SourcesView ----------------------------------------------------------------------

SourcesView::SourcesView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("sourcesView"));
  column_ = column(this, 0, 0);
  std::vector<std::pair<QString, int>> tabs;
  for (const auto tab : sourcesTabs) tabs.emplace_back(toQString(title(tab)), static_cast<int>(tab));
  picker_ = areaPicker(this, column_, tabs, static_cast<int>(tab_));
  // idClicked reports clicks by the user, not setChecked, so setTab can mark the segment without
  // being called again.
  connect(picker_, &QButtonGroup::idClicked, this, [this](int id) { setTab(static_cast<SourcesTab>(id)); });
  content_ = makeTab(tab_);
  column_->addWidget(content_, 1);
}

// The source is stored first, because setTab builds the import screen at once and makeTab reads it
// there.
void SourcesView::openImport(std::int64_t sourceID) {
  importSource_ = sourceID;
  setTab(SourcesTab::importer);
}

void SourcesView::setTab(SourcesTab tab) {
  if (tab == tab_ && content_) return;
  tab_ = tab;
  if (auto* segment = picker_->button(static_cast<int>(tab))) segment->setChecked(true);
  // Each tab starts afresh: what the one left showed goes with it.
  if (content_) {
    // Often called from a button inside this screen, such as "Importieren" on a card. Deleting it
    // directly would destroy the sender while its click is still being handled, so it is hidden
    // now and deleted by the event loop.
    content_->hide();
    content_->deleteLater();
  }
  content_ = makeTab(tab);
  column_->addWidget(content_, 1);
}

QWidget* SourcesView::makeTab(SourcesTab tab) {
  QWidget* screen = nullptr;
  switch (tab) {
    case SourcesTab::overview:
      screen = new SourcesOverview(model_, [this](std::int64_t id) { openImport(id); },
                                   [this] { setTab(SourcesTab::photos); }, this);
      break;
    case SourcesTab::photos:
      screen = new ApplePhotosView(model_, this);
      break;
    case SourcesTab::importer:
      // The stored source is used up here: opening the import tab later through the picker starts
      // with no source chosen.
      screen = new ImportView(model_, std::exchange(importSource_, std::nullopt), this);
      break;
  }
  return screen;
}

}  // namespace orrin
