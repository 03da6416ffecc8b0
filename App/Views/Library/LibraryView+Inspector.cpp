// The inspector of one content beside the search grid.

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "AppModel.hpp"
#include "Formatting.hpp"
#include "QtConversions.hpp"
#include "Views/Shell/Components.hpp"
#include "Views/Shell/SourcePresentation.hpp"
#include "Views/Library/LibraryView.hpp"

namespace orrin {

// --- What the inspector says ----------------------------------------------------------------

BackupState backupState(const std::vector<FileLocation>& locations,
                        const std::map<std::int64_t, std::string>& unreachable) {
  // One pass folds the copies into the result. The mismatch flag and the earliest sighting are
  // taken from every location, while the archive copy, the backup copy, the origins and the last
  // check come from intact ones alone. An empty list returns the state as constructed.
  BackupState state;
  // A copy on a store that answers is named before one on a store that does not.
  const auto better = [&](const std::optional<FileLocation>& chosen, const FileLocation& location) {
    // True when nothing is chosen yet, or when the chosen copy is on an unreachable store and the
    // new one is not. Between two equal candidates the earlier in the list stays, so the order of
    // the locations decides ties.
    return !chosen || (unreachable.contains(chosen->sourceID) && !unreachable.contains(location.sourceID));
  };
  for (const auto& location : locations) {
    // Noted before the skip further down, because a changed copy is left out of the rest but must
    // still raise the warning.
    if (location.hashMismatch) state.mismatch = true;
    // Keeps the minimum of all sightings. Missing and changed copies count too: that the content
    // was once seen there stays true.
    if (location.firstSeen && (!state.firstSeen || *location.firstSeen < *state.firstSeen))
      state.firstSeen = location.firstSeen;
    // Only an intact copy protects: one that is missing or changed does not.
    if (location.missingSince || location.hashMismatch) continue;
    // A check date counts only for copies in an archive or a backup; a verified copy on another
    // kind of store does not move the last check forward.
    const bool guarded = location.sourceKind == SourceKind::nas || location.sourceKind == SourceKind::backup;
    // Any kind other than these two ends up in the origins by store name, once per name and in the
    // order first met: two intact files on one store give one entry.
    if (location.sourceKind == SourceKind::nas) {
      if (better(state.archive, location)) state.archive = location;
    } else if (location.sourceKind == SourceKind::backup) {
      if (better(state.backup, location)) state.backup = location;
    } else if (std::ranges::find(state.origins, location.sourceName) == state.origins.end())
      state.origins.push_back(location.sourceName);
    // The latest date wins, whichever of the guarded copies it belongs to, so it need not be the
    // check date of the copy chosen above.
    if (guarded && location.verifiedAt && (!state.lastVerified || *location.verifiedAt > *state.lastVerified))
      state.lastVerified = location.verifiedAt;
  }
  return state;
}

// An unknown role becomes a dash but an unknown measure becomes 0: without a role and with only a
// width of 4000, the text starts with "– · 4000×0 · " and the size follows.
std::string versionDetail(const ContentSummary& version) {
  return std::string(version.role ? title(*version.role) : "–") + " · " +
         std::to_string(version.pixelWidth.value_or(0)) + "×" + std::to_string(version.pixelHeight.value_or(0)) +
         " · " + fileByteCount(version.size);
}

// A version whose integrity status is not set passes as well, since isDamaged is true for three
// named states only.
bool offersBest(const ContentSummary& version) { return !version.isBest && !isDamaged(version.integrity); }

// --- ContentInspector ------------------------------------------------------------------------

namespace {

QString dateText(std::optional<Date> date) {
  return date ? abbreviatedDateTime(*date) : QStringLiteral("–");
}

// The block is returned without a parent. It gets one when refill puts it into a part's column, so
// a caller that drops the result would leak it.
QWidget* section(const QString& title, const QString& name) {
  auto* block = new QWidget;
  block->setObjectName(name);
  auto* column = new QVBoxLayout(block);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  auto* heading = styledLabel(title, Theme::TextStyle::headline);
  heading->setObjectName(QStringLiteral("title"));
  column->addWidget(heading);
  return block;
}

// The cast holds only for blocks made by section(), which installs a QVBoxLayout. Adding the child
// also makes the block its parent and owner.
void add(QWidget* block, QWidget* child) { static_cast<QVBoxLayout*>(block->layout())->addWidget(child); }

/// A label and its value; the value label is named "value".
QWidget* row(const QString& label, const QString& value) {
  auto* line = new QWidget;
  // The object name is built from the visible label, as in "row.Kamera", so rewording a label also
  // changes the name by which the row can be found.
  line->setObjectName(QStringLiteral("row.") + label);
  auto* box = new QHBoxLayout(line);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(8);
  box->addWidget(styledLabel(label, Theme::TextStyle::caption, Theme::Tint::secondary), 0, Qt::AlignTop);
  // The value takes all the room beside its label: it wraps only when that is too little.
  auto* shown = styledLabel(value, Theme::TextStyle::caption);
  shown->setObjectName(QStringLiteral("value"));
  shown->setAlignment(Qt::AlignRight | Qt::AlignTop);
  shown->setWordWrap(true);
  shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
  box->addWidget(shown, 1);
  return line;
}

/// A status symbol, a label and its value; ok or not is the symbol's tint.
QWidget* statusRow(const QString& label, const QString& value, bool ok) {
  auto* line = new QWidget;
  line->setObjectName(QStringLiteral("status.") + label);
  auto* box = new QHBoxLayout(line);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(6);
  const auto symbol = ok ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("xmark.circle");
  const auto tint = ok ? Theme::Tint::ok : Theme::Tint::warning;
  auto* icon = new SymbolView(symbol, 13, tint);
  box->addWidget(icon, 0, Qt::AlignTop);
  Theme::mark(line, tint, symbol);
  box->addWidget(styledLabel(label, Theme::TextStyle::caption, Theme::Tint::secondary), 0, Qt::AlignTop);
  // The spacer and the value both have a stretch of 1, so the value is not given all the spare
  // width as it is in row().
  box->addStretch(1);
  // Shortening in the middle keeps both ends of a path readable, the top folder and the file name.
  auto* shown = new ElidedLabel(value, Theme::TextStyle::caption, Theme::Tint::primary, Qt::ElideMiddle);
  shown->setObjectName(QStringLiteral("value"));
  shown->setAlignment(Qt::AlignRight | Qt::AlignTop);
  shown->setMaximumLines(2);
  box->addWidget(shown, 1);
  return line;
}

}  // namespace

// Builds the frame once: the close button, the scroll area and four empty hosts. The rebuild
// methods swap only what the hosts contain, so the order of the parts on the page is fixed here.
ContentInspector::ContentInspector(AppModel& model, const ContentSummary& content, QWidget* parent)
    : QWidget(parent), model_(model), content_(content), load_(model, this) {
  setObjectName(QStringLiteral("contentInspector"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* top = new QHBoxLayout;
  top->setContentsMargins(8, 6, 8, 0);
  top->addStretch(1);
  auto* close = new QToolButton(this);
  close->setObjectName(QStringLiteral("closeInspector"));
  close->setIcon(Theme::symbolIcon(QStringLiteral("xmark"), Theme::color(Theme::Tint::secondary)));
  close->setToolTip(QStringLiteral("Schließen"));
  close->setAccessibleName(QStringLiteral("Schließen"));
  close->setAutoRaise(true);
  connect(close, &QToolButton::clicked, this, &ContentInspector::closeRequested);
  top->addWidget(close);
  outer->addLayout(top);

  // Kept as a member because refill sends its layout request to the scroll area and not to the
  // page. It therefore has to be set before the first rebuild.
  auto* scroll = scroll_ = new QScrollArea(this);
  // The page follows the width of the pane, which goes with the horizontal scroll bar being off:
  // contents must wrap or shorten to fit.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  page_ = new QWidget;
  stack_ = new QVBoxLayout(page_);
  stack_->setContentsMargins(16, 4, 16, 16);
  stack_->setSpacing(16);
  scroll->setWidget(page_);
  outer->addWidget(scroll);
  // Each part has a column of its own, so it can be emptied and filled again without disturbing
  // its neighbours.
  const auto part = [this](const QString& name) {
    auto* host = new QWidget(page_);
    host->setObjectName(name);
    auto* column = new QVBoxLayout(host);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    stack_->addWidget(host);
    return host;
  };
  headPart_ = part(QStringLiteral("headPart"));
  aiPart_ = part(QStringLiteral("aiPart"));
  factsPart_ = part(QStringLiteral("factsPart"));
  loadedPart_ = part(QStringLiteral("loadedPart"));
  // Takes up the spare height, so that short contents stay at the top instead of being spread over
  // the pane.
  stack_->addStretch(1);

  // A new revision reads only the locations and versions again. The summary in content_ changes
  // through setContent alone.
  connect(&model_, &AppModel::revisionChanged, this, &ContentInspector::load);
  connect(&model_, &AppModel::jobChanged, this, &ContentInspector::followJob);
  // The parts are drawn from the summary in hand and an empty answer first, so the pane has all
  // its blocks before the read started by load() comes back.
  rebuildContent();
  rebuildAI();
  rebuildLoaded();
  load();
}

// An answer counts only if it carries the ID of the current content; otherwise the shared empty
// one is returned. This keeps the previous content's locations from appearing under a new file
// name while its own read is still running.
const ContentInspector::Loaded& ContentInspector::loaded() const {
  static const Loaded none;
  const auto& shown = load_.shown();
  return shown && shown->contentID == content_.id ? *shown : none;
}

// The whole summary is compared, not just the ID. The same content with a changed field redraws
// the head and the facts, but keeps its AI answer and the lists already loaded.
void ContentInspector::setContent(const ContentSummary& content) {
  if (content == content_) return;
  // Worked out before content_ is overwritten; afterwards the two IDs would always be equal.
  const bool other = content.id != content_.id;
  content_ = content;
  if (other) {
    // The previous content's answer does not describe this one; a request
    // still running for it is dropped when it answers.
    aiText_.reset();
    aiBusy_ = false;
    // Both callbacks in runAI compare the token they captured with this counter, so raising it is
    // what makes the old request's answer return without effect.
    ++aiToken_;
    rebuildAI();
  }
  rebuildContent();
  // Without a current answer the loaded part shows nothing until one comes.
  if (other) rebuildLoaded();
  load();
}

void ContentInspector::load() {
  // The read captures copies of the two IDs instead of looking at content_, which may already
  // describe another content by the time it runs.
  const auto id = content_.id;
  const auto capture = content_.captureID;
  // Without a database an empty answer is presented under the current ID, so loaded() accepts it
  // and the blocks are drawn with nothing found.
  if (!model_.db()) {
    load_.run({}, {});
    load_.present(Loaded{.contentID = id}, [this](const Loaded&) { rebuildLoaded(); });
    return;
  }
  // Collected before the read starts and carried in its answer, so the copies and the store states
  // are shown together. A store that changes state afterwards is seen at the next load().
  std::map<std::int64_t, std::string> unreachable;
  // Only stores that are not online are entered. Being in the map is therefore the test for
  // unreachable, and the value holds the words shown after the path.
  for (const auto& source : model_.sources())
    if (const auto state = storeState(source, model_.sourceStatus()); state != StoreState::online)
      unreachable.emplace(source.id, storeStateWords(source, state));
  load_.run(
      [id, capture, unreachable](OrrinDatabase& db) {
        // Each list on its own: a failure leaves only that one empty.
        Loaded loaded{.contentID = id, .unreachable = unreachable};
        try {
          loaded.locations = db.locations(id);
        } catch (...) {
        }
        // A content without a capture has no versions to look up; its list stays empty and
        // versionsBlock leaves the block out.
        if (capture) {
          try {
            loaded.versions = db.captureMembers(*capture);
          } catch (...) {
          }
        }
        return loaded;
      },
      [this](const Loaded&) { rebuildLoaded(); });
}

// Replaces everything in a part with new blocks, which the part then owns. A null entry means
// there is nothing to show and is skipped, so builders can return nullptr freely.
void ContentInspector::refill(QWidget* part, const std::vector<QWidget*>& blocks) {
  auto* column = static_cast<QVBoxLayout*>(part->layout());
  // Painting is held back during the swap, so no half-filled part appears on screen.
  part->setUpdatesEnabled(false);
  // takeAt hands over the layout item, which has to be deleted here, but not the widget inside it,
  // which needs its own removal. It returns null once the column is empty, and that ends the loop.
  while (auto* item = column->takeAt(0)) {
    if (auto* widget = item->widget()) {
      widget->hide();
      // Detached at once, so a search through the page's children, as in followJob, no longer
      // finds buttons that are about to go.
      widget->setParent(nullptr);
      // Deleted later because the caller may be one of these very widgets: a click on the explain
      // button leads through runAI and rebuildAI to here, while that button is still emitting its
      // signal.
      widget->deleteLater();
    }
    delete item;
  }
  // Shown now, not in a later pass of the event loop as the layout would:
  // the page is fitted to them before anything paints.
  for (auto* block : blocks)
    if (block) {
      column->addWidget(block);
      block->show();
    }
  // A hidden host takes no room and no spacing in the page's column, so a part without blocks
  // leaves no gap.
  part->setVisible(column->count() > 0);
  part->setUpdatesEnabled(true);
  // The scroll area sizes the page only when a layout request reaches it, and
  // one posted waits for the next pass: until then the page keeps the height
  // of what it held before, the new rows squeezed into it and cut.
  QEvent request(QEvent::LayoutRequest);
  // sendEvent delivers before it returns and does not take ownership, which is why an event on the
  // stack is enough here; postEvent would need one from the heap.
  QCoreApplication::sendEvent(scroll_, &request);
}

// Both parts need the summary alone, so they are right as soon as content_ is set and do not wait
// for a read.
void ContentInspector::rebuildContent() {
  refill(headPart_, {new ThumbnailView(&model_, content_.id, 280, page_), header()});
  refill(factsPart_, {captureBlock(), checksumBlock()});
}

void ContentInspector::rebuildAI() { refill(aiPart_, {aiSection()}); }

// New buttons start out enabled, so followJob has to run after each rebuild to disable them again
// while a job is running.
void ContentInspector::rebuildLoaded() {
  refill(loadedPart_, {backupBlock(), locationsBlock(), versionsBlock()});
  followJob();
}

QWidget* ContentInspector::header() {
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("inspectorHeader"));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  auto* name = styledLabel(toQString(content_.fileName), Theme::TextStyle::headline);
  name->setObjectName(QStringLiteral("fileName"));
  name->setWordWrap(true);
  // At most two lines.
  name->setMaximumHeight(QFontMetrics(name->font()).lineSpacing() * 2 + 2);
  column->addWidget(name);
  auto* badge = new IntegrityBadge(content_.integrity, box);
  badge->setObjectName(QStringLiteral("integrity"));
  column->addWidget(badge);
  // This note and the detail below it are added only when they are set, so an ordinary content
  // shows no blank lines under its badge.
  if (content_.captureNote) {
    auto* note = new SymbolLabel(toQString(*content_.captureNote), QStringLiteral("questionmark.diamond"),
                                 Theme::Tint::warning, Theme::TextStyle::caption, box);
    note->setObjectName(QStringLiteral("captureNote"));
    note->label()->setWordWrap(true);
    column->addWidget(note);
  }
  if (content_.integrityDetail) {
    auto* detail = styledLabel(toQString(*content_.integrityDetail), Theme::TextStyle::caption, Theme::Tint::secondary);
    detail->setObjectName(QStringLiteral("integrityDetail"));
    detail->setWordWrap(true);
    column->addWidget(detail);
  }
  return box;
}

// Draws the section anew from aiBusy_ and aiText_ at each change of state. An earlier answer stays
// visible below the spinner while a new request runs, because runAI does not clear it.
QWidget* ContentInspector::aiSection() {
  // Nothing at all unless the on-device model is ready: here that is never.
  const auto status = model_.intelligence().status(model_.setting(AppSettings::aiEnabled));
  // The null result leaves the AI part empty, and refill then hides it.
  if (status.kind() != IntelligenceStatus::Case::available) return nullptr;
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("aiSection"));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);
  auto* buttons = new QHBoxLayout;
  auto* explain = new QPushButton(Theme::symbolIcon(QStringLiteral("sparkles"), Theme::accent()),
                                  QStringLiteral("Erklären"), box);
  explain->setObjectName(QStringLiteral("explain"));
  auto* describe = new QPushButton(QStringLiteral("Beschreibung"), box);
  describe->setObjectName(QStringLiteral("describe"));
  for (auto* button : {explain, describe}) {
    // Disabled while an answer is awaited, so a second request cannot be started from here before
    // the first has ended.
    button->setEnabled(!aiBusy_);
    buttons->addWidget(button);
  }
  buttons->addStretch(1);
  connect(explain, &QPushButton::clicked, this, [this] { runAI(true); });
  connect(describe, &QPushButton::clicked, this, [this] { runAI(false); });
  column->addLayout(buttons);
  if (aiBusy_) column->addWidget(new ActivitySpinner(16, box));
  if (aiText_) {
    auto* answer = new QFrame(box);
    answer->setObjectName(QStringLiteral("aiAnswer"));
    auto fill = Theme::accent();
    fill.setAlphaF(0.08f);
    // HexArgb keeps the 8 percent opacity in the colour string; the plain form would drop it and
    // fill the frame solidly. The selector names the frame by ID because a QLabel is a QFrame too,
    // and the labels inside would otherwise be filled as well.
    answer->setStyleSheet(QStringLiteral("QFrame#aiAnswer { background: %1; border-radius: 8px; }").arg(fill.name(QColor::HexArgb)));
    auto* inner = new QVBoxLayout(answer);
    inner->setContentsMargins(8, 8, 8, 8);
    inner->setSpacing(4);
    auto* text = styledLabel(*aiText_, Theme::TextStyle::caption);
    text->setObjectName(QStringLiteral("aiText"));
    // With QLabel's automatic format an answer that looks like markup would be rendered as rich
    // text; this way its characters are shown as they came.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    inner->addWidget(text);
    auto* caption = styledLabel(QStringLiteral("KI-Vorschlag · lokal · nur aus Metadaten, kein Bildinhalt analysiert"),
                                Theme::TextStyle::caption2, Theme::Tint::secondary);
    caption->setWordWrap(true);
    inner->addWidget(caption);
    column->addWidget(answer);
  }
  return box;
}

