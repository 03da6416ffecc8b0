#pragma once
// The backup area: what the second copy is for, one card per backup with
// the evidence of its separate device, its last check and its jobs, and the
// archive files that no backup holds a checked copy of.

#include <QMessageBox>
#include <QWidget>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "Core/Models.hpp"
#include "Database/OrrinDatabase+Models.hpp"
#include "Views/Shell/ScreenLoad.hpp"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace orrin {

class AppModel;
class Card;
class EmptyHint;
class LocationTable;
class RemoveSourceConfirmation;
class StatTile;
class SymbolLabel;
class TransferProgressCard;

/// Asks before what only a backup holds is copied back into the archive.
/// However it is dismissed, no backup is pending afterwards.
class RestoreConfirmation : public QMessageBox {
  Q_OBJECT
 public:
  explicit RestoreConfirmation(AppModel& model, QWidget* parent = nullptr);
  void ask(const Source& backup);
  void setBackup(std::optional<Source> backup);
  const std::optional<Source>& backup() const { return backup_; }
  QPushButton* restoreButton() const { return restore_; }

 private:
  void answered();
  AppModel& model_;
  std::optional<Source> backup_;
  QPushButton* restore_;
};

/// What one load of the backup screen read from the database.
struct BackupData {
  BackupReport report;
  /// By backup id; a failed or skipped query leaves its id out.
  std::map<std::int64_t, TransferTotals> toBackup;
  std::map<std::int64_t, std::int64_t> toRestore;
  std::map<std::int64_t, CheckRecord> lastCheck;
  /// The archive and backups that were ever scanned: their recorded device
  /// is what the system could tell.
  std::set<std::int64_t> scannedStores;
  bool operator==(const BackupData&) const = default;
};

class BackupView : public QWidget {
  Q_OBJECT
 public:
  explicit BackupView(AppModel& model, QWidget* parent = nullptr);
  /// True once the newest load asked for has arrived.
  bool settled() const;
  RestoreConfirmation* restoreConfirmation() const { return confirmRestore_; }
  RemoveSourceConfirmation* removeConfirmation() const { return removing_; }

 private:
  void load();
  /// Makes the cards anew for the current backups; the figures stay.
  void rebuild();
  /// Puts what the last load read into the widgets there are.
  void showData();
  void showTransfer();
  void followModel();
  Card* card(const Source& backup);
  void fillCard(Card* card, const Source& backup);
  void fillFigures();
  /// The list of unprotected files while it has rows, else the note that
  /// there are none.
  void showMissing();

  AppModel& model_;
  ScreenLoad<BackupData> load_;
  BackupData data_;

  TransferProgressCard* transfer_;
  QWidget* content_;
  QVBoxLayout* contentLayout_;
  /// The tiles and the list of unprotected files; there while backups are.
  QWidget* figures_ = nullptr;
  QVBoxLayout* figuresLayout_ = nullptr;
  QWidget* missingHeading_ = nullptr;
  LocationTable* missing_ = nullptr;
  QWidget* allBackedUp_ = nullptr;
  RemoveSourceConfirmation* removing_;
  RestoreConfirmation* confirmRestore_;
};

}  // namespace orrin
