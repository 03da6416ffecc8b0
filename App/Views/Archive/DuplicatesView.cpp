#include "Views/Archive/DuplicatesView.hpp"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

#include "AppModel.hpp"
#include "Formatting.hpp"
#include "QtConversions.hpp"
#include "Views/Shell/Components.hpp"
#include "Views/Archive/DuplicatesView+Parts.hpp"
#include "Core/Counted.hpp"

namespace orrin {

namespace Figures = DuplicatesFigures;
using namespace DuplicatesParts;

// --- Shared pieces ----------------------------------------------------------------------

namespace DuplicatesParts {

namespace {

class ClickFilter : public QObject {
 public:
  ClickFilter(QObject* parent, std::function<void()> action) : QObject(parent), action_(std::move(action)) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
      action_();
      return true;
    }
    return false;
  }

 private:
  std::function<void()> action_;
};

}  // namespace

void onClick(QWidget* widget, std::function<void()> action) {
  widget->setCursor(Qt::PointingHandCursor);
  widget->installEventFilter(new ClickFilter(widget, std::move(action)));
}

QPushButton* button(const QString& text, const QString& symbol, const QString& name, QWidget* parent) {
  auto* b = new QPushButton(Theme::symbolIcon(symbol, Theme::color(Theme::Tint::primary)), text, parent);
  b->setObjectName(name);
  Theme::mark(b, Theme::Tint::primary, symbol);
  return b;
}

QPushButton* iconButton(const QString& label, const QString& symbol, Theme::Tint tint, const QString& name,
                        QWidget* parent) {
  auto* b = new QPushButton(Theme::symbolIcon(symbol, Theme::color(tint)), QString(), parent);
  b->setObjectName(name);
  b->setFlat(true);
  b->setIconSize(QSize(16, 16));
  b->setToolTip(label);
  b->setAccessibleName(label);
  Theme::mark(b, tint, symbol);
  return b;
}

QWidget* storeLabels(bool inArchive, bool inBackup, QWidget* parent) {
  auto* host = new QWidget(parent);
  auto* line = row(host, 0, 12);
  const auto label = [&](const QString& title, bool there, const QString& name) {
    auto* l = new TintedIconLabel(title, there ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"),
                                  there ? Theme::Tint::ok : Theme::Tint::secondary, Theme::TextStyle::caption, host);
    l->setObjectName(name);
    line->addWidget(l);
  };
  label(QStringLiteral("Archiv"), inArchive, QStringLiteral("inArchive"));
  label(QStringLiteral("Backup"), inBackup, QStringLiteral("inBackup"));
  line->addStretch(1);
  return host;
}

}  // namespace DuplicatesParts

// --- FileThumbnail -----------------------------------------------------------------------

FileThumbnail::FileThumbnail(AppModel& model, std::optional<std::filesystem::path> url, double size, QWidget* parent)
    : QWidget(parent), model_(model), size_(size) {
  setFixedSize(qRound(size), qRound(size * 0.75));
  setProperty("symbol", QStringLiteral("photo"));
  setURL(std::move(url));
}

void FileThumbnail::setURL(std::optional<std::filesystem::path> url) {
  if (url == url_ && !image_.isNull()) return;
  url_ = std::move(url);
  image_ = QImage();
  update();
  load();
}

void FileThumbnail::load() {
  if (!url_) return;
  const auto asked = *url_;
  model_.fileThumbnail(asked, pixelSize(size_), this, [this, asked](QImage image) {
    // A picture of a file this view no longer shows is dropped; none keeps the placeholder.
    if (url_ != asked || image.isNull()) return;
    image_ = std::move(image);
    update();
    Q_EMIT imageChanged();
  });
}

void FileThumbnail::paintEvent(QPaintEvent*) { paintThumbnail(this, image_); }

// --- CleanupLogModel ------------------------------------------------------------------------

void CleanupLogModel::setEntries(std::vector<AuditEntry> entries) {
  beginResetModel();
  entries_ = std::move(entries);
  endResetModel();
}

int CleanupLogModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

int CleanupLogModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columnCount_; }