// The busy state and the new token are set and drawn before the request goes out, so even an
// answer given at once would find its token current and be drawn last.
void ContentInspector::runAI(bool explain) {
  aiBusy_ = true;
  const auto token = ++aiToken_;
  rebuildAI();
  const auto done = [this, token](std::string text) {
    // If this request holds token 4 and the user moves to another content, setContent raises the
    // counter to 5. The late answer then changes neither the text nor the busy state, which belong
    // to the new content.
    if (token != aiToken_) return;
    aiText_ = toQString(text);
    aiBusy_ = false;
    rebuildAI();
  };
  const auto failed = [this, token](const Failure& failure) {
    if (token != aiToken_) return;
    // The failure's text takes the place of the answer. The busy state has to end here too, or
    // both buttons would stay disabled.
    aiText_ = failure.text;
    aiBusy_ = false;
    rebuildAI();
  };
  // The locations are those loaded at the moment of the click; the list is empty if their read has
  // not answered yet.
  if (explain) model_.explainWithAI(content_, locations(), this, done, failed);
  else model_.describeWithAI(content_, this, done, failed);
}

// Each row is always there, with a dash for an unknown value, so the rows keep their places when
// moving from one content to the next.
QWidget* ContentInspector::captureBlock() {
  auto* block = section(QStringLiteral("Aufnahme"), QStringLiteral("captureBlock"));
  const auto optional = [](const std::optional<std::string>& text) {
    return text ? toQString(*text) : QStringLiteral("–");
  };
  add(block, row(QStringLiteral("Aufgenommen"), dateText(content_.takenAt)));
  add(block, row(QStringLiteral("Kamera"), optional(content_.cameraModel)));
  add(block, row(QStringLiteral("Objektiv"), optional(content_.lens)));
  add(block, row(QStringLiteral("Software"), optional(content_.software)));
  add(block, row(QStringLiteral("Auflösung"), toQString(resolutionText(content_))));
  add(block, row(QStringLiteral("Größe"), toQString(fileByteCount(content_.size))));
  add(block, row(QStringLiteral("Rolle"),
                 content_.role ? toQString(title(*content_.role)) : QStringLiteral("–")));
  return block;
}

