/*
 * Shows one group of duplicate copies: the model holds the lines, the delegate draws and measures
 * them, the list turns pointer and keys into signals. Painting drives the loading: paint() asks
 * the model for a copy's place and then its picture, each question passes through a queue with few
 * slots, and the answer emits dataChanged so the row paints again. Answers carry the copy and
 * generation they were asked for and are dropped when either has moved on. The list tells the
 * model which rows are visible, so a freed slot goes to a row still on screen. Drawing, clicks and
 * tooltips share one layout function.
 */
#include "Views/Archive/DuplicateCopies.hpp"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QToolTip>

#include <algorithm>
#include <memory>

#include "AppModel.hpp"
#include "Formatting.hpp"
#include "QtConversions.hpp"
#include "Core/Counted.hpp"
#include "Views/Shell/Components.hpp"

namespace orrin {

namespace Figures = DuplicatesFigures;
using Part = DuplicateCopyDelegate::Part;

// --- InSightAsks -------------------------------------------------------------------------

namespace {

/// Rows painted but not yet asked about: more than a screenful are out of sight anyway.
constexpr std::size_t waitingLimit = 64;

}  // namespace

// Called again at each repaint of an unanswered row, so it must tolerate repeats: a key in flight
// is refused, and a waiting one moves to the front instead of being queued twice. A caller that
// gets true must later call end() for that key, or the slot stays taken.
bool InSightAsks::begin(std::int64_t key) {
  if (flying_.contains(key)) return false;
  if (flying_.size() < limit_) {
    flying_.insert(key);
    return true;
  }
  std::erase(waiting_, key);
  waiting_.push_front(key);
  // The back holds the key that has gone unpainted longest. Dropping it loses nothing lasting, as
  // its row asks again when it is next painted.
  if (waiting_.size() > waitingLimit) waiting_.pop_back();
  return false;
}

// Frees the slot of `key` and hands it on at once. With a limit of 4, keys 1 to 4 in flight and 5,
// 6, 7 painted in that order, the queue reads 7, 6, 5; end(1) with 7 scrolled away discards 7,
// returns 6 and leaves 5 waiting. The caller must send the returned key, which already occupies a
// slot.
std::optional<std::int64_t> InSightAsks::end(std::int64_t key, const std::function<bool(std::int64_t)>& wanted) {
  flying_.erase(key);
  while (!waiting_.empty()) {
    const auto next = waiting_.front();
    waiting_.pop_front();
    // Unwanted keys are removed for good here, not put back. If none is wanted the queue ends up
    // empty and the slot stays free for the next begin().
    if (flying_.contains(next) || !wanted(next)) continue;
    flying_.insert(next);
    return next;
  }
  return std::nullopt;
}

// --- DuplicateCopiesModel ----------------------------------------------------------------

namespace {

/// The pictures kept, in KiB: a few screenfuls of rows.
constexpr int pictureCacheKiB = 24 * 1024;

// The count is that of the store's copies, and only exactly 1 takes the singular.
QString headingTitle(const Figures::CopyLine& line) {
  return toQString(line.copy.sourceName) + QStringLiteral(" · ") + toQString(groupedCount(line.storeCopies)) +
         (line.storeCopies == 1 ? QStringLiteral(" Kopie") : QStringLiteral(" Kopien"));
}

// The size is there for every copy, the date only when one is recorded, so the list has one or two
// entries.
QStringList facts(const FileLocation& copy) {
  QStringList facts{toQString(fileByteCount(copy.size))};
  if (copy.firstSeen) facts << QStringLiteral("erfasst ") + abbreviatedDateTime(*copy.firstSeen);
  return facts;
}

}  // namespace

// Costs in the picture cache are counted in KiB, so the limit must be too. A picture of 192 by 192
// pixels at 4 bytes each costs 144, so about 170 of them fit in 24576.
DuplicateCopiesModel::DuplicateCopiesModel(AppModel& model, QObject* parent) : KeyedRows(parent), model_(model) {
  pictures_.setMaxCost(pictureCacheKiB);
}

// Takes one of two paths. A different key resets the model and drops everything keyed by file; the
// same key lets replaceRows() change only what differs, so the view keeps its state and known
// places survive. Pictures by content outlast both, as they depend on the content and not on the
// group.
void DuplicateCopiesModel::setGroup(std::optional<std::int64_t> key, std::vector<Figures::CopyLine> lines) {
  if (key != group_) {
    // Another group: nothing learnt of the last one applies, and what is
    // still being asked about it is dropped when it comes.
    beginResetModel();
    group_ = key;
    lines_ = std::move(lines);
    // Questions already sent cannot be recalled. Raising the generation makes their answers fail
    // the comparison on arrival, while they still free their slots.
    ++generation_;
    places_.clear();
    pictures_.clear();
    noPicture_.clear();
    placeAsks_.clearWaiting();
    pictureAsks_.clearWaiting();
    // The index has to match the new lines before the reset ends, because views may read the model
    // again from that signal on.
    reindex();
    endResetModel();
    return;
  }
  replaceRows(lines_, std::move(lines), [](const Figures::CopyLine& line) { return line.key(); });
  // Inserted or removed lines shift the numbers of those below, so the whole map is rebuilt. The
  // clean-up that follows relies on it to tell which copies are still listed.
  reindex();
  // What was learnt of copies that left is forgotten.
  std::erase_if(places_, [this](const auto& entry) { return !rows_.contains(entry.first); });
}

// Maps each line's key to its row, headings included, so that late answers find their row without
// a search through thousands of lines. It must run after every change to lines_.
void DuplicateCopiesModel::reindex() {
  rows_.clear();
  rows_.reserve(lines_.size());
  for (std::size_t row = 0; row < lines_.size(); ++row) rows_.emplace(lines_[row].key(), static_cast<int>(row));
}

int DuplicateCopiesModel::rowOf(std::int64_t key) const {
  const auto found = rows_.find(key);
  return found == rows_.end() ? -1 : found->second;
}

void DuplicateCopiesModel::setActionsAllowed(bool allowed) {
  if (allowed == actionsAllowed_) return;
  actionsAllowed_ = allowed;
  // An empty model has no index 0 to name, hence the check. Only ActionsRole is announced, since
  // places and pictures do not depend on it.
  if (!lines_.empty()) Q_EMIT dataChanged(index(0), index(rowCount() - 1), {ActionsRole});
}

// Keeps places_ and pictures_ on purpose: raising the generation only marks the places as old, so
// place() can go on returning them while it asks again. Files that gave no picture are forgotten,
// because they may be readable now.
void DuplicateCopiesModel::forgetPlaces() {
  ++generation_;
  noPicture_.clear();
  placeAsks_.clearWaiting();
  pictureAsks_.clearWaiting();
  // One signal for every row: the view repaints those in sight, which ask again.
  if (!lines_.empty()) Q_EMIT dataChanged(index(0), index(rowCount() - 1), {PlaceRole, Qt::DecorationRole});
}

// A copy that left the list is never in sight. Without a visibility function, as when no list is
// attached, every listed row counts as visible.
bool DuplicateCopiesModel::inSight(std::int64_t fileID) const {
  const int row = rowOf(fileID);
  return row >= 0 && (!inSight_ || inSight_(row));
}

// Looks the row up afresh, since it may have moved between question and answer. Nothing is emitted
// for a copy that has left.
int DuplicateCopiesModel::changedRow(std::int64_t fileID, const QList<int>& roles) {
  const int row = rowOf(fileID);
  if (row >= 0) Q_EMIT dataChanged(index(row), index(row), roles);
  return row;
}

// Has three outcomes: no value while unanswered, a value holding none when out of reach, and a
// value holding a path. An entry counts only if the stored copy equals the one now in the line, so
// a copy that changed under the same ID is asked anew.
std::optional<std::optional<std::filesystem::path>> DuplicateCopiesModel::place(int row) const {
  const auto& line = lines_[static_cast<std::size_t>(row)];
  if (line.heading()) return std::nullopt;
  const auto known = places_.find(line.copy.id);
  const bool same = known != places_.end() && known->second.asked == line.copy;
  if (same && known->second.generation == generation_) return known->second.url;
  // The method is const because painting calls it, but asking changes the queue and possibly
  // places_. The iterator is read afterwards only when the entry already existed, as inserting a
  // new one could invalidate it.
  const_cast<DuplicateCopiesModel*>(this)->askPlace(line.copy.id);
  // An older answer for this very copy shows until the new one has come.
  if (same) return known->second.url;
  return std::nullopt;
}

// Sends the question only when begin() grants a slot; otherwise the key waits until sendPlace() is
// called for it after another answer.
void DuplicateCopiesModel::askPlace(std::int64_t fileID) {
  const int row = rowOf(fileID);
  if (row < 0) return;
  const auto& copy = lines_[static_cast<std::size_t>(row)].copy;
  if (copy.sourceKind == SourceKind::applePhotos) {
    // A photo library's asset has no file of its own: known at once.
    places_[fileID] = {copy, generation_, std::nullopt};
    return;
  }
  if (placeAsks_.begin(fileID)) sendPlace(fileID);
}

// Decides whether a waiting key still deserves a slot: its row must exist, be visible and lack an
// answer of the present generation. It may have been answered or scrolled away since it was
// queued.
bool DuplicateCopiesModel::needsPlace(std::int64_t fileID) const {
  const int row = rowOf(fileID);
  if (row < 0 || !inSight(fileID)) return false;
  const auto known = places_.find(fileID);
  return known == places_.end() || !current(known->second, lines_[static_cast<std::size_t>(row)].copy);
}

// Expects that `fileID` already holds a slot. Every way out has to give that slot back through
// end(), or after four losses no place would be asked again.
void DuplicateCopiesModel::sendPlace(std::int64_t fileID) {
  const int row = rowOf(fileID);
  if (row < 0) {
    // The copy left before its question was sent, so the slot goes straight to the next waiting
    // key.
    if (const auto next = placeAsks_.end(fileID, [this](std::int64_t id) { return needsPlace(id); })) sendPlace(*next);
    return;
  }
  // Copied, not referenced: the lines may be replaced before the answer comes, and the answer is
  // compared with the copy as it was when asked.
  const auto asked = lines_[static_cast<std::size_t>(row)].copy;
  model_.url(asked, this, [this, fileID, asked, generation = generation_](std::optional<std::filesystem::path> url) {
    const int now = rowOf(fileID);
    // An answer for a copy or stores that changed since is dropped; the
    // row, if in sight, asks again when it is painted.
    if (generation == generation_ && now >= 0 && lines_[static_cast<std::size_t>(now)].copy == asked)
      places_[fileID] = {asked, generation, std::move(url)};
    // Announced even when the answer was dropped, since the repaint is what makes the row ask
    // again. The slot is released after that in either case.
    changedRow(fileID, {PlaceRole, Qt::DecorationRole});
    if (const auto next = placeAsks_.end(fileID, [this](std::int64_t id) { return needsPlace(id); })) sendPlace(*next);
  });
}

// Reads places_ but never asks for a place, so place() has to be called for the row first. An
// entry of an older generation is good enough here, which keeps the picture on screen while the
// place is being checked again.
QImage DuplicateCopiesModel::picture(int row) const {
  const auto& line = lines_[static_cast<std::size_t>(row)];
  if (line.heading()) return {};
  const auto known = places_.find(line.copy.id);
  if (known == places_.end() || !(known->second.asked == line.copy)) return {};
  if (!known->second.url) {
    // Out of reach: the content's picture, as every copy of it would show.
    const auto contentID = line.copy.contentID;
    if (!contentID) return {};
    // A stored null image also ends the search here, so content without a picture is not asked for
    // on each repaint.
    if (const auto found = contentPictures_.find(*contentID); found != contentPictures_.end()) return found->second;
    const_cast<DuplicateCopiesModel*>(this)->askContentPicture(*contentID);
    // Searched a second time because the question may have been answered during the call, in which
    // case the picture can be drawn in this very paint.
    const auto found = contentPictures_.find(*contentID);
    return found == contentPictures_.end() ? QImage() : found->second;
  }
  const auto* cached = pictures_.object(line.copy.id);
  const bool same = cached && cached->asked == line.copy;
  // The path has to match as well as the copy: when the same copy turns up at another path, its
  // file is asked anew and the old image stands in until then.
  if (same && cached->url == *known->second.url) return cached->image;
  if (noPicture_.contains(line.copy.id)) return {};
  const_cast<DuplicateCopiesModel*>(this)->askPicture(line.copy.id);
  return same ? cached->image : QImage();
}

void DuplicateCopiesModel::askPicture(std::int64_t fileID) {
  if (pictureAsks_.begin(fileID)) sendPicture(fileID);
}

// Applies the tests of picture() to a waiting key, so a slot is not spent on a file whose picture
// is cached, known to be missing or without a path.
bool DuplicateCopiesModel::needsPicture(std::int64_t fileID) const {
  const int row = rowOf(fileID);
  if (row < 0 || !inSight(fileID) || noPicture_.contains(fileID)) return false;
  const auto known = places_.find(fileID);
  if (known == places_.end() || !known->second.url) return false;
  const auto* cached = pictures_.object(fileID);
  return !cached || !(cached->asked == lines_[static_cast<std::size_t>(row)].copy) || cached->url != *known->second.url;
}

// Works like sendPlace(), with three slots, but also needs a known path. That may have gone while
// the key waited, for instance when a newer answer found the file out of reach; the slot then
// passes on.
void DuplicateCopiesModel::sendPicture(std::int64_t fileID) {
  const int row = rowOf(fileID);
  const auto known = places_.find(fileID);
  if (row < 0 || known == places_.end() || !known->second.url) {
    if (const auto next = pictureAsks_.end(fileID, [this](std::int64_t id) { return needsPicture(id); }))
      sendPicture(*next);
    return;
  }
  const auto asked = lines_[static_cast<std::size_t>(row)].copy;
  // The path is copied too and stored with the picture, so picture() can tell later whether the
  // image still belongs to the place now known.
  const auto file = *known->second.url;
  model_.fileThumbnail(file, picturePixels, this, [this, fileID, asked, file, generation = generation_](QImage image) {
    const int now = rowOf(fileID);
    // A picture of a file this row no longer names is dropped.
    if (generation == generation_ && now >= 0 && lines_[static_cast<std::size_t>(now)].copy == asked) {
      if (image.isNull()) {
        noPicture_.insert(fileID);  // the placeholder stays, asked once
      } else {
        // The cost is in KiB and at least 1, so that tiny images are not free: 192 by 128 pixels
        // at 4 bytes are 98304 bytes and cost 96. The cache owns the new object and may evict
        // others, which are asked for again when painted.
        const auto cost = static_cast<int>(std::max<qsizetype>(image.sizeInBytes() / 1024, 1));
        pictures_.insert(fileID, new Picture{asked, file, std::move(image)}, cost);
      }
    }
    changedRow(fileID, {Qt::DecorationRole});
    if (const auto next = pictureAsks_.end(fileID, [this](std::int64_t id) { return needsPicture(id); }))
      sendPicture(*next);
  });
}

// Each content is asked for once in the model's lifetime, whatever the answer. No slot or
// visibility check applies, as several rows may share the one picture.
void DuplicateCopiesModel::askContentPicture(std::int64_t contentID) {
  if (!contentAsked_.insert(contentID).second) return;
  // The model answers at once from its memory cache, within this paint;
  // otherwise the rows change when the picture has come.
  struct Answer {
    bool painting = true;
  };
  // Shared with the callback, which may run after this function has returned. While `painting` is
  // true the answer came within the call and the caller reads it itself; later, every row is
  // announced, because any of them may show this content.
  const auto answer = std::make_shared<Answer>();
  model_.thumbnail(contentID, ThumbnailView::requestedSize, this, [this, contentID, answer](QImage image) {
    contentPictures_[contentID] = std::move(image);
    if (!answer->painting && !lines_.empty())
      Q_EMIT dataChanged(index(0), index(rowCount() - 1), {Qt::DecorationRole});
  });
  answer->painting = false;
}

int DuplicateCopiesModel::rowCount(const QModelIndex& parent) const {
  // A flat list: a row has no children, so a valid parent gets 0.
  return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

// Answers from what is stored and never starts a question; only place() and picture() do that.
// Measuring, tooltips and accessibility can therefore read any row without loading anything.
QVariant DuplicateCopiesModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  const auto& line = lines_[static_cast<std::size_t>(index.row())];
  const auto& copy = line.copy;
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return line.heading() ? headingTitle(line) : toQString(copy.relPath);
    case HeadingRole: return line.heading();
    case FileIDRole: return line.heading() ? QVariant() : QVariant::fromValue<qlonglong>(copy.id);
    case SourceIDRole: return QVariant::fromValue<qlonglong>(copy.sourceID);
    case SymbolRole: return line.heading() ? toQString(symbol(copy.sourceKind)) : QString();
    case FactsRole: return line.heading() ? QStringList() : facts(copy);
    case KeeperRole: return line.keeper;
    case ChangedRole: return !line.heading() && copy.hashMismatch;
    case DeletableRole: return line.deletable;
    case DamagedRole: return line.damaged;
    case TrashableRole: return line.trashable;
    case LastInStoreRole: return line.lastInStore;
    case ActionsRole: return actionsAllowed_;
    case PlaceRole: {
      const auto known = places_.find(copy.id);
      // Takes answers of older generations too, so links and buttons stay usable while places are
      // being asked again. An answer for an earlier state of the copy does not count.
      if (line.heading() || known == places_.end() || !(known->second.asked == copy)) return {};
      return known->second.url ? toQString(*known->second.url) : QString(QLatin1String(""));
    }
  }
  return {};
}