QVariant CleanupLogModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  const auto& entry = entries_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      switch (index.column()) {
        case time: return abbreviatedDateTime(entry.at);
        case action: return toQString(Figures::actionTitle(entry.action));
        case subject: return toQString(entry.subject);
        case detail: return entry.detail ? toQString(*entry.detail) : QString();
      }
      break;
    case Qt::ToolTipRole:
      if (index.column() == subject) return toQString(entry.subject);
      if (index.column() == detail && entry.detail) return toQString(*entry.detail);
      break;
    case Qt::ForegroundRole:
      if (index.column() == detail) return Theme::color(Theme::Tint::secondary);
      break;
    case Qt::FontRole:
      if (index.column() == time) return Theme::systemFont(12);
      break;
  }
  return {};
}

Qt::ItemFlags CleanupLogModel::flags(const QModelIndex& index) const {
  auto flags = QAbstractTableModel::flags(index);
  if (index.column() == subject || index.column() == detail) flags |= Qt::ItemIsEditable;
  return flags;
}

QVariant CleanupLogModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  static const std::array<const char*, columnCount_> titles{"Zeit", "Vorgang", "Datei", "Begründung"};
  if (section < 0 || section >= columnCount_) return {};
  return QString::fromUtf8(titles[static_cast<std::size_t>(section)]);
}

namespace {

/// File names keep their beginning and end.
class MiddleElision : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    option->textElideMode = Qt::ElideMiddle;
    option->features &= ~QStyleOptionViewItem::WrapText;
  }
};

/// Opens a log cell in a read-only editor whose text can be selected and
/// copied; nothing is ever written back.
template <typename Base>
class SelectableText : public Base {
 public:
  using Base::Base;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override {
    if (index.column() == CleanupLogModel::subject) {
      auto* line = new QLineEdit(parent);
      line->setReadOnly(true);
      line->setFrame(false);
      return line;
    }
    auto* text = new QPlainTextEdit(parent);
    text->setReadOnly(true);
    text->setFrameShape(QFrame::NoFrame);
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return text;
  }
  void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}
};

/// A list with an empty hint laid over it.
QWidget* overlaid(QWidget* list, EmptyHint* hint) {
  auto* host = new QWidget;
  auto* grid = new QGridLayout(host);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->addWidget(list, 0, 0);
  grid->addWidget(hint, 0, 0);
  hint->setAttribute(Qt::WA_TransparentForMouseEvents);
  return host;
}

QListWidget* makeList(const QString& name, QAbstractItemView::SelectionMode selection) {
  auto* list = new QListWidget;
  list->setObjectName(name);
  list->setSelectionMode(selection);
  list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list->setFrameShape(QFrame::NoFrame);
  return list;
}

QString modeName(DuplicatesView::Mode mode) {
  switch (mode) {
    case DuplicatesView::Mode::exact: return QStringLiteral("exact");
    case DuplicatesView::Mode::versions: return QStringLiteral("versions");
    case DuplicatesView::Mode::visual: return QStringLiteral("visual");
    case DuplicatesView::Mode::log: return QStringLiteral("log");
  }
  return {};
}

constexpr DuplicatesView::Mode modes[] = {DuplicatesView::Mode::exact, DuplicatesView::Mode::versions,
                                          DuplicatesView::Mode::visual, DuplicatesView::Mode::log};

}  // namespace

// --- DuplicatesView: frame --------------------------------------------------------------