QWidget* ContentInspector::checksumBlock() {
  auto* block = section(QStringLiteral("Prüfsumme (SHA-256)"), QStringLiteral("checksumBlock"));
  // A digest has no spaces to wrap at: a read-only text that wraps anywhere
  // and copies as one unbroken word.
  auto* digest = new QPlainTextEdit(toQString(content_.sha256));
  digest->setObjectName(QStringLiteral("sha256"));
  digest->setReadOnly(true);
  digest->setFrameShape(QFrame::NoFrame);
  digest->setWordWrapMode(QTextOption::WrapAnywhere);
  digest->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  digest->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto font = Theme::font(Theme::TextStyle::caption);
  font.setFamily(QStringLiteral("monospace"));
  // The style hint lets Qt choose a fixed-width font where no family has the name given above.
  font.setStyleHint(QFont::Monospace);
  digest->setFont(font);
  // The default margin around the document would indent the digest against the other blocks and
  // eat into the fixed height set below.
  digest->document()->setDocumentMargin(0);
  digest->viewport()->setAutoFillBackground(false);
  digest->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
  // Room for three lines, with no scroll bar for more. The 64 hexadecimal digits of a SHA-256 fit
  // if a line holds at least 22 of them, so a larger font or a narrower pane needs this checked
  // again.
  digest->setFixedHeight(QFontMetrics(font).lineSpacing() * 3 + 4);
  add(block, digest);
  return block;
}

