/*
 * Builds a main window's content around the shared AppModel. The sidebar, or the area menu while
 * the sidebar is hidden, calls select(), which records the area, brings both choosers in line and
 * has showDetail() swap the screen in content_. The status bar, the introduction and the error
 * alert follow the model instead: closing a message, the sheet or the alert only writes to the
 * model or its settings, and the signal that follows updates the widgets in each open window. The
 * constructor calls select() last, because it needs the list, the menu and the content layout to
 * exist.
 */
#include "Views/RootView.hpp"
#include "Views/Archive/ArchiveView.hpp"
#include "Views/Assistant/AssistantView.hpp"
#include "Views/Dashboard/BackupView.hpp"
#include "Views/Dashboard/DashboardView.hpp"
#include "Views/Library/LibraryView.hpp"
#include "Views/Settings/SettingsView.hpp"
#include "Views/Sources/SourcesView.hpp"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "AppModel.hpp"
#include "QtConversions.hpp"
#include "Views/Shell/Components.hpp"
#include "Views/Shell/IntroView.hpp"
#include "Views/Shell/PerformanceView.hpp"
#include "Views/Shell/StatusBarTexts.hpp"

namespace orrin {

namespace {

// The length is passed along because a string_view need not end in a zero byte, which fromUtf8
// would otherwise search for.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
QString numbered(SidebarItem item) { return QString::fromStdString(numberedTitle(item)); }
QIcon areaIcon(SidebarItem item) { return Theme::listIcon(qs(symbol(item))); }

/// A row of the status bar: its content inset as the bar's rows are.
QFrame* barRow(const QString& name, int vertical, QBoxLayout*& layout, int spacing) {
  auto* row = new QFrame;
  row->setObjectName(name);
  auto* box = new QHBoxLayout(row);
  box->setContentsMargins(16, vertical, 16, vertical);
  box->setSpacing(spacing);
  // The caller fills the row through this out-parameter; the frame itself gets its parent once it
  // is added to a layout.
  layout = box;
  return row;
}

/// What an area shows until its screen exists: its title under its symbol.
QWidget* placeholderScreen(SidebarItem item) {
  auto* screen = new QWidget;
  auto* column = new QVBoxLayout(screen);
  column->setContentsMargins(24, 20, 24, 20);
  column->addWidget(new PageHeader(qs(title(item)), {}, qs(symbol(item)), screen));
  column->addStretch(1);
  return screen;
}

}  // namespace

// --- BrandHeader ------------------------------------------------------------------

BrandHeader::BrandHeader(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("brandHeader"));
  setAccessibleName(QStringLiteral("Tessaro Ambrelon"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(6, 10, 6, 10);
  row->setSpacing(10);
  if (const auto icon = QApplication::windowIcon(); !icon.isNull()) {
    auto* image = new QLabel(this);
    image->setPixmap(icon.pixmap(34, 34));
    image->setFixedSize(34, 34);
    image->setAccessibleName(QString());
    row->addWidget(image, 0, Qt::AlignVCenter);
  }
  auto* names = new QVBoxLayout;
  names->setSpacing(0);
  names->addWidget(styledLabel(QStringLiteral("Tessaro"), Theme::TextStyle::headline, Theme::Tint::primary, this));
  names->addWidget(styledLabel(QStringLiteral("Ambrelon"), Theme::TextStyle::caption, Theme::Tint::secondary, this));
  row->addLayout(names);
  row->addStretch(1);
}

// --- StatusBar --------------------------------------------------------------------

StatusBar::StatusBar(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("statusBar"));
  auto* column = new QVBoxLayout(this);
  // The one pixel at the top stays clear of the rows, so they do not cover the hairline that
  // paintEvent draws there.
  column->setContentsMargins(0, 1, 0, 0);
  column->setSpacing(0);
  column->addWidget(job_ = jobRow());
  column->addWidget(message_ = messageRow());
  QBoxLayout* strip = nullptr;
  column->addWidget(barRow(QStringLiteral("stripRow"), 4, strip, 0));
  strip->addStretch(1);
  strip->addWidget(new PerformanceStrip(this));

  // The detail line depends on the current time as well as on the job, so it is refreshed each
  // second even when the model signals nothing.
  clock_.setInterval(1000);
  connect(&clock_, &QTimer::timeout, this, &StatusBar::showDetail);
  connect(&model_, &AppModel::jobChanged, this, &StatusBar::showState);
  connect(&model_, &AppModel::messageChanged, this, &StatusBar::showState);
  showState();
}

QFrame* StatusBar::jobRow() {
  QBoxLayout* row = nullptr;
  auto* frame = barRow(QStringLiteral("jobRow"), 10, row, 12);
  row->addWidget(new ActivitySpinner(16, frame), 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  jobLine_ = styledLabel({}, Theme::TextStyle::callout, Theme::Tint::primary, frame);
  auto lineFont = jobLine_->font();
  lineFont.setWeight(QFont::Medium);
  jobLine_->setFont(lineFont);
  jobLine_->setObjectName(QStringLiteral("jobLine"));
  detailLine_ = styledLabel({}, Theme::TextStyle::caption, Theme::Tint::secondary, frame);
  // The theme's fonts give digits one advance, so the ticking line does not jitter.
  detailLine_->setObjectName(QStringLiteral("jobDetail"));
  texts->addWidget(jobLine_);
  texts->addWidget(detailLine_);
  row->addLayout(texts);
  bar_ = new QProgressBar(frame);
  bar_->setObjectName(QStringLiteral("jobBar"));
  bar_->setRange(0, 1000);
  bar_->setTextVisible(false);
  bar_->setMaximumWidth(260);
  bar_->setMinimumWidth(120);
  bar_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  row->addWidget(bar_, 1, Qt::AlignVCenter);
  // Takes the width left once the bar has reached its 260 px, and keeps the cancel button at the
  // right edge while the bar is hidden.
  row->addStretch(1);
  auto* cancel = new QPushButton(QStringLiteral("Abbrechen"), frame);
  cancel->setObjectName(QStringLiteral("cancelJob"));
  cancel->setAutoDefault(false);
  connect(cancel, &QPushButton::clicked, &model_, &AppModel::cancelJob);
  row->addWidget(cancel, 0, Qt::AlignVCenter);
  return frame;
}

QFrame* StatusBar::messageRow() {
  QBoxLayout* row = nullptr;
  auto* frame = barRow(QStringLiteral("messageRow"), 8, row, 8);
  messageIcon_ = new SymbolView(QStringLiteral("checkmark.circle.fill"), 16, Theme::Tint::ok, frame);
  messageIcon_->setObjectName(QStringLiteral("messageIcon"));
  row->addWidget(messageIcon_, 0, Qt::AlignVCenter);
  messageText_ = styledLabel({}, Theme::TextStyle::callout, Theme::Tint::primary, frame);
  messageText_->setObjectName(QStringLiteral("messageText"));
  // The bar grows with the message: a refusal's reason and remedy are read whole.
  messageText_->setWordWrap(true);
  messageText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  row->addWidget(messageText_, 1, Qt::AlignVCenter);
  auto* close = new QToolButton(frame);
  close->setObjectName(QStringLiteral("closeMessage"));
  close->setAutoRaise(true);
  close->setIcon(Theme::symbolIcon(QStringLiteral("xmark"), Theme::color(Theme::Tint::secondary)));
  close->setIconSize(QSize(12, 12));
  close->setAccessibleName(QStringLiteral("Meldung schließen"));
  close->setToolTip(QStringLiteral("Meldung schließen"));
  connect(close, &QToolButton::clicked, this, [this] { model_.setMessage(std::nullopt); });
  row->addWidget(close, 0, Qt::AlignVCenter);
  return frame;
}

// Decides alone which row is seen. A running job goes before a message: one that arrives during a
// job stays hidden and appears when the job is gone, provided the model still holds it then.
void StatusBar::showState() {
  const bool running = model_.job().has_value();
  job_->setVisible(running);
  message_->setVisible(!running && model_.message());
  if (running) {
    showJob();
    // An active timer is left alone because start() would begin its second anew: with jobChanged
    // coming every 200 ms it would never fire.
    if (!clock_.isActive()) clock_.start();
  } else {
    clock_.stop();
  }
  if (!running && model_.message()) {
    if (model_.messageIsPending())
      messageIcon_->setSymbol(QStringLiteral("hourglass"), Theme::Tint::secondary);
    else if (model_.messageIsWarning())
      messageIcon_->setSymbol(QStringLiteral("exclamationmark.circle.fill"), Theme::Tint::warning);
    else
      messageIcon_->setSymbol(QStringLiteral("checkmark.circle.fill"), Theme::Tint::ok);
    messageText_->setText(*model_.message());
  }
}

// Dereferences the model's job unchecked, so there must be one; showState() calls it only while a
// job is running.
void StatusBar::showJob() {
  const auto& job = *model_.job();
  jobLine_->setText(QString::fromStdString(StatusBarTexts::jobLine(job)));
  const auto& progress = job.progress;
  // Without a total of at least one there is no share to show: the bar is hidden and the division
  // below skipped.
  bar_->setVisible(progress.total >= 1);
  // The share is worked out in doubles and held within 0 and 1, then scaled to the bar's 1000
  // steps: 3 of 8 gives 0.375 and so 375, while 9 of 8 is cut to 1.0 and fills the bar.
  if (progress.total >= 1)
    bar_->setValue(static_cast<int>(std::clamp(static_cast<double>(progress.processed) / progress.total, 0.0, 1.0) *
                                    bar_->maximum()));
  showDetail();
}

void StatusBar::showDetail() {
  if (const auto& job = model_.job())
    detailLine_->setText(QString::fromStdString(StatusBarTexts::detailLine(*job, model_.clock().now())));
}

void StatusBar::paintEvent(QPaintEvent*) {
  // The bar's material: a plane above the content, parted from it by a hairline.
  QPainter painter(this);
  painter.fillRect(rect(), Theme::cardBackground());
  painter.fillRect(QRect(0, 0, width(), 1), Theme::separator());
}

// --- RootView ---------------------------------------------------------------------

RootView::RootView(AppModel& model, AppUpdaterController* updater, QWidget* parent)
    : QWidget(parent), model_(model), updater_(updater) {
  setObjectName(QStringLiteral("rootView"));
  setMinimumSize(1000, 640);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  split_ = new QSplitter(Qt::Horizontal, this);
  split_->setChildrenCollapsible(false);
  // This pixel counts in the smallest window: 1000 less 210 for the sidebar and 1 for the handle
  // leaves 789 for the screen.
  split_->setHandleWidth(1);
  split_->addWidget(sidebar_ = sidebar());

  auto* detail = new QWidget(split_);
  detail->setObjectName(QStringLiteral("detail"));
  auto* column = new QVBoxLayout(detail);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(toolbar());
  content_ = new QVBoxLayout;
  content_->setContentsMargins(0, 0, 0, 0);
  column->addLayout(content_, 1);
  column->addWidget(new StatusBar(model_, detail));
  split_->addWidget(detail);
  split_->setStretchFactor(0, 0);
  split_->setStretchFactor(1, 1);
  layout->addWidget(split_);

  connect(&model_, &AppModel::startupErrorChanged, this, &RootView::showDetail);
  connect(&model_, &AppModel::errorMessageChanged, this, &RootView::syncError);
  // The store reports changes by key, and only the introduction's flag matters here. When one
  // window sets it, the others close their sheets through this too.
  connect(&model_.settings(), &SettingsStore::changed, this, [this](const QString& key) {
    if (key == QLatin1String(AppSettings::introSeen.name)) syncIntro();
  });
  // selection_ is the dashboard already, yet select() builds the screen because screen_ is still
  // empty. It has to follow sidebar() and toolbar(), whose widgets it updates.
  select(SidebarItem::dashboard);
}

QWidget* RootView::sidebar() {
  auto* side = new QWidget;
  side->setObjectName(QStringLiteral("sidebarColumn"));
  // One width on every screen: a screen that needs more room takes it from
  // the window, never from the sidebar (the smallest window leaves 789 px).
  side->setFixedWidth(210);
  auto* column = new QVBoxLayout(side);
  column->setContentsMargins(0, 0, 0, 0);
  list_ = new QListWidget(side);
  list_->setObjectName(QStringLiteral("sidebar"));
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setIconSize(QSize(18, 18));
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setSpacing(1);

  auto* brand = new QListWidgetItem(list_);
  brand->setFlags(Qt::NoItemFlags);
  auto* header = new BrandHeader;
  // A list row does not take its height from the widget set on it, so the header's own size is
  // handed over.
  brand->setSizeHint(header->sizeHint());
  list_->setItemWidget(brand, header);

  for (const auto& group : sidebarGroups()) {
    auto* heading = new QListWidgetItem(qs(group.title), list_);
    heading->setFlags(Qt::NoItemFlags);
    heading->setFont(Theme::font(Theme::TextStyle::caption));
    heading->setForeground(Theme::color(Theme::Tint::secondary));
    heading->setData(Qt::UserRole + 1, true);
    heading->setSizeHint(QSize(0, 30));
    heading->setTextAlignment(Qt::AlignLeft | Qt::AlignBottom);
    for (const auto item : group.items) {
      auto* row = new QListWidgetItem(areaIcon(item), numbered(item), list_);
      // Area rows alone carry a value under UserRole; the handler below and select() tell them
      // from the brand and the headings by it.
      row->setData(Qt::UserRole, static_cast<int>(item));
      row->setSizeHint(QSize(0, 30));
    }
  }
  connect(list_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* current) {
    // The current row can be null, and toInt() on a missing value gives 0, which could pass for an
    // area, hence both checks.
    if (current && current->data(Qt::UserRole).isValid())
      select(static_cast<SidebarItem>(current->data(Qt::UserRole).toInt()));
  });
  column->addWidget(list_);
  return side;
}

QWidget* RootView::toolbar() {
  auto* bar = new QWidget;
  bar->setObjectName(QStringLiteral("detailToolbar"));
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(8, 6, 8, 6);
  row->setSpacing(6);
  auto* toggle = new QToolButton(bar);
  toggle->setObjectName(QStringLiteral("sidebarToggle"));
  toggle->setAutoRaise(true);
  toggle->setIcon(Theme::symbolIcon(QStringLiteral("sidebar.left"), Theme::color(Theme::Tint::secondary)));
  toggle->setIconSize(QSize(18, 18));
  toggle->setToolTip(QStringLiteral("Seitenleiste ein- oder ausblenden"));
  connect(toggle, &QToolButton::clicked, this, [this] { setSidebarVisible(!sidebarVisible_); });
  row->addWidget(toggle);
  areaMenu_ = new QToolButton(bar);
  areaMenu_->setObjectName(QStringLiteral("areaMenu"));
  areaMenu_->setToolTip(QStringLiteral("Bereich wechseln"));
  areaMenu_->setPopupMode(QToolButton::InstantPopup);
  areaMenu_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  areaMenu_->setAutoRaise(true);
  areaMenu_->setIconSize(QSize(16, 16));
  areaMenu_->setVisible(false);
  buildAreaMenu();
  row->addWidget(areaMenu_);
  row->addStretch(1);
  return bar;
}

void RootView::buildAreaMenu() {
  // The button is made the parent because setMenu() does not take ownership of the menu.
  auto* menu = new QMenu(areaMenu_);
  for (const auto& group : sidebarGroups()) {
    menu->addSection(qs(group.title));
    for (const auto item : group.items)
      connect(menu->addAction(areaIcon(item), numbered(item)), &QAction::triggered, this,
              [this, item] { select(item); });
  }
  areaMenu_->setMenu(menu);
}

// Leaves one of the two choosers visible, the sidebar or the menu, so an area can be picked either
// way. The selection is untouched.
void RootView::setSidebarVisible(bool visible) {
  sidebarVisible_ = visible;
  sidebar_->setVisible(visible);
  areaMenu_->setVisible(!visible);
}

void RootView::select(SidebarItem item) {
  // Also true while there is no screen yet, as at the first call. Choosing the area already shown
  // keeps its screen and that screen's state; only the menu button and the marked row are brought
  // up to date.
  const bool changed = item != selection_ || !screen_;
  selection_ = item;
  // Areas that show sources show them as they are now, not as at the last
  // probe: a mount may have died or come back since.
  if (changed && (item == SidebarItem::dashboard || item == SidebarItem::backup || item == SidebarItem::sources ||
                  item == SidebarItem::archive))
    model_.recheckReachability();
  areaMenu_->setText(numbered(item));
  areaMenu_->setIcon(areaIcon(item));
  // The choice may have come from the menu, the dashboard or the introduction, so the matching row
  // is looked up and marked here.
  for (int i = 0; i < list_->count(); ++i) {
    auto* row = list_->item(i);
    if (row->data(Qt::UserRole).isValid() && row->data(Qt::UserRole).toInt() == static_cast<int>(item) &&
        list_->currentItem() != row) {
      // Unblocked, setCurrentItem() would enter select() again from within. At the first call,
      // with screen_ still empty, that would build the screen twice.
      const QSignalBlocker quiet(list_);
      list_->setCurrentItem(row);
    }
  }
  if (changed) showDetail();
}

void RootView::showDetail() {
  // The screen left goes with its state; it may be the sender of this very
  // switch, so it is deleted only once control has returned to the loop.
  if (screen_) {
    screen_->hide();
    // Leaving its parent also drops the old screen's entry from content_, so the new one is alone
    // in the layout while the old one awaits deletion.
    screen_->setParent(nullptr);
    screen_->deleteLater();
  }
  // A startup error outranks every area. select() still records the choice meanwhile, so once the
  // error is cleared the area selected last is built.
  if (const auto& error = model_.startupError())
    screen_ = new ContentUnavailable(QStringLiteral("Datenbank nicht verfügbar"), *error,
                                     QStringLiteral("exclamationmark.triangle"));
  else
    screen_ = screen(selection_);
  screen_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  content_->addWidget(screen_);
}

QWidget* RootView::screen(SidebarItem item) {
  QWidget* screen = nullptr;
  switch (item) {
    case SidebarItem::dashboard:
      screen = new DashboardView(model_, [this](SidebarItem area) { select(area); });
      break;
    case SidebarItem::backup:
      screen = new BackupView(model_);
      break;
    case SidebarItem::assistant:
      screen = new AssistantView(model_);
      break;
    case SidebarItem::search:
      screen = new LibraryView(model_);
      break;
    case SidebarItem::sources:
      screen = new SourcesView(model_);
      break;
    case SidebarItem::archive:
      screen = new ArchiveView(model_);
      break;
    case SidebarItem::settings:
      // The settings screen takes the updater by reference, so without one the area shows only its
      // header.
      screen = updater_ ? static_cast<QWidget*>(new SettingsView(model_, *updater_)) : placeholderScreen(item);
      break;
  }
  screen->setObjectName(QStringLiteral("screen.") + qs(text(item)));
  return screen;
}

// Runs each time the window is shown, not just the first. syncIntro() and syncError() open nothing
// while it is hidden, so whatever came up in that time is caught up on here.
void RootView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // After the window itself is up, so the sheet and the alert have a window to sit on.
  QTimer::singleShot(0, this, [this] {
    syncIntro();
    syncError();
  });
}

