#include "Platform/LinuxPorts.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QClipboard>
#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPushButton>
#include <QProcess>
#include <QSettings>
#include <QTranslator>
#include <QUrl>

#include <sys/statvfs.h>

#include <cstdlib>
#include <iterator>

#include "Providers/FolderPhotoPlatform.hpp"
#include "Providers/SystemPhotoLibrary.hpp"
#include "QtConversions.hpp"
#include "Storage/DeviceIdentity.hpp"

namespace orrin {

// --- Folder chooser ---------------------------------------------------------------------

DialogFolderChooser::DialogFolderChooser(std::chrono::milliseconds probeTimeout, FolderSystem system)
    : work_(std::make_shared<FolderWork>(probeTimeout, std::move(system))) {}

DialogFolderChooser::~DialogFolderChooser() = default;

void DialogFolderChooser::choose(const FolderRequest& request,
                                 std::function<void(std::optional<std::filesystem::path>)> done) {
  // One chooser at a time: a second request brings the open one forward.
  if (open_ && open_->isVisible()) {
    // The refused request still gets its answer, before choose() returns; the open dialog keeps
    // the callback of the first request.
    open_->raise();
    open_->activateWindow();
    return done(std::nullopt);
  }
  // Window-modal to the window the user asked from; a dialog asking goes
  // before the answer comes, so the chooser belongs to the window under it.
  QWidget* owner = QApplication::activeWindow();
  while (owner && owner->parentWidget()) owner = owner->parentWidget()->window();
  // The dialog shares ownership of the work, so pool and timeout stay valid for it even if the
  // chooser goes first. The fallback start folder is already known, so nothing here waits for the
  // disk.
  auto* dialog = new FolderBrowser(work_, request.message, request.prompt,
                                   request.startFolder.value_or(work_->system().home), owner);
  // The dialog deletes itself after closing. open_ is a QPointer and turns null then, so the next
  // choose() never touches a dead dialog.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // The deletion on close is deferred to the event loop, so chosen() can still be read here.
  // Cancelling, Escape and closing the window all finish as rejected and yield no folder.
  QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done](int result) {
    done(result == QDialog::Accepted ? dialog->chosen() : std::nullopt);
  });
  open_ = dialog;
  dialog->open();
}

void DialogQuestions::ask(const Question& question, std::function<void(bool)> done) {
  QWidget* owner = QApplication::activeWindow();
  while (owner && owner->parentWidget()) owner = owner->parentWidget()->window();
  auto* box = new QMessageBox(owner);
  box->setObjectName(QStringLiteral("questionBox"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->setWindowTitle(question.title);
  box->setText(question.title);
  box->setInformativeText(question.text);
  auto* confirm = box->addButton(question.confirm, QMessageBox::AcceptRole);
  confirm->setObjectName(QStringLiteral("confirmButton"));
  auto* cancel = box->addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole);
  cancel->setObjectName(QStringLiteral("cancelButton"));
  // A slip of the Return key must not agree.
  box->setDefaultButton(cancel);
  // Escape and closing the window count as a click on this button, so they answer false.
  box->setEscapeButton(cancel);
  // The clicked button is compared because the result code of a message box with custom buttons is
  // opaque.
  QObject::connect(box, &QMessageBox::finished, box,
                   [box, confirm, done] { done(box->clickedButton() == confirm); });
  box->open();
}

bool installGermanQtTexts() {
  // Installing a translator does not transfer ownership, so the application object is made its
  // parent. That object must exist before this function is called.
  auto* translator = new QTranslator(QCoreApplication::instance());
  // The locale lookup goes from specific to general: qtbase_de_DE is tried before qtbase_de.
  if (!translator->load(QLocale(QLocale::German, QLocale::Germany), QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  return QCoreApplication::installTranslator(translator);
}

// --- File manager and applications ------------------------------------------------

void FreedesktopDesktop::reveal(const std::vector<std::filesystem::path>& files) {
  // Also guards files.front() below, which needs at least one file.
  if (files.empty()) return;
  QStringList uris;
  for (const auto& file : files) uris << QUrl::fromLocalFile(toQString(file)).toString(QUrl::FullyEncoded);
  auto message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                QStringLiteral("/org/freedesktop/FileManager1"),
                                                QStringLiteral("org.freedesktop.FileManager1"),
                                                QStringLiteral("ShowItems"));
  message << uris << QString();
  // Asynchronous: a file manager that takes its time must not hold the window.
  auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(message));
  // Copied now, because the reply arrives after this call has returned and the caller's list may
  // be gone.
  const auto parent = toQString(files.front().parent_path());
  // When the call fails, for instance because no file manager offers the service, the folder of
  // the first file is opened instead, without a selection. The watcher has no parent and must
  // release itself, deferred because its own signal is still running.
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, parent] {
    if (watcher->isError()) QDesktopServices::openUrl(QUrl::fromLocalFile(parent));
    watcher->deleteLater();
  });
}

