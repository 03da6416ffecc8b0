#pragma once
// The desktop ports on Linux: a non-native folder dialog, the freedesktop
// file manager and default applications, QSettings, and the photo library
// (a folder stand-in named by ORRIN_PHOTO_LIBRARY, else none to be had).

#include <QSettings>

#include <memory>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "Ports.hpp"

namespace orrin {

class HangGuard;

class DialogFolderChooser final : public FolderChooser {
 public:
  /// What the path is (following links; `not_found` when it cannot be
  /// examined); may block for as long as its mount does.
  using Examine = std::function<std::filesystem::file_type(const std::filesystem::path&)>;

  /// A folder the user typed is examined off the UI thread, given up after
  /// `probeTimeout`, through `examine` (empty: the file system).
  explicit DialogFolderChooser(std::chrono::milliseconds probeTimeout = std::chrono::seconds(10),
                               Examine examine = {});
  void choose(const FolderRequest& request,
              std::function<void(std::optional<std::filesystem::path>)> done) override;

 private:
  Examine examine_;
  std::shared_ptr<HangGuard> guard_;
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

/// The ports with every system call a caller left empty filled in.
AppPorts withSystemDefaults(AppPorts ports);

}  // namespace orrin