// Only stores the flag. Closing the sheet is left to syncIntro(), which runs when the store
// reports the key as changed.
void RootView::setIntroSeen() { model_.settings().setValue(QString::fromLatin1(AppSettings::introSeen.name), true); }

void RootView::syncIntro() {
  const bool seen = model_.setting(AppSettings::introSeen);
  // The pointer is emptied and the connection cut before close(), because close() emits finished,
  // which would store the flag again. Deletion waits for the event loop, since this can run inside
  // a callback from the sheet's own content.
  if (seen && intro_) {
    auto* sheet = intro_.data();
    intro_.clear();
    sheet->disconnect(this);
    sheet->close();
    sheet->deleteLater();
  }
  if (seen || intro_ || !isVisible()) return;
  auto* sheet = new QDialog(window());
  sheet->setObjectName(QStringLiteral("introSheet"));
  sheet->setWindowTitle(QStringLiteral("Einführung"));
  sheet->setWindowModality(Qt::WindowModal);
  auto* layout = new QVBoxLayout(sheet);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  layout->addWidget(new IntroView(
      [this](std::optional<SidebarItem> area) {
        if (area) select(*area);
        setIntroSeen();
      },
      sheet));
  // Closing the sheet any other way counts as seen too.
  connect(sheet, &QDialog::finished, this, [this] { setIntroSeen(); });
  intro_ = sheet;
  sheet->open();
}

// Keeps at most one alert per window in step with the model's error. Dismissing it in one window
// clears the error in the model, and that change closes the alerts of the others.
void RootView::syncError() {
  const auto& error = model_.errorMessage();
  if (!error) {
    // alert_ is emptied before the alert closes, and with the connection cut its finished signal
    // does not clear the model's error once more.
    if (auto* alert = std::exchange(alert_, nullptr).data()) {
      alert->disconnect(this);
      alert->close();
      alert->deleteLater();
    }
    return;
  }
  if (!isVisible()) return;
  if (!alert_) {
    auto* alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("Fehler"), *error, QMessageBox::Ok, window());
    alert->setObjectName(QStringLiteral("errorAlert"));
    alert->button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
    // "OK" or closing the alert otherwise: the error has been seen.
    connect(alert, &QMessageBox::finished, this, [this] { model_.setErrorMessage(std::nullopt); });
    alert_ = alert;
    alert->open();
  }
  // An error that arrives while the alert is open replaces the text shown instead of opening a
  // second alert.
  alert_->setText(*error);
}

}  // namespace orrin