bool FreedesktopDesktop::open(const std::filesystem::path& file) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(toQString(file)));
}

bool FreedesktopDesktop::openWith(const std::filesystem::path& file, const DesktopApplication& application) {
  // An argument list: the file name reaches the program as one argument,
  // whatever characters it holds.
  const auto arguments = launchArguments(application, file);
  if (!arguments) return false;
  QStringList rest;
  // The first entry is the program, the rest its arguments: {"viewer", "/tmp/a b.png"} starts
  // viewer with exactly one argument.
  for (auto it = std::next(arguments->begin()); it != arguments->end(); ++it) rest << QFile::decodeName(it->c_str());
  // The program runs detached and outlives this application; true says only that it started.
  return QProcess::startDetached(QFile::decodeName(arguments->front().c_str()), rest);
}

namespace {

// An unset variable and an empty one read the same.
std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return std::string(value ? value : "");
}

/// The file's type by name and content, then its aliases and ancestors.
std::vector<std::string> typesOf(const std::filesystem::path& file) {
  const auto type = QMimeDatabase().mimeTypeForFile(toQString(file));
  // The file's own type stays in front: a C source yields text/x-csrc first and text/plain among
  // the later entries.
  std::vector<std::string> types{type.name().toStdString()};
  for (const auto& name : type.aliases() + type.allAncestors()) types.push_back(name.toStdString());
  return types;
}

std::vector<std::filesystem::path> installedApplicationFolders() {
  return applicationFolders(variable("XDG_DATA_HOME"), variable("HOME"), variable("XDG_DATA_DIRS"));
}

}  // namespace

bool FreedesktopDesktop::canOpen(const std::filesystem::path& file) {
  // Opening goes through xdg-open, whose start is all that QDesktopServices
  // reports: whether an application exists must be decided before.
  const auto types = typesOf(file);
  // The same folders serve both the search for desktop entries and the search for the lists of
  // associations.
  const auto folders = installedApplicationFolders();
  return hasAssociatedApplication(
      desktopApplications(folders, types),
      mimeappsLists(variable("XDG_CONFIG_HOME"), variable("HOME"), variable("XDG_CONFIG_DIRS"), folders), types);
}

// Unlike canOpen(), this does not consult the mimeapps lists.
std::vector<DesktopApplication> FreedesktopDesktop::applications(const std::filesystem::path& file) {
  return desktopApplications(installedApplicationFolders(), typesOf(file));
}

// --- Clipboard ------------------------------------------------------------------------

void SystemClipboard::setText(const QString& text) {
  auto* clipboard = QGuiApplication::clipboard();
  // Cleared first, so no richer form of an earlier copy outlives the text.
  clipboard->clear();
  clipboard->setText(text);
}

// --- Settings -------------------------------------------------------------------------

QSettingsStore::QSettingsStore(QObject* parent)
    : SettingsStore(parent),
      settings_(std::make_unique<QSettings>(QStringLiteral("Tessaro Ambrelon"), QStringLiteral("Tessaro Ambrelon"))) {}

QVariant QSettingsStore::value(const QString& key, const QVariant& fallback) const {
  return settings_->value(key, fallback);
}

void QSettingsStore::setValue(const QString& key, const QVariant& value) {
  // An unchanged value is neither written nor announced, so a listener that stores the same value
  // again causes no loop. contains() tells a missing key from one stored with an invalid value.
  if (settings_->contains(key) && settings_->value(key) == value) return;
  settings_->setValue(key, value);
  // Emitted after the write, so a handler that reads the key gets the new value.
  Q_EMIT changed(key);
}

// --- Photo library ----------------------------------------------------------------------