QWidget* ContentInspector::backupBlock() {
  const auto& unreachable = loaded().unreachable;
  const auto state = backupState(locations(), unreachable);
  // A copy on a store that cannot be read protects nothing now: it is shown with its state, not ticked.
  const auto reachable = [&](const FileLocation& location) { return !unreachable.contains(location.sourceID); };
  // Gives one of three texts: the fallback when there is no copy, the bare text for a copy within
  // reach, or the text, a dash and the state of the store. For a path "a/b.jpg" and a state
  // "offline" that is "a/b.jpg – offline", and the row gets no tick.
  const auto copy = [&](const std::optional<FileLocation>& location, const std::string& text, const QString& none) {
    if (!location) return none;
    const auto away = unreachable.find(location->sourceID);
    return toQString(text) + (away == unreachable.end() ? QString() : QStringLiteral(" – ") + toQString(away->second));
  };
  auto* block = section(QStringLiteral("Sicherungsstand"), QStringLiteral("backupBlock"));
  // The path argument is evaluated before copy is called, so it needs its own check for a missing
  // archive copy; the one inside copy would come too late.
  add(block, statusRow(QStringLiteral("Archiv"),
                       copy(state.archive, state.archive ? state.archive->relPath : std::string(),
                            QStringLiteral("nicht im Archiv")),
                       state.archive && reachable(*state.archive)));
  add(block, statusRow(QStringLiteral("Backup"),
                       copy(state.backup, state.backup ? state.backup->sourceName + ": " + state.backup->relPath : std::string(),
                            QStringLiteral("keine geprüfte Kopie")),
                       state.backup && reachable(*state.backup)));
  QStringList origins;
  for (const auto& name : state.origins) origins << toQString(name);
  add(block, row(QStringLiteral("Herkunft"), origins.isEmpty() ? QStringLiteral("–") : origins.join(QStringLiteral(", "))));
  add(block, row(QStringLiteral("Erstmals erfasst"), dateText(state.firstSeen)));
  add(block, row(QStringLiteral("Zuletzt geprüft"), dateText(state.lastVerified)));
  // Independent of the ticks above: an intact archive copy together with a changed copy elsewhere
  // shows a tick and this warning at once.
  if (state.mismatch) {
    auto* label = new SymbolLabel(QStringLiteral("Mindestens eine Kopie weicht von der Prüfsumme ab."),
                                  QStringLiteral("xmark.seal"), Theme::Tint::danger, Theme::TextStyle::caption);
    label->setObjectName(QStringLiteral("mismatchLabel"));
    label->label()->setWordWrap(true);
    Theme::mark(label, Theme::Tint::danger, QStringLiteral("xmark.seal"));
    add(block, label);
  }
  return block;
}

