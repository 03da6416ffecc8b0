#pragma once
// The desktop ports on Linux: a folder browser of our own, the freedesktop
// file manager and default applications, QSettings, and the photo library
// (a folder stand-in named by ORRIN_PHOTO_LIBRARY, else none to be had).

#include <QPointer>
#include <QSettings>

#include <memory>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "Platform/FolderBrowser.hpp"
#include "Ports.hpp"

namespace orrin {

/// Folders are chosen in a browser of our own whose every look at the disk
/// runs on the chooser's workers under the probe timeout.
class DialogFolderChooser final : public FolderChooser {
 public:
  explicit DialogFolderChooser(std::chrono::milliseconds probeTimeout = std::chrono::seconds(10),
                               FolderSystem system = FolderSystem::disk());
  ~DialogFolderChooser() override;
  void choose(const FolderRequest& request,
              std::function<void(std::optional<std::filesystem::path>)> done) override;

 private:
  std::shared_ptr<FolderWork> work_;
  QPointer<FolderBrowser> open_;
};

/// Questions in a message box, window-modal to the window the user acts in;
/// its default button declines.
class DialogQuestions final : public QuestionPort {
 public:
  void ask(const Question& question, std::function<void(bool)> done) override;
};

class FreedesktopDesktop final : public DesktopPort {
 public:
  void reveal(const std::vector<std::filesystem::path>& files) override;
  bool canOpen(const std::filesystem::path& file) override;
  bool open(const std::filesystem::path& file) override;
  bool openWith(const std::filesystem::path& file, const DesktopApplication& application) override;
  std::vector<DesktopApplication> applications(const std::filesystem::path& file) override;
};

class SystemClipboard final : public ClipboardPort {
 public:
  void setText(const QString& text) override;
};

class QSettingsStore final : public SettingsStore {
 public:
  explicit QSettingsStore(QObject* parent = nullptr);
  QVariant value(const QString& key, const QVariant& fallback) const override;
  void setValue(const QString& key, const QVariant& value) override;

 private:
  std::unique_ptr<QSettings> settings_;
};

/// A library that grants no access: what the model sees where no photo
/// library exists.
std::shared_ptr<PhotoLibrary> unavailablePhotoLibrary();

/// Makes Qt's own texts (its dialogs, their column titles and dates)
/// German; false when the translation is not installed.
bool installGermanQtTexts();

/// The ports of a desktop session.
AppPorts linuxPorts();

/// The ports with every system call a caller left empty filled in; stores
/// are resolved against `mounts` (the system's own table when empty).
AppPorts withSystemDefaults(AppPorts ports, const SourceAccess::Environment& mounts = {});

}  // namespace orrin