namespace {

// Status queries and lookups answer quietly, while enumerating, reading, writing and deleting
// throw, so a library without access cannot pass for an empty one.
class UnavailablePhotoLibrary final : public PhotoLibrary {
 public:
  PhotosAccess authorizationStatus() override { return PhotosAccess::restricted; }
  PhotosAccess requestAccess() override { return PhotosAccess::restricted; }
  void enumerateAssets(std::int64_t, const BatchBody&, std::stop_token) override {
    throw OrrinError::photosAccessDenied();
  }
  std::optional<PhotoAssetInfo> asset(const std::string&) override { return std::nullopt; }
  FileDigest streamHash(const std::string&, PhotoResourceKind, const std::string&, bool, std::stop_token) override {
    throw OrrinError::photosAccessDenied();
  }
  void write(const std::string&, PhotoResourceKind, const std::string&, const std::filesystem::path&, bool,
             std::stop_token) override {
    throw OrrinError::photosAccessDenied();
  }
  void deleteAssets(const std::vector<std::string>&) override { throw OrrinError::photosAccessDenied(); }
};

std::optional<VolumeSpace> statvfsSpace(const std::filesystem::path& folder) {
  struct statvfs info {};
  // Pseudo file systems such as /proc report zero blocks; their space counts as unknown, not as
  // full.
  if (::statvfs(folder.c_str(), &info) != 0 || info.f_blocks == 0) return std::nullopt;
  // Block counts are in units of f_frsize; f_bsize steps in only where that is zero.
  const auto unit = static_cast<std::int64_t>(info.f_frsize ? info.f_frsize : info.f_bsize);
  // f_bavail leaves out blocks reserved for root, so free is what an ordinary user can fill. With
  // 1000 such blocks of 4096 bytes, free is 4096000. Casting first keeps the product in 64 bits.
  return VolumeSpace{static_cast<std::int64_t>(info.f_bavail) * unit, static_cast<std::int64_t>(info.f_blocks) * unit};
}

}  // namespace

std::shared_ptr<PhotoLibrary> unavailablePhotoLibrary() { return std::make_shared<UnavailablePhotoLibrary>(); }

AppPorts linuxPorts() {
  AppPorts ports;
  // The chooser takes the timeout at this moment; changing ports.probeTimeout later does not reach
  // it.
  ports.folders = std::make_shared<DialogFolderChooser>(ports.probeTimeout);
  ports.desktop = std::make_shared<FreedesktopDesktop>();
  ports.clipboard = std::make_shared<SystemClipboard>();
  ports.settings = std::make_shared<QSettingsStore>();
  // The variable is read whenever the library is requested, not while the ports are built. Unset,
  // empty or naming a folder whose setup throws, it leads to the library without access.
  ports.photoLibrary = []() -> std::shared_ptr<PhotoLibrary> {
    const char* folder = std::getenv("ORRIN_PHOTO_LIBRARY");
    if (!folder || !*folder) return unavailablePhotoLibrary();
    try {
      return std::make_shared<SystemPhotoLibrary>(std::make_shared<FolderPhotoPlatform>(folder));
    } catch (const std::exception&) {
      return unavailablePhotoLibrary();
    }
  };
  return withSystemDefaults(std::move(ports));
}

// The folder chooser, desktop, settings and photo library stay as the caller gave them, even when
// empty.
AppPorts withSystemDefaults(AppPorts ports, const SourceAccess::Environment& mounts) {
  if (!ports.clock) ports.clock = &Clock::system();
  if (!ports.deviceIdentity)
    ports.deviceIdentity = [](const std::filesystem::path& path) { return DeviceIdentity::identify(path); };
  // The closures hold their own copy of the mounts, since they outlive the reference passed in.
  if (!ports.reachability)
    ports.reachability = [mounts](const Source& source) { return SourceAccess::status(source, mounts); };
  if (!ports.resolveRoot)
    ports.resolveRoot = [mounts](const Source& source) { return SourceAccess::resolve(source, false, mounts).url; };
  if (!ports.volumeSpace) ports.volumeSpace = statvfsSpace;
  if (!ports.picture) ports.picture = Thumbnailer::thumbnail;
  if (!ports.overlap)
    ports.overlap = [mounts](std::string_view path, SourceKind kind, std::optional<std::int64_t> excluding,
                             const std::vector<Source>& sources) {
      return SourceAccess::conflict(path, kind, excluding, sources, mounts);
    };
  if (!ports.clipboard) ports.clipboard = std::make_shared<SystemClipboard>();
  // linuxPorts() sets no question port, so its questions come from here.
  if (!ports.questions) ports.questions = std::make_shared<DialogQuestions>();
  return ports;
}

}  // namespace orrin