DuplicatesView::DuplicatesView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("duplicatesView"));
  auto* frame = column(this, 0, 0);
  frame->addWidget(makeHeader());
  frame->addWidget(dividerLine(this));

  exactList_ = makeList(QStringLiteral("exactList"), QAbstractItemView::ExtendedSelection);
  versionList_ = makeList(QStringLiteral("versionList"), QAbstractItemView::SingleSelection);
  visualList_ = makeList(QStringLiteral("visualList"), QAbstractItemView::SingleSelection);
  exactEmpty_ = new EmptyHint(QStringLiteral("Keine exakten Duplikate"), QStringLiteral("checkmark.circle"));
  exactEmpty_->setObjectName(QStringLiteral("exactEmpty"));
  versionEmpty_ = new EmptyHint(
      QStringLiteral("Keine Aufnahmen mit mehreren Versionen in Archiv oder Backup – ggf. Analyse starten"),
      QStringLiteral("checkmark.circle"));
  versionEmpty_->setObjectName(QStringLiteral("versionEmpty"));
  visualEmpty_ =
      new EmptyHint(QStringLiteral("Keine visuell ähnlichen Paare – Analyse starten"), QStringLiteral("eye"));
  visualEmpty_->setObjectName(QStringLiteral("visualEmpty"));
  lists_ = new QStackedWidget;
  lists_->addWidget(overlaid(exactList_, exactEmpty_));
  lists_->addWidget(overlaid(versionList_, versionEmpty_));
  lists_->addWidget(overlaid(visualList_, visualEmpty_));
  lists_->setMinimumWidth(320);
  lists_->setMaximumWidth(520);

  detail_ = new QScrollArea;
  detail_->setObjectName(QStringLiteral("detail"));
  detail_->setWidgetResizable(true);
  detail_->setFrameShape(QFrame::NoFrame);
  detail_->setMinimumWidth(420);
  detail_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

  split_ = new QSplitter(Qt::Horizontal, this);
  split_->setObjectName(QStringLiteral("split"));
  split_->setChildrenCollapsible(false);
  split_->addWidget(lists_);
  split_->addWidget(detail_);
  split_->setStretchFactor(1, 1);
  split_->setSizes({380, 700});
  frame->addWidget(split_, 1);

  logModel_ = new CleanupLogModel(this);
  logTable_ = new QTableView;
  logTable_->setObjectName(QStringLiteral("logTable"));
  logTable_->setModel(logModel_);
  logTable_->setSelectionMode(QAbstractItemView::NoSelection);
  logTable_->setEditTriggers(QAbstractItemView::CurrentChanged | QAbstractItemView::DoubleClicked);
  logTable_->setItemDelegateForColumn(CleanupLogModel::subject, new SelectableText<MiddleElision>(logTable_));
  logTable_->setItemDelegateForColumn(CleanupLogModel::detail, new SelectableText<QStyledItemDelegate>(logTable_));
  logTable_->setWordWrap(true);
  logTable_->verticalHeader()->hide();
  logTable_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // Room for two lines of a reason; a longer one is cut.
  logTable_->verticalHeader()->setDefaultSectionSize(2 * QFontMetrics(logTable_->font()).lineSpacing() + 8);
  auto* header = logTable_->horizontalHeader();
  header->setSectionResizeMode(CleanupLogModel::time, QHeaderView::Interactive);
  header->setSectionResizeMode(CleanupLogModel::action, QHeaderView::Interactive);
  header->setSectionResizeMode(CleanupLogModel::subject, QHeaderView::Stretch);
  header->setSectionResizeMode(CleanupLogModel::detail, QHeaderView::Stretch);
  header->setMinimumSectionSize(110);
  header->resizeSection(CleanupLogModel::time, 140);
  header->resizeSection(CleanupLogModel::action, 140);
  logEmpty_ = new EmptyHint(QStringLiteral("Noch keine Bereinigung"), QStringLiteral("list.bullet.rectangle"));
  logEmpty_->setObjectName(QStringLiteral("logEmpty"));
  logPane_ = overlaid(logTable_, logEmpty_);
  logPane_->setObjectName(QStringLiteral("logPane"));
  frame->addWidget(logPane_, 1);

  connect(exactList_, &QListWidget::itemSelectionChanged, this, [this] {
    std::set<std::int64_t> chosen;
    for (auto* item : exactList_->selectedItems())
      if (const auto key = item->data(Qt::UserRole).toLongLong(); key >= 0) chosen.insert(key);
    selection_ = std::move(chosen);
    rebuildFigures();
    rebuildDetail();
  });
  connect(versionList_, &QListWidget::itemSelectionChanged, this, [this] {
    const auto items = versionList_->selectedItems();
    selectedCapture_ = items.isEmpty() ? std::nullopt : std::optional(items.front()->data(Qt::UserRole).toLongLong());
    rebuildDetail();
  });
  connect(visualList_, &QListWidget::itemSelectionChanged, this, [this] {
    const auto items = visualList_->selectedItems();
    selectedPair_ = items.isEmpty() ? std::nullopt : std::optional(items.front()->data(Qt::UserRole).toInt());
    rebuildDetail();
  });
  exactList_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(exactList_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    auto* item = exactList_->itemAt(at);
    if (!item) return;
    const auto index = static_cast<std::size_t>(exactList_->row(item));
    if (index >= exact_.size()) return;
    // Taken before the menu runs: a reload while it is open must not move
    // the request onto another group.
    const auto key = Figures::groupKey(exact_[index]);
    QMenu menu;
    auto* action = menu.addAction(QStringLiteral("Überzählige Kopien löschen"));
    action->setEnabled(Figures::reclaimable(exact_[index]) > 0 && !model_.job());
    if (menu.exec(exactList_->viewport()->mapToGlobal(at)) != action) return;
    confirm(QStringLiteral("Überzählige Kopien löschen?"), key ? std::vector{*key} : std::vector<std::int64_t>{});
  });

  connect(&model_, &AppModel::revisionChanged, this, &DuplicatesView::load);
  connect(&model_, &AppModel::jobChanged, this, &DuplicatesView::followJob);
  showMode();
  rebuildHeader();
  rebuildExactList();
  rebuildVersionList();
  rebuildVisualList();
  rebuildDetail();
  load();
}