// --- DuplicateCopyDelegate ---------------------------------------------------------------

namespace {

// All rows are equally tall, so the space between two cards is cut from the heading's own row: of
// 92 pixels the upper 32 stay empty and 60 belong to the card.
constexpr int headingGap = 32;
constexpr int padding = 12;
constexpr int buttonSize = 28;
constexpr int buttonSpacing = 2;
constexpr int lineGap = 3;
constexpr int markGlyph = 12;

QFont pathFont() { return Theme::font(Theme::TextStyle::callout); }
QFont captionFont() { return Theme::font(Theme::TextStyle::caption); }
QFont headingFont() { return Theme::font(Theme::TextStyle::headline); }

// Being kept wins over being changed, so a copy that is both shows only the first mark. paint()
// picks symbol and colour by the same order.
QString markText(const QModelIndex& index) {
  if (index.data(DuplicateCopiesModel::KeeperRole).toBool()) return QStringLiteral("bleibt erhalten");
  if (index.data(DuplicateCopiesModel::ChangedRole).toBool()) return QStringLiteral("seit der Prüfung verändert");
  return {};
}

// False both before the answer and when the file is out of reach; callers that must tell these
// apart need place().
bool placeKnown(const QModelIndex& index) {
  const auto place = index.data(DuplicateCopiesModel::PlaceRole);
  return place.isValid() && !place.toString().isEmpty();
}

/// Whether a click on `part` acts now.
bool acts(const QModelIndex& index, Part part) {
  const bool free = index.data(DuplicateCopiesModel::ActionsRole).toBool();
  switch (part) {
    case Part::thumbnail:
    case Part::path:
    case Part::reveal: return placeKnown(index);
    case Part::remove: return free && index.data(DuplicateCopiesModel::DeletableRole).toBool();
    case Part::trash: return free && index.data(DuplicateCopiesModel::TrashableRole).toBool();
    case Part::none: return false;
  }
  return false;
}

/// The part under `point`, whether it can act or not.
Part partUnder(const CopyRowLayout& g, const QPoint& point) {
  if (g.trash.contains(point)) return Part::trash;
  if (g.remove.contains(point)) return Part::remove;
  if (g.reveal.contains(point)) return Part::reveal;
  if (g.thumbnail.contains(point)) return Part::thumbnail;
  if (g.path.contains(point)) return Part::path;
  return Part::none;
}

// Explains parts that cannot act as well, such as a trash button still waiting for its condition.
// An empty text means no tooltip, as for a path that is shown whole.
QString toolTip(const QModelIndex& index, const CopyRowLayout& g, Part part) {
  switch (part) {
    case Part::thumbnail: return placeKnown(index) ? QStringLiteral("Öffnen") : QStringLiteral("Nicht erreichbar");
    case Part::path: return g.pathWhole ? QString() : index.data(Qt::DisplayRole).toString();
    case Part::reveal: return placeKnown(index) ? QStringLiteral("Im Dateimanager zeigen") : QString();
    case Part::remove: return QStringLiteral("Diese Kopie löschen – eine andere Kopie in diesem Speicherort bleibt");
    case Part::trash:
      return index.data(DuplicateCopiesModel::TrashableRole).toBool()
                 ? QStringLiteral("Beschädigte Datei in den Papierkorb – der Inhalt liegt unverändert im Archiv und "
                                  "im Backup")
                 : QStringLiteral("Erst möglich, wenn der Inhalt unverändert im Archiv und in einem Backup liegt");
    case Part::none: break;
  }
  return {};
}

}  // namespace

