#pragma once
// The photo library as a source: its connection and access, what of it the
// archive holds, the three steps that bring it into the archive, and the
// resources whose fetch failed. The screen only reads; every long operation
// is a job of the model.

#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Core/Models.hpp"
#include "Database/OrrinDatabase+Models.hpp"
#include "Providers/PhotoLibrary.hpp"
#include "Views/Shell/ScreenLoad.hpp"
#include "Views/Shell/Theme.hpp"

class QMenu;
class QMessageBox;
class QPushButton;
class QTableWidget;
class QVBoxLayout;

namespace orrin {

class AppModel;
class Card;
class TransferProgressCard;

// --- What the screen says, decided without widgets --------------------------------

/// A status item's value and colour.
struct PhotosStatus {
  std::string text;
  Theme::Tint tint;
  bool operator==(const PhotosStatus&) const = default;
};
/// "Verbindung": whether the library is registered and readable.
PhotosStatus connectionStatus(bool hasSource, PhotosAccess access);
/// "Berechtigung": the access state's title in the colour of its meaning.
PhotosStatus accessStatus(PhotosAccess access);

/// The line under the status row that explains the access state.
struct AccessHint {
  std::string text;
  std::string symbol;
  Theme::Tint tint;
  bool operator==(const AccessHint&) const = default;
};
/// None for full access, which needs no explanation.
std::optional<AccessHint> accessHint(PhotosAccess access);

/// One figure of the inventory.
struct PhotoTile {
  std::string title;
  std::string value;
  std::string symbol;
  Theme::Tint tint;
  bool operator==(const PhotoTile&) const = default;
};
/// The nine figures in their order.
std::vector<PhotoTile> photoTiles(const ApplePhotosOverview& overview);

/// The inventory stays visible after access is lost, as long as it holds assets.
bool showsInventory(bool hasSource, const std::optional<ApplePhotosOverview>& overview, PhotosAccess access);
bool showsFailures(const std::optional<ApplePhotosOverview>& overview, const std::vector<PhotoFetchError>& errors);
bool canStartImport(bool hasArchive, const ApplePhotosOverview& overview);

/// The name a failure is shown and copied under: the resource's file name,
/// or the whole path when it is no photo-library path.
std::string failureFileName(const std::string& relPath);
/// The failures as text: per failure its time ("–" without one), the file
/// name and the message, tab-separated; lines joined by "\n", none after
/// the last. Tabs and line breaks inside a field become blanks, so each
/// failure stays one line of three fields.
std::string failuresText(const std::vector<PhotoFetchError>& errors, const std::function<std::string(Date)>& time);

// --- The screen ---------------------------------------------------------------------

/// The question before an import of the library, with "Import starten"
/// (named "confirmImportButton") and "Abbrechen".
QMessageBox* newImportConfirmation(QWidget* parent);

class ApplePhotosView : public QWidget {
  Q_OBJECT
 public:
  explicit ApplePhotosView(AppModel& model, QWidget* parent = nullptr);

  /// How many loads have been asked for; with `settled`, tests and shots wait on their answer.
  int loads() const { return loads_; }
  /// True once the newest load asked for has arrived.
  bool settled() const { return load_.settled(); }
  const std::optional<ApplePhotosOverview>& overview() const { return overview_; }
  const std::vector<PhotoFetchError>& errors() const { return errors_; }

  /// Puts the failures on the clipboard as text (`failuresText`).
  void copy(const std::vector<PhotoFetchError>& errors);
  /// The failures table's context menu for the rows it was opened on (file ids).
  QMenu* failureMenu(const std::vector<std::int64_t>& rows, QWidget* parent);
  QMessageBox* importConfirmation() const { return confirmImport_; }
  /// Expands or collapses the failures table.
  void setShowErrors(bool show);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void load();
  void rebuild();
  /// Puts a changed load into the widgets there are; parts that come or go are built anew.
  void showLoaded(bool scanChanged);
  void followJob();
  void clearFailures();
  void askImport();
  void importAnswered();
  void fillConnection();
  QWidget* inventory();
  QWidget* numbers(const ApplePhotosOverview& overview);
  QWidget* actions(const Source& source, const ApplePhotosOverview& overview);
  QWidget* step(const QString& title, const QString& detail, const std::vector<QPushButton*>& buttons);
  QWidget* failures();
  QTableWidget* failureTable(QWidget* parent);
  /// Changes the table's rows to the failures, by file id: a row that stays keeps its selection.
  void fillFailures(QTableWidget* table);
  std::vector<PhotoFetchError> errorsWithIDs(const std::vector<std::int64_t>& rows) const;

  /// What one load read; the failures are read even when the figures could not be.
  struct Loaded {
    std::optional<ApplePhotosOverview> overview;
    std::vector<PhotoFetchError> errors;
    bool operator==(const Loaded&) const = default;
  };
  /// Which parts the inventory is built of.
  struct Shape {
    bool inventory = false;
    bool steps = false;
    bool failures = false;
    bool anyErrors = false;
    bool operator==(const Shape&) const = default;
  };
  Shape shape() const;

  AppModel& model_;
  ScreenLoad<Loaded> load_;
  std::optional<ApplePhotosOverview> overview_;
  std::vector<PhotoFetchError> errors_;
  bool showErrors_ = false;
  Shape built_;
  std::optional<Source> pendingImport_;
  int loads_ = 0;

  QPushButton* connect_;
  Card* connection_;
  TransferProgressCard* transfer_;
  QVBoxLayout* inventoryLayout_;
  QWidget* inventoryHost_;
  QWidget* steps_ = nullptr;
  QPushButton* import_ = nullptr;
  QPushButton* clear_ = nullptr;
  QMessageBox* confirmImport_;
};

}  // namespace orrin