void DuplicatesView::setMode(Mode mode) {
  mode_ = mode;
  if (auto* segment = picker_->button(static_cast<int>(mode))) segment->setChecked(true);
  showMode();
  rebuildFigures();
  rebuildDetail();
}

void DuplicatesView::showMode() {
  const bool log = mode_ == Mode::log;
  split_->setVisible(!log);
  logPane_->setVisible(log);
  lists_->setCurrentIndex(mode_ == Mode::versions ? 1 : mode_ == Mode::visual ? 2 : 0);
}

void DuplicatesView::setIncludeSafetyCopies(bool on) {
  if (on == includeSafetyCopies_) return;
  includeSafetyCopies_ = on;
  rebuildHeader();
  load();
}

void DuplicatesView::setSelection(std::set<std::int64_t> selection) {
  selection_ = std::move(selection);
  rebuildExactList();
  rebuildFigures();
  rebuildDetail();
}

void DuplicatesView::selectCapture(std::optional<std::int64_t> id) {
  selectedCapture_ = id;
  rebuildVersionList();
  rebuildDetail();
}

void DuplicatesView::selectPair(std::optional<int> id) {
  selectedPair_ = id;
  rebuildVisualList();
  rebuildDetail();
}

std::optional<DeletionPolicy::SeparationObstacle> DuplicatesView::separationObstacle() const {
  const auto archive = model_.archive();
  if (!archive) return std::nullopt;
  std::vector<std::optional<std::string>> backups;
  for (const auto& backup : model_.backups()) backups.push_back(backup.deviceID);
  return DeletionPolicy::separationObstacle(archive->deviceID, backups);
}

std::vector<CleanupDecision> DuplicatesView::removable() const {
  // The pane promises no removal that the cleaner is certain to refuse.
  if (const auto obstacle = separationObstacle(); obstacle && obstacle->certain) return {};
  std::vector<CleanupDecision> all;
  for (const auto& review : versions_) all.insert(all.end(), review.removable.begin(), review.removable.end());
  return all;
}

// --- Loading ------------------------------------------------------------------------------

template <class R>
void DuplicatesView::step(int generation, std::function<R(OrrinDatabase&)> query, std::function<void(R)> assign,
                          bool last) {
  // Each step assigns as soon as it returns; a failure gives the empty value
  // and the later steps still run. A superseded load assigns nothing.
  const auto apply = [this, generation, assign, last](R value) {
    if (generation != generation_) return;
    assign(std::move(value));
    if (last) finishLoad(generation);
  };
  model_.load<R>(this, std::move(query), apply, [apply](const Failure&) { apply(R{}); });
}