// The one source of positions, so what is drawn is also what reacts. It depends only on the
// rectangle and the model's data. QRect::right() and bottom() name the last pixel inside, hence
// the many additions of 1.
CopyRowLayout DuplicateCopyDelegate::layout(const QRect& rect, const QModelIndex& index) {
  CopyRowLayout g;
  if (index.data(DuplicateCopiesModel::HeadingRole).toBool()) {
    // The top of its store's card, below the gap that parts it from the card before.
    g.card = rect.adjusted(0, headingGap, 0, 0);
    const QFontMetrics metrics(headingFont());
    const int glyph = 16;
    const int middle = g.card.top() + (g.card.height() - metrics.height()) / 2 + 2;
    g.symbol = QRect(g.card.left() + padding, middle + (metrics.height() - glyph) / 2, glyph, glyph);
    // In a row starting at 0 the symbol covers 12 to 27, so the title starts at 34. The width may
    // reach 0 in a narrow list but never goes below.
    const int left = g.symbol.right() + 1 + 6;
    g.title = QRect(left, middle, std::max(0, g.card.right() - padding - left + 1), metrics.height());
    const auto title = index.data(Qt::DisplayRole).toString();
    g.titleText = metrics.elidedText(title, Qt::ElideRight, g.title.width());
    g.titleWhole = g.titleText == title;
    return g;
  }
  g.card = rect;
  // In a row from 0 to 91 the centre is 45, so middle is 46 and the picture covers 10 to 81, with
  // 10 pixels free above and below.
  const int middle = rect.center().y() + 1;
  g.thumbnail = QRect(rect.left() + padding, middle - thumbnailHeight / 2, thumbnailWidth, thumbnailHeight);
  // The buttons from the trailing end; the file manager's place is kept
  // for the one that comes once the file is known, so the texts never move.
  int right = rect.right() - padding + 1;
  // Each call takes the next box to the left, so the order of calls is the order from the edge. In
  // a row 600 wide, trash gets 560 to 587, remove 530 to 557 and reveal 500 to 527; a button not
  // offered leaves no hole.
  const auto button = [&] {
    right -= buttonSize;
    const QRect box(right, middle - buttonSize / 2, buttonSize, buttonSize);
    right -= buttonSpacing;
    return box;
  };
  if (index.data(DuplicateCopiesModel::DamagedRole).toBool()) g.trash = button();
  if (index.data(DuplicateCopiesModel::DeletableRole).toBool()) g.remove = button();
  g.reveal = button();

  const int left = g.thumbnail.right() + 1 + padding;
  // With those three buttons `right` ends at 498 and the text starts at 120, leaving 370 pixels.
  // The floor of 1 keeps the width positive for eliding in a very narrow list.
  const int room = std::max(1, right - 8 - left);
  const QFontMetrics path(pathFont());
  const QFontMetrics caption(captionFont());
  g.factLines = factLines(index.data(DuplicateCopiesModel::FactsRole).toStringList(), caption, room);
  const bool marked = !markText(index).isEmpty();
  // Height of path, facts and mark together for a given number of path lines. It needs factLines,
  // which must be set before.
  const auto blockHeight = [&](int pathLines) {
    return pathLines * path.lineSpacing() + lineGap + static_cast<int>(g.factLines.size()) * caption.lineSpacing() +
           (marked ? lineGap + caption.lineSpacing() : 0);
  };
  // Two lines for a long path while the row holds them, else one.
  const auto text = index.data(Qt::DisplayRole).toString();
  g.pathLines = elidedLines(text, pathFont(), room, 2, Qt::ElideMiddle, &g.pathWhole);
  // A row of 92 leaves 84 for the text. If the block is taller, the path is elided again to one
  // line, which also renews pathWhole for the tooltip.
  if (blockHeight(static_cast<int>(g.pathLines.size())) > rect.height() - 8)
    g.pathLines = elidedLines(text, pathFont(), room, 1, Qt::ElideMiddle, &g.pathWhole);
  int top = std::max(rect.top() + 4, middle - blockHeight(static_cast<int>(g.pathLines.size())) / 2);
  int widest = 0;
  for (const auto& line : g.pathLines) widest = std::max(widest, path.horizontalAdvance(line));
  // Only as wide as its longest line, so the empty space beside a short path is not part of the
  // link.
  g.path = QRect(left, top, std::min(widest + 1, room), static_cast<int>(g.pathLines.size()) * path.lineSpacing());
  top = g.path.bottom() + 1 + lineGap;
  g.facts = QRect(left, top, room, static_cast<int>(g.factLines.size()) * caption.lineSpacing());
  // Left empty when there is no mark, which is how paint() knows to skip it.
  if (marked) g.mark = QRect(left, g.facts.bottom() + 1 + lineGap, room, caption.lineSpacing());
  return g;
}

