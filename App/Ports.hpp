#pragma once
// What the application model takes from the desktop it runs on. Each port
// is an interface with a Linux implementation (App/Platform) and a fake in
// the tests; the model never reaches the desktop in any other way.

#include <QObject>
#include <QString>
#include <QVariant>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Core/Models.hpp"
#include "Intelligence/LanguageModelBackend.hpp"
#include "MediaEngine/Thumbnailer.hpp"
#include "Platform/DesktopEntries.hpp"
#include "Platform/Clock.hpp"
#include "Providers/PhotoLibrary.hpp"
#include "Storage/SourceAccess.hpp"

class QWidget;

namespace orrin {

/// A folder to be chosen by the user: the dialog's message, the title of its
/// confirming button and the folder it starts in.
struct FolderRequest {
  QString message;
  QString prompt;
  std::optional<std::filesystem::path> startFolder;
};

class FolderChooser {
 public:
  virtual ~FolderChooser() = default;
  /// Asks for one folder without blocking the caller; `done` runs on the UI
  /// thread with the chosen folder, or none when the user cancelled.
  virtual void choose(const FolderRequest& request,
                      std::function<void(std::optional<std::filesystem::path>)> done) = 0;
};

/// A question the user answers yes or no: its title, its text and the title
/// of the button that agrees.
struct Question {
  QString title;
  QString text;
  QString confirm;
};

class QuestionPort {
 public:
  virtual ~QuestionPort() = default;
  /// Asks without blocking the caller; `done` runs on the UI thread with
  /// true only when the user agreed.
  virtual void ask(const Question& question, std::function<void(bool)> done) = 0;
};

class DesktopPort {
 public:
  virtual ~DesktopPort() = default;
  /// Shows the files selected in the file manager.
  virtual void reveal(const std::vector<std::filesystem::path>& files) = 0;
  /// Whether the desktop associates an application with the file's type.
  /// Reads the disk: call it off the UI thread.
  virtual bool canOpen(const std::filesystem::path& file) = 0;
  /// Opens the file with its default application; false when none could.
  virtual bool open(const std::filesystem::path& file) = 0;
  /// Starts the application on the file with an argument list, never
  /// through a shell; false when it could not be started.
  virtual bool openWith(const std::filesystem::path& file, const DesktopApplication& application) = 0;
  /// The installed applications that can open the file, those declaring
  /// its type first. Reads the disk: call it off the UI thread.
  virtual std::vector<DesktopApplication> applications(const std::filesystem::path& file) = 0;
};

/// The system clipboard.
class ClipboardPort {
 public:
  virtual ~ClipboardPort() = default;
  /// Replaces whatever the clipboard holds with plain text.
  virtual void setText(const QString& text) = 0;
};

/// The stored user settings. Values not stored read as the given default.
class SettingsStore : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  virtual QVariant value(const QString& key, const QVariant& fallback) const = 0;
  virtual void setValue(const QString& key, const QVariant& value) = 0;

 Q_SIGNALS:
  void changed(const QString& key);
};

/// Free and total bytes of a volume.
struct VolumeSpace {
  std::int64_t free = 0;
  std::int64_t total = 0;
  bool operator==(const VolumeSpace&) const = default;
};

struct AppPorts {
  std::shared_ptr<FolderChooser> folders;
  /// The questions the model itself asks before an action.
  std::shared_ptr<QuestionPort> questions;
  std::shared_ptr<DesktopPort> desktop;
  std::shared_ptr<ClipboardPort> clipboard;
  std::shared_ptr<SettingsStore> settings;
  /// The photo library the model works with.
  std::function<std::shared_ptr<PhotoLibrary>()> photoLibrary;
  /// The on-device language model; none on Linux.
  std::shared_ptr<const LanguageModelBackend> languageModel;
  /// The clock of rates, back-offs and probes.
  Clock* clock = &Clock::system();
  /// How often the model refreshes while a job runs.
  std::chrono::milliseconds refreshInterval{15'000};
  /// How often each registered store is probed in the background; the
  /// stores' probes are spread evenly over it.
  std::chrono::milliseconds probeInterval{15'000};
  /// How long a reachability probe, root resolution or free-space read may
  /// take before the source counts as offline.
  std::chrono::milliseconds probeTimeout{10'000};
  /// The device id of the volume behind a folder.
  std::function<std::optional<std::string>(const std::filesystem::path&)> deviceIdentity;
  /// Reachability of one source; may block.
  std::function<SourceAccess::Status(const Source&)> reachability;
  /// Root folder of a source for reading; may block, throws when unavailable.
  std::function<std::filesystem::path(const Source&)> resolveRoot;
  /// The picture of one file at most `maxPixelSize` on its longest side;
  /// none when the file yields none. Reads the file, so it may block.
  std::function<std::optional<Bitmap>(const std::filesystem::path&, int maxPixelSize)> picture;
  /// Free space of the volume holding a folder; none when unknown. May block.
  std::function<std::optional<VolumeSpace>(const std::filesystem::path&)> volumeSpace;
  /// The registered source that `path` may not be given to: whose folder it
  /// is, or which it overlaps in a way the archive and backups forbid;
  /// examines `path` alone (the registered folders by what was recorded of
  /// them), so it may block on that folder.
  std::function<std::optional<SourceAccess::Conflict>(std::string_view path, SourceKind kind,
                                                      std::optional<std::int64_t> excluding,
                                                      const std::vector<Source>& sources)>
      overlap;
};

}  // namespace orrin