void DuplicatesView::load() {
  const int generation = ++generation_;
  followJob();
  if (!model_.db()) {
    summary_ = {};
    exact_.clear();
    visual_.clear();
    versions_.clear();
    log_.clear();
    finishLoad(generation);
    return;
  }
  const bool redundantOnly = !includeSafetyCopies_;
  step<DuplicateSummary>(
      generation, [](OrrinDatabase& db) { return db.duplicateSummary(); },
      [this](DuplicateSummary summary) {
        summary_ = summary;
        rebuildHeader();
      },
      false);
  step<std::vector<std::vector<FileLocation>>>(
      generation, [redundantOnly](OrrinDatabase& db) { return db.exactDuplicateGroups(groupLimit, redundantOnly); },
      [this](std::vector<std::vector<FileLocation>> groups) {
        exact_ = std::move(groups);
        rebuildExactList();
      },
      false);
  step<std::vector<VisualPair>>(
      generation,
      [](OrrinDatabase& db) {
        std::vector<VisualPair> pairs;
        for (auto& pair : db.visualPairs(pairLimit)) {
          // Each image by its own file, as the dialog and the job's reason name it too.
          const auto names = Figures::copyNames({pair.aPath, pair.bPath});
          if (!names[0].empty()) pair.a.fileName = names[0];
          if (!names[1].empty()) pair.b.fileName = names[1];
          pairs.push_back({static_cast<int>(pairs.size()), std::move(pair.a), std::move(pair.b), pair.distance});
        }
        return pairs;
      },
      [this](std::vector<VisualPair> pairs) {
        visual_ = std::move(pairs);
        rebuildHeader();
        rebuildVisualList();
      },
      false);
  step<std::vector<Review>>(
      generation,
      [](OrrinDatabase& db) {
        // The planner runs here, once per load, not on every repaint.
        std::vector<Review> reviews;
        for (auto& capture : db.cleanupCaptures()) {
          Figures::nameMembers(capture.members);
          Review review{.capture = std::move(capture)};
          review.decisions = review.capture.decisions();
          review.ordered = Figures::versionOrder(review.decisions);
          review.removable = Figures::removable(review.ordered);
          reviews.push_back(std::move(review));
        }
        return reviews;
      },
      [this](std::vector<Review> reviews) {
        versions_ = std::move(reviews);
        rebuildHeader();
        rebuildVersionList();
      },
      false);
  step<std::vector<AuditEntry>>(
      generation, [](OrrinDatabase& db) { return db.cleanupLog(logLimit); },
      [this](std::vector<AuditEntry> entries) {
        log_ = std::move(entries);
        logModel_->setEntries(log_);
        logEmpty_->setVisible(log_.empty());
      },
      true);
}

void DuplicatesView::finishLoad(int generation) {
  std::vector<std::int64_t> captureIDs;
  for (const auto& review : versions_) captureIDs.push_back(review.capture.id);
  selectedCapture_ = Figures::repairedCapture(selectedCapture_, captureIDs);
  selection_ = Figures::prunedSelection(selection_, exact_);
  selectedPair_ = Figures::repairedPair(selectedPair_, static_cast<int>(visual_.size()));
  logModel_->setEntries(log_);
  logEmpty_->setVisible(log_.empty());
  rebuildHeader();
  rebuildExactList();
  rebuildVersionList();
  rebuildVisualList();
  loaded_ = generation;
  ++loads_;
  rebuildDetail();
  followJob();
}

// --- Header --------------------------------------------------------------------------------

QWidget* DuplicatesView::makeHeader() {
  auto* header = new QWidget(this);
  header->setObjectName(QStringLiteral("duplicatesHeader"));
  auto* lines = new QVBoxLayout(header);
  lines->setContentsMargins(24, 20, 24, 12);
  lines->setSpacing(12);
  auto* page = new PageHeader(QStringLiteral("Duplikate"),
                              QStringLiteral("Identische Dateien (SHA-256) und visuell ähnliche Aufnahmen"),
                              QStringLiteral("square.on.square"), header);
  auto* analyze = button(QStringLiteral("Analyse starten"), QStringLiteral("wand.and.stars"),
                         QStringLiteral("analyzeButton"), page);
  connect(analyze, &QPushButton::clicked, this, [this] { model_.analyze(); });
  analyze_ = analyze;
  page->accessory()->addWidget(analyze);
  lines->addWidget(page);

  auto* segments = new QWidget;
  segments->setObjectName(QStringLiteral("modePicker"));
  segments->setMaximumWidth(460);
  std::vector<Segment> choices;
  for (const auto mode : modes)
    choices.push_back({QString(), static_cast<int>(mode), QStringLiteral("mode.") + modeName(mode)});
  picker_ = segmentedPicker(segments, QStringLiteral("Art"), choices, static_cast<int>(mode_));
  connect(picker_, &QButtonGroup::idClicked, this, [this](int id) { setMode(static_cast<Mode>(id)); });
  figuresHost_ = new QWidget;
  figures_ = row(figuresHost_, 0, 16);
  // The row keeps its height when a mode shows no figures.
  const std::unique_ptr<QWidget> probe(figure(QStringLiteral(" "), QStringLiteral(" "), Theme::Tint::primary));
  figuresHost_->setMinimumHeight(probe->sizeHint().height());
  auto* bar = new WrapRow(segments, figuresHost_, 16, header);
  bar->setObjectName(QStringLiteral("modeRow"));
  lines->addWidget(bar);
  separationNote_ = styledLabel({}, Theme::TextStyle::caption, Theme::Tint::warning, header);
  separationNote_->setObjectName(QStringLiteral("separationNote"));
  separationNote_->setWordWrap(true);
  separationNote_->hide();
  lines->addWidget(separationNote_);
  return header;
}