// Hover and click both come through here, so the hand cursor appears just where a click would act.
Part DuplicateCopyDelegate::partAt(const QRect& rect, const QModelIndex& index, const QPoint& point) {
  if (index.data(DuplicateCopiesModel::HeadingRole).toBool()) return Part::none;
  const auto part = partUnder(layout(rect, index), point);
  return acts(index, part) ? part : Part::none;
}

QSize DuplicateCopyDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  // Every line is as tall as the others: a long list is laid out without measuring each.
  return {std::max(option.rect.width(), 1), rowHeight};
}

void DuplicateCopyDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
  const auto* copies = qobject_cast<const DuplicateCopiesModel*>(index.model());
  // Places and pictures come from methods of the concrete model, not from roles, so behind a proxy
  // model nothing would be painted.
  if (!copies) return;
  const auto g = layout(option.rect, index);
  const bool heading = index.data(DuplicateCopiesModel::HeadingRole).toBool();
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  // This row's slice of its store's card: rounded where the card begins and ends.
  {
    const bool last = index.data(DuplicateCopiesModel::LastInStoreRole).toBool();
    // The shape runs past the row wherever the card continues, and the clip cuts it off there.
    // With a row of 92 the reach is 112, more than the radius of 14, so a middle row shows
    // straight sides only and neighbouring slices join.
    const int reach = option.rect.height() + 20;
    QRectF card = QRectF(g.card).adjusted(0.5, heading ? 0.5 : -reach, -0.5, last ? -0.5 : reach);
    painter->setClipRect(option.rect);
    QPainterPath shape;
    shape.addRoundedRect(card, 14, 14);
    painter->fillPath(shape, Theme::cardBackground());
    painter->setPen(QPen(Theme::separator(), 1));
    painter->drawPath(shape);
    if ((option.state & QStyle::State_HasFocus) && !heading) {
      auto ring = Theme::accent();
      ring.setAlphaF(0.6f);
      painter->setPen(QPen(ring, 1.5));
      painter->drawRoundedRect(QRectF(option.rect).adjusted(4, 2, -4, -2), 8, 8);
    }
  }
  const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
  if (heading) {
    painter->drawPixmap(g.symbol.topLeft(),
                        Theme::symbolPixmap(index.data(DuplicateCopiesModel::SymbolRole).toString(), g.symbol.width(),
                                            Theme::color(Theme::Tint::primary), ratio));
    painter->setFont(headingFont());
    painter->setPen(Theme::textColor(Theme::Tint::primary));
    painter->drawText(g.title, Qt::AlignLeft | Qt::AlignVCenter, g.titleText);
    painter->restore();
    return;
  }

  const int row = index.row();
  // Must come before picture(), which relies on the entry this call looks up or asks for. Both may
  // start loading, which is why merely painting a row is enough to fill it.
  const auto place = copies->place(row);
  const bool known = place && *place;
  paintThumbnail(*painter, QRectF(g.thumbnail), copies->picture(row));

  // The path is a link once the file is known to be reachable.
  painter->setFont(pathFont());
  painter->setPen(known ? Theme::accent() : Theme::textColor(Theme::Tint::tertiary));
  const QFontMetrics pathMetrics(pathFont());
  // Drawn across the full text width instead of the tight click rectangle, so that small
  // differences in measuring do not cut off the last letter.
  for (int i = 0; i < g.pathLines.size(); ++i)
    painter->drawText(QRect(g.path.left(), g.path.top() + i * pathMetrics.lineSpacing(), g.facts.width(),
                            pathMetrics.lineSpacing()),
                      Qt::AlignLeft | Qt::AlignVCenter, g.pathLines[i]);
  const QFontMetrics caption(captionFont());
  painter->setFont(captionFont());
  painter->setPen(Theme::textColor(Theme::Tint::secondary));
  for (int i = 0; i < g.factLines.size(); ++i)
    painter->drawText(QRect(g.facts.left(), g.facts.top() + i * caption.lineSpacing(), g.facts.width(),
                            caption.lineSpacing()),
                      Qt::AlignLeft | Qt::AlignVCenter, g.factLines[i]);
  if (!g.mark.isEmpty()) {
    const bool keeper = index.data(DuplicateCopiesModel::KeeperRole).toBool();
    const auto tint = keeper ? Theme::Tint::ok : Theme::Tint::danger;
    const auto symbol = keeper ? QStringLiteral("checkmark.shield") : QStringLiteral("xmark.seal");
    painter->drawPixmap(QPoint(g.mark.left(), g.mark.center().y() - markGlyph / 2 + 1),
                        Theme::symbolPixmap(symbol, markGlyph, Theme::color(tint), ratio));
    const QRect words = g.mark.adjusted(markGlyph + 4, 0, 0, 0);
    painter->setPen(Theme::textColor(tint));
    painter->drawText(words, Qt::AlignLeft | Qt::AlignVCenter,
                      caption.elidedText(markText(index), Qt::ElideRight, words.width()));
  }

  const auto* list = qobject_cast<const DuplicateCopiesList*>(option.widget);
  // Outside a DuplicateCopiesList there is no hover state and the buttons are drawn plain.
  const auto hovered = list ? list->hoveredPart(row) : Part::none;
  // Uses acts() like the click does, so a button looks faded exactly while it would not respond.
  // In a 28-pixel box the centre is 13, so the 16-pixel symbol starts at 6 and has 6 pixels on
  // either side.
  const auto button = [&](const QRect& box, Part part, const QString& symbol, Theme::Tint tint) {
    if (box.isEmpty()) return;
    const bool active = acts(index, part);
    if (active && hovered == part) {
      QPainterPath shape;
      shape.addRoundedRect(QRectF(box), 6, 6);
      painter->fillPath(shape, Theme::quaternaryFill());
    }
    painter->setOpacity(active ? 1.0 : 0.35);
    painter->drawPixmap(QPoint(box.center().x() - 7, box.center().y() - 7),
                        Theme::symbolPixmap(symbol, 16, Theme::color(tint), ratio));
    // Opacity stays set on the painter, so a faded button would fade the next one too.
    painter->setOpacity(1.0);
  };
  // The box is reserved by layout() in any case; only the symbol waits for the path.
  if (known) button(g.reveal, Part::reveal, QStringLiteral("magnifyingglass"), Theme::Tint::secondary);
  button(g.remove, Part::remove, QStringLiteral("trash"), Theme::Tint::danger);
  button(g.trash, Part::trash, QStringLiteral("trash"), Theme::Tint::danger);
  painter->restore();
}