QWidget* ContentInspector::locationsBlock() {
  // A file a scan no longer found is no place where the content is: it is
  // not counted and is listed after the present ones, marked as missing.
  auto places = locations();
  // A stable partition keeps the order read from the database within both groups. Present A,
  // missing B and present C are listed as A, C, B, and the heading counts 2.
  std::stable_partition(places.begin(), places.end(),
                        [](const FileLocation& location) { return !location.missingSince; });
  const auto present = std::count_if(places.begin(), places.end(),
                                     [](const FileLocation& location) { return !location.missingSince; });
  auto* block = section(QStringLiteral("Fundorte (") + toQString(groupedCount(present)) + QStringLiteral(")"),
                        QStringLiteral("locationsBlock"));
  for (const auto& location : places) {
    auto* line = new QWidget;
    line->setObjectName(QStringLiteral("location.") + QString::number(location.id));
    auto* box = new QHBoxLayout(line);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(8);
    box->addWidget(new SymbolView(toQString(symbol(location.sourceKind)), 16, Theme::Tint::accent), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    // A long store name shortens: it never widens the pane past its column.
    auto* name = new ElidedLabel(toQString(location.sourceName), Theme::TextStyle::caption);
    name->setObjectName(QStringLiteral("sourceName"));
    auto font = name->font();
    font.setWeight(QFont::Medium);
    name->setFont(font);
    texts->addWidget(name);
    auto* path = new ElidedLabel(toQString(location.relPath), Theme::TextStyle::caption2, Theme::Tint::secondary,
                                 Qt::ElideMiddle);
    path->setObjectName(QStringLiteral("path"));
    path->setMaximumLines(2);
    texts->addWidget(path);
    if (location.missingSince) {
      auto* missing = new ElidedLabel(QStringLiteral("nicht mehr vorhanden – fehlt seit ") +
                                          abbreviatedDateTime(*location.missingSince),
                                      Theme::TextStyle::caption2, Theme::Tint::warning);
      missing->setObjectName(QStringLiteral("missingMark"));
      Theme::mark(missing, Theme::Tint::warning, QString());
      texts->addWidget(missing);
    }
    box->addLayout(texts, 1);
    // A missing file cannot be shown in a file manager, so its line has no button; nor does a copy
    // kept in Apple Photos.
    if (location.sourceKind != SourceKind::applePhotos && !location.missingSince) {
      auto* reveal = new QToolButton(line);
      reveal->setObjectName(QStringLiteral("reveal"));
      reveal->setAutoRaise(true);
      reveal->setIcon(Theme::symbolIcon(QStringLiteral("magnifyingglass"), Theme::color(Theme::Tint::secondary)));
      reveal->setToolTip(QStringLiteral("Im Dateimanager zeigen"));
      reveal->setAccessibleName(QStringLiteral("Im Dateimanager zeigen"));
      // The location is captured by value because the list it comes from is local to this method
      // and gone by the time of a click.
      connect(reveal, &QToolButton::clicked, this, [this, location] { model_.reveal(location); });
      box->addWidget(reveal, 0, Qt::AlignTop);
    }
    add(block, line);
  }
  return block;
}

// A list of fewer than two offers no choice. The check for a capture also makes it valid to
// dereference the ID in the loop below.
QWidget* ContentInspector::versionsBlock() {
  if (versions().size() < 2 || !content_.captureID) return nullptr;
  auto* block = section(QStringLiteral("Versionen dieser Aufnahme"), QStringLiteral("versionsBlock"));
  for (const auto& version : versions()) {
    auto* line = new QWidget;
    line->setObjectName(QStringLiteral("version.") + QString::number(version.id));
    auto* box = new QHBoxLayout(line);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(8);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto* name = new ElidedLabel(toQString(version.fileName), Theme::TextStyle::caption, Theme::Tint::primary,
                                 Qt::ElideMiddle);
    // The list may hold the inspected content itself; its name is set bolder so it can be told
    // from the others.
    if (version.id == content_.id) {
      auto font = name->font();
      font.setWeight(QFont::DemiBold);
      name->setFont(font);
    }
    texts->addWidget(name);
    texts->addWidget(styledLabel(toQString(versionDetail(version)), Theme::TextStyle::caption2, Theme::Tint::secondary));
    box->addLayout(texts, 1);
    // Three outcomes: the best version has a star, an intact other one has the button, and a
    // damaged one has neither and so cannot be chosen here.
    if (version.isBest) {
      auto* best = new SymbolLabel(QStringLiteral("Beste"), QStringLiteral("star.fill"), Theme::Tint::accent,
                                   Theme::TextStyle::caption, line);
      best->setObjectName(QStringLiteral("best"));
      box->addWidget(best, 0, Qt::AlignVCenter);
    } else if (offersBest(version)) {
      auto* choose = new QPushButton(QStringLiteral("Als beste"), line);
      choose->setObjectName(QStringLiteral("chooseBest"));
      choose->setFont(Theme::font(Theme::TextStyle::caption));
      const auto capture = *content_.captureID;
      // Nothing is redrawn by the click itself. The star moves when a later load() has read the
      // versions again.
      connect(choose, &QPushButton::clicked, this, [this, capture, id = version.id] { model_.setBest(capture, id); });
      box->addWidget(choose, 0, Qt::AlignVCenter);
    }
    add(block, line);
  }
  return block;
}

// The buttons are looked up by name each time because rebuildLoaded replaces them, so a stored
// pointer would soon be stale. Without such buttons the loop does nothing.
void ContentInspector::followJob() {
  const bool idle = !model_.job().has_value();
  for (auto* button : page_->findChildren<QPushButton*>(QStringLiteral("chooseBest"))) button->setEnabled(idle);
}

}  // namespace orrin