void DuplicatesView::rebuildHeader() {
  const auto exactCount = includeSafetyCopies_ ? summary_.allGroups : summary_.redundantGroups;
  const QString titles[] = {
      QStringLiteral("Exakt (") + toQString(groupedCount(exactCount)) + QLatin1Char(')'),
      QStringLiteral("Versionen (") + QString::number(versions_.size()) + QLatin1Char(')'),
      QStringLiteral("Visuell (") + QString::number(visual_.size()) + QLatin1Char(')'),
      QStringLiteral("Protokoll"),
  };
  for (const auto mode : modes) picker_->button(static_cast<int>(mode))->setText(titles[static_cast<int>(mode)]);
  rebuildFigures();
}

void DuplicatesView::rebuildFigures() {
  while (auto* item = figures_->takeAt(0)) {
    if (auto* widget = item->widget()) {
      widget->hide();
      widget->setParent(nullptr);
      widget->deleteLater();
    }
    delete item;
  }
  gate(analyze_, true);
  // Said before any removal is asked for: versions and similar images are
  // removed only while the kept one lies in archive and backup on separate devices.
  const auto obstacle = separationObstacle();
  const bool removing = mode_ == Mode::versions || mode_ == Mode::visual;
  separationNote_->setText(
      obstacle ? QStringLiteral("Entfernen ist nur möglich, wenn die behaltene Version geprüft im Archiv und in einem "
                                "Backup auf einem anderen Gerät liegt. ") +
                     toQString(obstacle->text)
               : QString());
  separationNote_->setVisible(removing && obstacle);
  if (mode_ == Mode::exact) {
    figures_->addWidget(figure(QStringLiteral("Überzählig"), toQString(groupedCount(summary_.redundantFiles)),
                               Theme::Tint::primary));
    figures_->addWidget(
        figure(QStringLiteral("Belegt"), toQString(fileByteCount(summary_.occupiedBytes)), Theme::Tint::primary));
    figures_->addWidget(figure(QStringLiteral("Frei werdend"), toQString(fileByteCount(summary_.reclaimableBytes)),
                               summary_.reclaimableBytes > 0 ? Theme::Tint::warning : Theme::Tint::ok));
    figures_->addStretch(1);
    auto* safety = new QCheckBox(QStringLiteral("Gewollte Kopien zeigen"), figuresHost_);
    safety->setObjectName(QStringLiteral("includeSafetyCopies"));
    safety->setChecked(includeSafetyCopies_);
    safety->setToolTip(
        QStringLiteral("Auch Inhalte zeigen, die nur in verschiedenen Speicherorten liegen (Quelle, Archiv, Backup) – ") +
        toQString(groupedCount(summary_.allGroups) + " " + std::string(forCount(summary_.allGroups, "Gruppe", "Gruppen"))));
    connect(safety, &QCheckBox::toggled, this, [this](bool on) {
      // Rebuilding the header here would delete the box inside its own signal.
      QMetaObject::invokeMethod(this, [this, on] { setIncludeSafetyCopies(on); }, Qt::QueuedConnection);
    });
    figures_->addWidget(safety);
    if (selection_.size() >= 2) {
      auto* chosen = button(QStringLiteral("Auswahl bereinigen (") + QString::number(selection_.size()) +
                                QLatin1Char(')'),
                            QStringLiteral("trash"), QStringLiteral("cleanSelectionButton"), figuresHost_);
      gate(chosen, true);
      connect(chosen, &QPushButton::clicked, this, [this] {
        confirm(QStringLiteral("Überzählige Kopien der Auswahl löschen?"),
                std::vector<std::int64_t>(selection_.begin(), selection_.end()));
      });
      figures_->addWidget(chosen);
    }
    auto* all = button(QStringLiteral("Alle bereinigen"), QStringLiteral("trash"), QStringLiteral("cleanAllButton"),
                       figuresHost_);
    all->setToolTip(QStringLiteral("Löscht in allen Gruppen die überzähligen Kopien; je Speicherort bleibt eine"));
    gate(all, summary_.redundantFiles > 0);
    connect(all, &QPushButton::clicked, this,
            [this] { confirm(QStringLiteral("Alle überzähligen Kopien löschen?"), std::nullopt); });
    figures_->addWidget(all);
  } else if (mode_ == Mode::versions) {
    std::vector<CleanupDecision> decisions;
    for (const auto& review : versions_) decisions.insert(decisions.end(), review.decisions.begin(), review.decisions.end());
    const auto removable = this->removable();
    const auto manual = Figures::manualCount(decisions);
    figures_->addWidget(figure(QStringLiteral("Gruppen"), toQString(groupedCount(static_cast<std::int64_t>(versions_.size()))),
                               Theme::Tint::primary));
    figures_->addWidget(figure(QStringLiteral("Entfernbar"),
                               toQString(groupedCount(static_cast<std::int64_t>(removable.size()))), Theme::Tint::primary));
    figures_->addWidget(figure(QStringLiteral("Manuell"), toQString(groupedCount(manual)),
                               manual > 0 ? Theme::Tint::warning : Theme::Tint::primary));
    figures_->addWidget(figure(QStringLiteral("Frei werdend"), toQString(fileByteCount(Figures::freed(removable))),
                               removable.empty() ? Theme::Tint::ok : Theme::Tint::warning));
    figures_->addStretch(1);
    auto* start = button(QStringLiteral("Bereinigung starten"), QStringLiteral("sparkles.rectangle.stack"),
                         QStringLiteral("startCleanupButton"), figuresHost_);
    start->setToolTip(QStringLiteral("Entfernt alle schwächeren Versionen aus Archiv und Backup; unsichere Fälle "
                                     "bleiben zur manuellen Entscheidung"));
    gate(start, !removable.empty() && model_.archive().has_value());
    connect(start, &QPushButton::clicked, this, [this] { askVersions(this->removable()); });
    figures_->addWidget(start);
  } else {
    figures_->addStretch(1);
  }
}