// Uses partUnder() and not partAt(), so disabled buttons can say why they are disabled. Facts are
// repeated in full only when the lines shown differ from them.
bool DuplicateCopyDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) {
  if (event->type() != QEvent::ToolTip) return QStyledItemDelegate::helpEvent(event, view, option, index);
  const auto g = layout(option.rect, index);
  QString tip;
  if (index.data(DuplicateCopiesModel::HeadingRole).toBool()) {
    if (!g.titleWhole && g.title.contains(event->pos())) tip = index.data(Qt::DisplayRole).toString();
  } else if (const auto part = partUnder(g, event->pos()); part != Part::none) {
    tip = toolTip(index, g, part);
  } else if (g.facts.contains(event->pos())) {
    const auto whole = index.data(DuplicateCopiesModel::FactsRole).toStringList().join(QStringLiteral(" · "));
    if (g.factLines.join(QStringLiteral(" · ")) != whole) tip = whole;
  }
  if (tip.isEmpty()) {
    // Takes down a tooltip left from another part. Returning true ends the handling here, so the
    // default tooltip does not appear.
    QToolTip::hideText();
    event->ignore();
    return true;
  }
  QToolTip::showText(event->globalPos(), tip, view);
  return true;
}

QString DuplicateCopyDelegate::toolTipAt(const QRect& rect, const QModelIndex& index, Part part) {
  return toolTip(index, layout(rect, index), part);
}

