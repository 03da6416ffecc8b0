#pragma once
// Ports for the models the shots build: nothing reaches the user's settings,
// file manager or folder dialogs.

#include <QTimer>
#include <QVariantMap>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Ports.hpp"

namespace orrin::shots {

/// Settings that live only as long as the run.
class MemorySettings final : public SettingsStore {
 public:
  QVariant value(const QString& key, const QVariant& fallback) const override { return values_.value(key, fallback); }
  void setValue(const QString& key, const QVariant& value) override {
    values_.insert(key, value);
    Q_EMIT changed(key);
  }

 private:
  QVariantMap values_;
};

/// Every folder dialog is cancelled.
class NoFolders final : public FolderChooser {
 public:
  void choose(const FolderRequest&, std::function<void(std::optional<std::filesystem::path>)> done) override {
    done(std::nullopt);
  }
};

/// Confirms the folder a write grant offers, as a user would, a moment later.
class GrantingFolders final : public FolderChooser {
 public:
  void choose(const FolderRequest& request, std::function<void(std::optional<std::filesystem::path>)> done) override {
    QTimer::singleShot(0, [done = std::move(done), answer = request.startFolder] { done(answer); });
  }
};

/// Opens and reveals nothing.
class NoDesktop final : public DesktopPort {
 public:
  void reveal(const std::vector<std::filesystem::path>&) override {}
  bool canOpen(const std::filesystem::path&) override { return false; }
  bool open(const std::filesystem::path&) override { return false; }
  bool openWith(const std::filesystem::path&, const DesktopApplication&) override { return false; }
  std::vector<DesktopApplication> applications(const std::filesystem::path&) override { return {}; }
};

/// The ports of every model of the shots: settings that live only as long
/// as the run, no desktop, no photo library, every volume of the same size
/// (so a picture does not show this machine's free space) and `folders`
/// answering the folder dialogs.
AppPorts quietPorts(std::shared_ptr<FolderChooser> folders = std::make_shared<NoFolders>());

}  // namespace orrin::shots