void DuplicatesView::gate(QAbstractButton* button, bool allowed) {
  button->setProperty("allowed", allowed);
  button->setEnabled(allowed && !model_.job() && settled());
}

void DuplicatesView::followJob() {
  // Every button that starts or prepares a job waits while one runs, and
  // while a reload is on its way: what it would hand over may be outdated.
  for (auto* button : findChildren<QAbstractButton*>()) {
    const auto allowed = button->property("allowed");
    if (allowed.isValid()) button->setEnabled(allowed.toBool() && !model_.job() && settled());
  }
}

// --- Confirmations ---------------------------------------------------------------------------

void DuplicatesView::confirm(const QString& title, std::optional<std::vector<std::int64_t>> contentIDs) {
  const auto nothing = [this] {
    model_.setMessage(QStringLiteral("Keine löschbaren Kopien – je Speicherort liegt nur noch eine."));
  };
  if (!model_.db()) return nothing();
  model_.load<std::vector<DuplicateCopy>>(
      this, [contentIDs](OrrinDatabase& db) { return db.redundantCopies(contentIDs); },
      [this, title, nothing](std::vector<DuplicateCopy> copies) {
        if (copies.empty()) return nothing();
        ask({QUuid::createUuid(), title, std::move(copies)});
      },
      [nothing](const Failure&) { nothing(); });
}