// --- DuplicateCopiesList -----------------------------------------------------------------

DuplicateCopiesList::DuplicateCopiesList(DuplicateCopiesModel* copies, QWidget* parent)
    : QListView(parent), copies_(copies) {
  setObjectName(QStringLiteral("copiesList"));
  // Takes ownership only of a model without a parent. One owned elsewhere must outlive the list,
  // whose destructor still calls it.
  if (!copies_->parent()) copies_->setParent(this);
  setModel(copies_);
  setItemDelegate(new DuplicateCopyDelegate(this));
  // Every line is as tall as the others: 10,000 copies are laid out without measuring each.
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::NoSelection);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  verticalScrollBar()->setSingleStep(24);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFrameShape(QFrame::NoFrame);
  // Without tracking, moves arrive only while a button is held, and hovering would go unnoticed.
  setMouseTracking(true);
  // The cards lie on the window's background.
  setAutoFillBackground(false);
  viewport()->setAutoFillBackground(false);
  setMinimumHeight(2 * DuplicateCopyDelegate::rowHeight);
  // Evaluated when a slot frees up, not when the row was queued, so scrolling in the meantime
  // counts. The function captures the list and must be withdrawn before the list goes.
  copies_->setInSight([this](int row) {
    const auto rect = visualRect(copies_->index(row));
    return rect.isValid() && rect.intersects(viewport()->rect());
  });
}

