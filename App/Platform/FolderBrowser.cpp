/*
 * Shows a dialog for choosing a folder, with the disk calls made in tasks so that a mount that
 * hangs does not hold up the window. showFolder, confirm and loadPlaces each raise pending_ and
 * give FolderWork::ask a key, a task and a handler; the handler gets an empty optional when no
 * answer came. shown_ is the folder listed, field_ the path last put into the text field, and
 * generation_ tells the current listing from older ones. A folder is accepted only after examined
 * has seen it to be one.
 */
#include "Platform/FolderBrowser.hpp"

#include <QCollator>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "HandOff.hpp"
#include "LeftBehind.hpp"
#include "Platform/MountTable.hpp"
#include "QtConversions.hpp"
#include "Views/Shell/Components.hpp"
#include "Views/Shell/Theme.hpp"

namespace orrin {

// --- The disk ----------------------------------------------------------------------------

namespace {

// Takes the errno of a failed call. Everything but a missing path and a path through or to a
// non-folder, such as denied permission, counts as unreadable.
FolderState stateOf(int error) {
  switch (error) {
    case ENOENT: return FolderState::missing;
    case ENOTDIR: return FolderState::notFolder;
    default: return FolderState::unreadable;
  }
}

// stat follows links, so a link to a folder counts as a folder and a dangling link as missing.
FolderState examineDisk(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return stateOf(errno);
  if (!S_ISDIR(info.st_mode)) return FolderState::notFolder;
  // Reading is needed to list the names, and the execute bit to reach what lies below them.
  return ::access(path.c_str(), R_OK | X_OK) == 0 ? FolderState::folder : FolderState::unreadable;
}

// Covers "." and ".." as well, which readdir reports among the entries.
bool hidden(const char* name) { return name[0] == '.'; }

/// Whether the link leads to a folder; none when its target does not answer
/// in time. A link may lead onto any mount, so each is asked on its own.
std::optional<bool> linksToFolder(HangGuard& links, const std::filesystem::path& link) {
  try {
    // The path is captured by value because a call given up at its timeout may still be running
    // after this function has returned.
    return links.run("link:" + link.string(), [link] {
      struct stat info {};
      return ::stat(link.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    });
  } catch (...) {
    // A failed question counts as a link that does not lead to a folder, so the entry is left out
    // and the listing goes on.
    return false;
  }
}

// Works in two passes: the directory is read to its end first, and the links found are followed
// afterwards. The folder itself is opened without a time limit here, so this belongs in a task.
FolderListing listDisk(HangGuard& links, const std::filesystem::path& folder) {
  // With O_DIRECTORY a file fails to open with ENOTDIR, which stateOf reports as not a folder.
  // O_CLOEXEC keeps the descriptor from programs started meanwhile.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {stateOf(errno), {}};
  DIR* stream = ::fdopendir(fd);
  if (!stream) {
    ::close(fd);
    // fdopendir takes over the descriptor only when it succeeds; from then on closedir closes it,
    // and closing it by hand as well would be a second close.
    return {FolderState::unreadable, {}};
  }
  std::unique_ptr<DIR, int (*)(DIR*)> closing(stream, ::closedir);
  // A mount point is a folder; asking its file system would cross into a
  // mount that may not answer, and with it the whole listing.
  std::set<std::string> mountPoints;
  for (const auto& mount : MountTable::current()) mountPoints.insert(mount.mountPoint);
  FolderListing listing;
  std::vector<std::string> linked;
  while (const dirent* entry = ::readdir(stream)) {
    if (hidden(entry->d_name)) continue;
    // Copied because the next readdir may overwrite the entry.
    const std::string name = entry->d_name;
    auto type = entry->d_type;
    // Some file systems do not report a type. The mount points are checked by path first, and the
    // rest are asked without following links, so that a link still goes through the guard below.
    if (type == DT_UNKNOWN) {
      struct stat info {};
      if (mountPoints.count((folder / name).string())) type = DT_DIR;
      else if (::fstatat(::dirfd(stream), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : DT_REG;
    }
    // Other types are dropped. DT_REG above just stands for neither folder nor link, and an entry
    // whose query failed stays unknown and is dropped too.
    if (type == DT_DIR) listing.entries.push_back({name, true});
    if (type == DT_LNK) linked.push_back(name);
  }
  for (const auto& name : linked) {
    const auto folderLink = linksToFolder(links, folder / name);
    // Three outcomes: a folder is listed as answering, a target that gave no answer is listed as
    // not answering, and a link to something else is skipped.
    if (!folderLink || *folderLink) listing.entries.push_back({name, folderLink.has_value()});
  }
  // Names sort as a German reader expects, without regard to case and with numbers by value: "Bild
  // 2" comes before "Bild 10".
  QCollator collator(QLocale(QLocale::German, QLocale::Germany));
  collator.setNumericMode(true);
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  std::vector<std::pair<QString, FolderEntry>> titled;
  titled.reserve(listing.entries.size());
  // Each name is decoded once for the sort instead of at every comparison. The entry keeps its
  // original bytes, which the decoded title may not be able to give back.
  for (auto& entry : listing.entries) titled.emplace_back(QFile::decodeName(entry.name.c_str()), std::move(entry));
  std::sort(titled.begin(), titled.end(),
            [&](const auto& a, const auto& b) { return collator.compare(a.first, b.first) < 0; });
  listing.entries.clear();
  for (auto& [title, entry] : titled) listing.entries.push_back(std::move(entry));
  return listing;
}

// The separator after the folder is required: "/media/usb" lies under "/media", but "/mediathek"
// and "/media" itself do not.
bool underFolder(std::string_view path, std::string_view folder) {
  return path.size() > folder.size() && path.substr(0, folder.size()) == folder && path[folder.size()] == '/';
}

}  // namespace

std::vector<FolderPlace> FolderSystem::placesOf(const std::vector<MountTable::Mount>& mounts) {
  std::vector<FolderPlace> places{{QStringLiteral("Rechner"), "/", QStringLiteral("internaldrive")}};
  // The root is entered beforehand, so its own mount does not add a second row.
  std::set<std::string> seen{"/"};
  for (const auto& mount : mounts) {
    const bool network = MountTable::isNetworkFilesystem(mount.fsType);
    const bool removable = underFolder(mount.mountPoint, "/media") || underFolder(mount.mountPoint, "/run/media") ||
                           underFolder(mount.mountPoint, "/mnt");
    // A network mount counts wherever it is, a local one only below the three usual folders. The
    // insert runs last, so just mounts that qualify are remembered, and a mount point listed twice
    // gives one place.
    if ((!network && !removable) || !seen.insert(mount.mountPoint).second) continue;
    const std::filesystem::path folder(mount.mountPoint);
    // The last part of the path is the title, so "/run/media/user/USB" appears as "USB". A network
    // mount gets the network symbol even below "/media".
    places.push_back({toQString(folder.filename()), folder,
                      network ? QStringLiteral("network") : QStringLiteral("externaldrive")});
  }
  return places;
}

FolderSystem FolderSystem::disk() {
  // A link's target gets a share of the listing's time of its own, so one
  // dead target costs only its own entry.
  auto links = std::make_shared<HangGuard>(std::chrono::milliseconds(1000));
  // The home folder is fixed when this is called; the other three are functions that look at the
  // disk when a task runs them. The list function shares ownership of the link guard, so a copy
  // held by a running task keeps it alive.
  return {.home = toPath(QDir::homePath()),
          .examine = examineDisk,
          .list = [links](const std::filesystem::path& folder) { return listDisk(*links, folder); },
          .places = [] { return placesOf(MountTable::current()); }};
}

// --- The workers ---------------------------------------------------------------------------

FolderWork::FolderWork(std::chrono::milliseconds timeout, FolderSystem system)
    : system_(std::move(system)),
      guard_(timeout),
      // Closing never waits for a call that hangs: the pool stays with it.
      pool_(poolLeftBehindWhenBusy(4)) {}

// Cut before the members are destroyed: it waits for a post under way and turns later ones away,
// so no thread reaches this object afterwards.
FolderWork::~FolderWork() { life_->cut(); }

// At most four tasks run at once and further ones queue. Those not yet started are dropped when
// the pool's last owner lets go.
void FolderWork::start(std::function<void()> task) { pool_->start(handedOff(std::move(task))); }

// --- The dialog ------------------------------------------------------------------------------

namespace {

// Kept apart from problemText because a folder that gives no answer has no FolderState.
QString notAnswering(const std::filesystem::path& folder) {
  return QStringLiteral("„%1“ antwortet nicht. Verbindung prüfen oder einen anderen Ordner wählen.")
      .arg(toQString(folder));
}

QString problemText(FolderState state, const std::filesystem::path& folder) {
  switch (state) {
    case FolderState::missing: return QStringLiteral("Den Ordner „%1“ gibt es nicht.").arg(toQString(folder));
    case FolderState::notFolder: return QStringLiteral("„%1“ ist kein Ordner.").arg(toQString(folder));
    case FolderState::unreadable: return QStringLiteral("„%1“ kann nicht gelesen werden.").arg(toQString(folder));
    // A usable folder has no problem text, and callers test for this state before they ask.
    case FolderState::folder: break;
  }
  return {};
}

QToolButton* symbolButton(const QString& symbol, const QString& tip, const QString& name, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setIcon(Theme::symbolIcon(symbol));
  button->setToolTip(tip);
  // The button shows just a symbol, so the tip also serves as its name for screen readers.
  button->setAccessibleName(tip);
  Theme::mark(button, Theme::Tint::primary, symbol);
  return button;
}

/// A path without "." and ".." and without a trailing separator.
std::filesystem::path tidy(const std::filesystem::path& path) {
  // Works on the text alone: "/a/b/../c/" becomes "/a/c/" and then "/a/c". A ".." after a link
  // drops the link's name rather than going above its target. "/" has no relative part and stays
  // whole.
  auto normal = path.lexically_normal();
  if (normal.has_relative_path() && !normal.has_filename()) normal = normal.parent_path();
  return normal;
}

/// The bytes of an item's folder (a name in the list, a path among the places).
constexpr int folderRole = Qt::UserRole;

std::filesystem::path pathOf(const QListWidgetItem& item) {
  // Read back as bytes, not from the item's text, which may be changed for display or unable to
  // hold the name.
  return item.data(folderRole).toByteArray().toStdString();
}

}  // namespace

// The widgets and connections come first, because loadPlaces and showFolder at the end already
// fill the lists, the path field and the status line. The work is shared, so tasks and system
// functions do not depend on the dialog alone.
FolderBrowser::FolderBrowser(std::shared_ptr<FolderWork> work, const QString& message, const QString& prompt,
                             const std::filesystem::path& start, QWidget* parent)
    : QDialog(parent), work_(std::move(work)) {
  setObjectName(QStringLiteral("folderChooser"));
  setWindowTitle(message);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 16);
  layout->setSpacing(12);
  auto* request = styledLabel(message, Theme::TextStyle::headline, Theme::Tint::primary, this);
  request->setObjectName(QStringLiteral("folderMessage"));
  request->setWordWrap(true);
  layout->addWidget(request);

  auto* bar = new QHBoxLayout;
  up_ = symbolButton(QStringLiteral("arrow.up"), QStringLiteral("Übergeordneter Ordner"), QStringLiteral("upButton"),
                     this);
  home_ = symbolButton(QStringLiteral("house"), QStringLiteral("Persönlicher Ordner"), QStringLiteral("homeButton"),
                       this);
  path_ = new QLineEdit(this);
  path_->setObjectName(QStringLiteral("folderPath"));
  path_->setAccessibleName(QStringLiteral("Ordner"));
  bar->addWidget(up_);
  bar->addWidget(home_);
  bar->addWidget(path_, 1);
  layout->addLayout(bar);

  auto* lists = new QHBoxLayout;
  places_ = new QListWidget(this);
  places_->setObjectName(QStringLiteral("folderPlaces"));
  places_->setFixedWidth(180);
  folders_ = new QListWidget(this);
  folders_->setObjectName(QStringLiteral("folderList"));
  folders_->setMinimumSize(320, 240);
  lists->addWidget(places_);
  lists->addWidget(folders_, 1);
  layout->addLayout(lists, 1);

  // What the list shows, and what became of the folder last confirmed: an
  // answer to one never hides the other.
  status_ = styledLabel({}, Theme::TextStyle::callout, Theme::Tint::secondary, this);
  status_->setObjectName(QStringLiteral("folderStatus"));
  status_->setWordWrap(true);
  layout->addWidget(status_);
  check_ = styledLabel({}, Theme::TextStyle::callout, Theme::Tint::secondary, this);
  check_->setObjectName(QStringLiteral("checkStatus"));
  check_->setWordWrap(true);
  layout->addWidget(check_);
  setStatus(check_, {}, false);

  auto* buttons = new QDialogButtonBox(this);
  confirm_ = buttons->addButton(prompt, QDialogButtonBox::AcceptRole);
  confirm_->setObjectName(QStringLiteral("confirmButton"));
  auto* cancel = buttons->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
  cancel->setObjectName(QStringLiteral("cancelButton"));
  layout->addWidget(buttons);

  connect(buttons, &QDialogButtonBox::accepted, this, &FolderBrowser::confirm);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(up_, &QToolButton::clicked, this, [this] { showFolder(shown_.parent_path()); });
  connect(home_, &QToolButton::clicked, this, [this] { showFolder(work_->system().home); });
  // Without a current item, as after the list is cleared, the field goes back to the folder shown.
  connect(folders_, &QListWidget::currentItemChanged, this,
          [this](QListWidgetItem* item) { setPath(item ? shown_ / pathOf(*item) : shown_); });
  // The path is built before showFolder clears the list and deletes the item.
  connect(folders_, &QListWidget::itemActivated, this,
          [this](QListWidgetItem* item) { showFolder(shown_ / pathOf(*item)); });
  // Places hold full paths, unlike the folder list, whose names are joined to shown_. If a click
  // fires both signals, the later request wins through its generation.
  const auto openPlace = [this](QListWidgetItem* item) { showFolder(pathOf(*item)); };
  connect(places_, &QListWidget::itemClicked, this, openPlace);
  connect(places_, &QListWidget::itemActivated, this, openPlace);

  // Return opens a folder where one is typed or selected; it never confirms
  // behind the user's back through the default button.
  for (QWidget* opening : {static_cast<QWidget*>(path_), static_cast<QWidget*>(folders_),
                           static_cast<QWidget*>(places_)})
    opening->installEventFilter(this);

  // Measured only now, with the lists and buttons in the layout, since they decide how narrow the
  // dialog can get.
  holdLines(request);
  loadPlaces();
  showFolder(start);
  folders_->setFocus();
}

bool FolderBrowser::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QDialog::eventFilter(watched, event);
  const auto key = static_cast<QKeyEvent*>(event)->key();
  if (key != Qt::Key_Return && key != Qt::Key_Enter) return QDialog::eventFilter(watched, event);
  if (watched == path_) {
    showFolder(typedFolder());
  } else {
    // The cast holds because the filter is installed on the path field and the two lists and on
    // nothing else.
    auto* list = static_cast<QListWidget*>(watched);
    if (auto* item = list->currentItem()) Q_EMIT list->itemActivated(item);
  }
  // Return is swallowed even with no item selected; passed on, it could reach the dialog's default
  // button.
  return true;
}

void FolderBrowser::showFolder(std::filesystem::path folder) {
  folder = tidy(folder);
  // Set before the list is cleared, because clearing can report a change of the current item, and
  // that handler puts shown_ into the field.
  shown_ = folder;
  const auto generation = ++generation_;
  folders_->clear();
  setPath(folder);
  // The root has no parent to go to.
  up_->setEnabled(folder.has_relative_path());
  setStatus(status_, QStringLiteral("Wird geladen …"), false);
  ++pending_;
  // The task gets its own copies of the function and the folder, so it needs nothing from the
  // dialog while it runs.
  work_->ask<FolderListing>(
      this, "list:" + folder.string(), [list = work_->system().list, folder] { return list(folder); },
      [this, generation, folder](std::optional<FolderListing> listing) { listed(generation, folder, std::move(listing)); });
}

void FolderBrowser::listed(std::uint64_t generation, const std::filesystem::path& folder,
                           std::optional<FolderListing> listing) {
  // Counted before the generation is tested, since an outdated answer has arrived too and pending_
  // would otherwise stay raised.
  arrived();
  // The user has moved on: what the earlier folder holds is no longer asked.
  if (generation != generation_) return;
  // The list was emptied when the folder was asked for, so on a problem just the text remains to
  // be set.
  if (!listing || listing->state != FolderState::folder) {
    setStatus(status_, listing ? problemText(listing->state, folder) : notAnswering(folder), true);
    return sayOnce();
  }
  for (const auto& entry : listing->entries) {
    const auto name = toQString(std::filesystem::path(entry.name));
    auto* item = new QListWidgetItem(Theme::symbolIcon(QStringLiteral("folder")), name, folders_);
    item->setData(folderRole, QByteArray::fromStdString(entry.name));
    // A link that did not answer stays in the list and can still be opened, which asks it again.
    if (!entry.answers) {
      item->setText(name + QStringLiteral(" – antwortet nicht"));
      item->setForeground(Theme::color(Theme::Tint::secondary));
    }
  }
  setStatus(status_, listing->entries.empty() ? QStringLiteral("Keine Unterordner") : QString(), false);
}

void FolderBrowser::setPath(const std::filesystem::path& folder) {
  // The path is kept beside its text so that typedFolder can give back the exact bytes while the
  // text is unedited.
  field_ = folder;
  path_->setText(toQString(folder));
}

std::filesystem::path FolderBrowser::typedFolder() const {
  // A name whose bytes are not UTF-8 does not survive as text: what the
  // field was given is taken as it was until the user edits it.
  if (path_->text() == toQString(field_)) return field_;
  const auto typed = path_->text().trimmed();
  if (typed == QStringLiteral("~")) return work_->system().home;
  if (typed.startsWith(QStringLiteral("~/"))) return tidy(work_->system().home / toPath(typed.mid(2)));
  // An absolute path replaces shown_ in the join, and a relative one is taken from it: with "/a/b"
  // shown, "../c" gives "/a/c".
  return tidy(shown_ / toPath(typed));
}

void FolderBrowser::confirm() {
  // One check at a time, so that a second confirmation cannot start while the answer to the first
  // is due.
  if (checking_) return;
  const auto folder = typedFolder();
  checking_ = true;
  confirm_->setEnabled(false);
  setStatus(check_, QStringLiteral("„%1“ wird geprüft …").arg(toQString(folder)), false);
  ++pending_;
  work_->ask<FolderState>(
      this, "examine:" + folder.string(), [examine = work_->system().examine, folder] { return examine(folder); },
      [this, folder](std::optional<FolderState> state) { examined(folder, state); });
}

void FolderBrowser::examined(const std::filesystem::path& folder, std::optional<FolderState> state) {
  arrived();
  checking_ = false;
  confirm_->setEnabled(true);
  // An empty optional does not equal the state, so a missing answer falls through to the message
  // below.
  if (state == FolderState::folder) {
    // Stored before accept, whose signals may make the caller read it. It is the folder that was
    // examined, even if the field has been edited since.
    chosen_ = folder;
    return accept();
  }
  setStatus(check_, state ? problemText(*state, folder) : notAnswering(folder), true);
  sayOnce();
}

// Called after a failed listing and after a failed check, so it works whichever answer comes
// first. The check line gives way and the list's own line stays.
void FolderBrowser::sayOnce() {
  // The folder confirmed is often the one shown: its problem is said once.
  if (!check_->text().isEmpty() && check_->text() == status_->text()) setStatus(check_, {}, false);
}

void FolderBrowser::loadPlaces() {
  // The home folder needs no look at the disk and is there at once, even if the mounts give no
  // answer.
  addPlace({QStringLiteral("Persönlicher Ordner"), work_->system().home, QStringLiteral("house")});
  ++pending_;
  work_->ask<std::vector<FolderPlace>>(this, "places", work_->system().places,
                                       [this](std::optional<std::vector<FolderPlace>> places) {
                                         arrived();
                                         // A missing answer adds no places and shows no message.
                                         for (const auto& place : places.value_or(std::vector<FolderPlace>{}))
                                           addPlace(place);
                                       });
}

void FolderBrowser::addPlace(const FolderPlace& place) {
  auto* item = new QListWidgetItem(Theme::symbolIcon(place.symbol), place.title, places_);
  item->setData(folderRole, QByteArray::fromStdString(place.folder.native()));
  item->setToolTip(toQString(place.folder));
}

void FolderBrowser::holdLines(QLabel* label) {
  // The lines the text takes in the narrowest dialog count in its minimum
  // size: a window's minimum ignores what wrapping labels need, and the
  // texts would be drawn over the folder list.
  const auto* dialog = label->parentWidget()->layout();
  const auto margins = dialog->contentsMargins();
  // The lists need at least 180 and 320 pixels, so the text has 500 and the spacing between them
  // to wrap in, or more if another row is wider.
  const int narrowest = dialog->minimumSize().width() - margins.left() - margins.right();
  label->setMinimumHeight(label->text().isEmpty() ? 0 : label->heightForWidth(narrowest));
}

void FolderBrowser::setStatus(QLabel* label, const QString& text, bool problem) {
  label->setText(text);
  label->setVisible(!text.isEmpty());
  // Must follow setText, since the height is worked out from the new text. An empty text gives up
  // its height as well as its visibility.
  holdLines(label);
  Theme::mark(label, problem ? Theme::Tint::danger : Theme::Tint::secondary);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, Theme::textColor(problem ? Theme::Tint::danger : Theme::Tint::secondary));
  label->setPalette(palette);
}

// Each handler calls this first, so a slot connected directly to answered runs before the answer
// has been shown.
void FolderBrowser::arrived() {
  --pending_;
  Q_EMIT answered();
}

}  // namespace orrin