QMessageBox* deleteConfirmation(const QString& name, const QString& title, const QString& message,
                                const QString& action, QWidget* parent) {
  auto* box = new QMessageBox(parent);
  box->setObjectName(name);
  box->setWindowTitle(title);
  box->setText(title);
  if (auto* question = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
    question->setFont(Theme::font(Theme::TextStyle::headline));
  box->setInformativeText(message);
  box->setIconPixmap(Theme::symbolPixmap(QStringLiteral("trash"), 40, Theme::danger(), box->devicePixelRatioF()));
  auto* destructive = box->addButton(action, QMessageBox::DestructiveRole);
  destructive->setObjectName(QStringLiteral("confirmButton"));
  auto palette = destructive->palette();
  palette.setColor(QPalette::ButtonText, Theme::danger());
  destructive->setPalette(palette);
  Theme::mark(destructive, Theme::Tint::danger);
  auto* cancel = box->addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole);
  cancel->setObjectName(QStringLiteral("cancelButton"));
  // A slip of the Return key must not delete anything.
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  return box;
}

void DuplicatesView::ask(PendingDeletion pending) {
  pending_ = std::move(pending);
  auto* box = deleteConfirmation(QStringLiteral("copiesConfirmation"), pending_->title,
                           toQString(Figures::copiesMessage(pending_->copies)),
                           toQString(Figures::copiesAction(pending_->copies.size())), this);
  const auto id = pending_->id;
  connect(box, &QMessageBox::finished, this, [this, box, id] {
    // Whatever closed the dialog, the request ends with it.
    if (!pending_ || pending_->id != id) return;
    const auto copies = std::move(pending_->copies);
    pending_.reset();
    if (box->buttonRole(box->clickedButton()) == QMessageBox::DestructiveRole && !copies.empty())
      model_.removeDuplicates(copies);
  });
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

void DuplicatesView::askVisual(PendingVisual pending) {
  pendingVisual_ = std::move(pending);
  auto* box = deleteConfirmation(QStringLiteral("visualConfirmation"),
                           QStringLiteral("„") + toQString(pendingVisual_->drop.fileName) + QStringLiteral("“ löschen?"),
                           toQString(Figures::visualMessage(pendingVisual_->keep.fileName)), QStringLiteral("Löschen"),
                           this);
  connect(box, &QMessageBox::finished, this, [this, box] {
    const auto pair = std::exchange(pendingVisual_, std::nullopt);
    if (pair && box->buttonRole(box->clickedButton()) == QMessageBox::DestructiveRole)
      model_.removeVisualDuplicate(pair->keep, pair->drop);
  });
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

void DuplicatesView::askVersions(std::vector<CleanupDecision> decisions) {
  pendingVersions_ = std::move(decisions);
  auto* box = deleteConfirmation(QStringLiteral("versionsConfirmation"), QStringLiteral("Schwächere Versionen entfernen?"),
                           toQString(Figures::versionsMessage(*pendingVersions_)),
                           toQString(Figures::versionsAction(pendingVersions_->size())), this);
  connect(box, &QMessageBox::finished, this, [this, box] {
    const auto decisions = std::exchange(pendingVersions_, std::nullopt);
    if (decisions && box->buttonRole(box->clickedButton()) == QMessageBox::DestructiveRole)
      model_.cleanVersions(*decisions, QStringLiteral("Versionen bereinigen"));
  });
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

void DuplicatesView::openFile(std::int64_t contentID) {
  model_.url(contentID, this, [this](std::optional<std::filesystem::path> file) {
    if (file) model_.ports().desktop->open(*file);
  });
}

// --- Detail switch ------------------------------------------------------------------------------

void DuplicatesView::rebuildDetail() {
  if (mode_ == Mode::log) return;
  QWidget* content = nullptr;
  switch (mode_) {
    case Mode::versions: content = versionDetail(); break;
    case Mode::visual: content = visualDetail(); break;
    default: content = exactDetail(); break;
  }
  if (auto* old = detail_->takeWidget()) {
    old->hide();
    old->setParent(nullptr);
    old->deleteLater();
  }
  detail_->setWidget(content);
  Q_EMIT detailChanged();
}

}  // namespace orrin