// The model may live on and still receive answers, which would call a function pointing into the
// destroyed list. A model that is the list's child still exists here, as children are deleted
// later.
DuplicateCopiesList::~DuplicateCopiesList() { copies_->setInSight({}); }

Part DuplicateCopiesList::hoveredPart(int row) const { return row == hoveredRow_ ? hoveredPart_ : Part::none; }

// Reports the row even when no part acts there, and -1 beyond the last row.
Part DuplicateCopiesList::partAt(const QPoint& point, int* row) const {
  const auto index = indexAt(point);
  if (row) *row = index.isValid() ? index.row() : -1;
  if (!index.isValid()) return Part::none;
  return DuplicateCopyDelegate::partAt(visualRect(index), index, point);
}

// Repaints the row left and the row entered, and does nothing while the pointer stays on the same
// part. The stored row may have vanished since the last move, hence the range check.
void DuplicateCopiesList::hover(int row, Part part) {
  if (row == hoveredRow_ && part == hoveredPart_) return;
  const auto repaint = [this](int at) {
    if (at >= 0 && at < copies_->rowCount()) viewport()->update(visualRect(copies_->index(at)));
  };
  repaint(hoveredRow_);
  hoveredRow_ = row;
  hoveredPart_ = part;
  repaint(row);
  if (part == Part::none) viewport()->unsetCursor();
  else viewport()->setCursor(Qt::PointingHandCursor);
}

void DuplicateCopiesList::mouseMoveEvent(QMouseEvent* event) {
  int row = -1;
  const auto part = partAt(event->position().toPoint(), &row);
  hover(row, part);
  QListView::mouseMoveEvent(event);
}

void DuplicateCopiesList::leaveEvent(QEvent* event) {
  hover(-1, Part::none);
  QListView::leaveEvent(event);
}

void DuplicateCopiesList::mouseReleaseEvent(QMouseEvent* event) {
  int row = -1;
  // The part is found before the base class handles the event and acted on afterwards. Other mouse
  // buttons yield none and end in no action.
  const auto part = event->button() == Qt::LeftButton ? partAt(event->position().toPoint(), &row) : Part::none;
  QListView::mouseReleaseEvent(event);
  if (part != Part::none) press(row, part);
}

void DuplicateCopiesList::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentIndex().isValid()) {
    // Return on a heading does nothing, since a heading has no place and press() refuses it.
    press(currentIndex().row(), Part::path);
    return;
  }
  QListView::keyPressEvent(event);
}

// Meeting point of clicks, keys and menu, so it checks row and part again itself: a menu entry may
// fire after the rows or the permission to act have changed.
void DuplicateCopiesList::press(int row, Part part) {
  if (row < 0 || row >= copies_->rowCount()) return;
  const auto index = copies_->index(row);
  if (!acts(index, part)) return;
  const auto& copy = copies_->line(row).copy;
  switch (part) {
    case Part::thumbnail:
    case Part::path:
      // Asks place() for the real path, as the role only carries it as text. Should the place be
      // outdated, this also starts a new question while the old path is opened.
      if (const auto place = copies_->place(row); place && *place) Q_EMIT openRequested(**place);
      break;
    case Part::reveal: Q_EMIT revealRequested(copy); break;
    case Part::remove: Q_EMIT removeRequested(copy); break;
    case Part::trash: Q_EMIT trashRequested(copy); break;
    case Part::none: break;
  }
}

void DuplicateCopiesList::contextMenuEvent(QContextMenuEvent* event) {
  // The menu key has no meaningful pointer position, so the current row is used then.
  const auto index = event->reason() == QContextMenuEvent::Mouse ? indexAt(event->pos()) : currentIndex();
  if (!index.isValid() || index.data(DuplicateCopiesModel::HeadingRole).toBool()) return;
  const int row = index.row();
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("copyMenu"));
  // Entries for offered actions are shown even while they cannot act, only greyed out. The row
  // number is captured, not the index, and press() checks it when the entry is chosen.
  const auto add = [&](const QString& title, Part part) {
    auto* action = menu.addAction(title);
    action->setEnabled(acts(index, part));
    connect(action, &QAction::triggered, this, [this, row, part] { press(row, part); });
  };
  add(QStringLiteral("Öffnen"), Part::path);
  add(QStringLiteral("Im Dateimanager zeigen"), Part::reveal);
  if (index.data(DuplicateCopiesModel::DeletableRole).toBool()) add(QStringLiteral("Diese Kopie löschen"), Part::remove);
  if (index.data(DuplicateCopiesModel::DamagedRole).toBool())
    add(QStringLiteral("Beschädigte Datei in den Papierkorb"), Part::trash);
  // Blocks in its own event loop until the menu closes, during which answers can still arrive and
  // rows can change.
  menu.exec(event->globalPos());
}

}  // namespace orrin
