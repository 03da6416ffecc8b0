#pragma once
// The import tab of the sources area: the user picks one input source, sees
// what still blocks an import into the archive, runs the preparatory steps,
// reads the preview of what the import would do and, after a confirmation,
// starts it. The import reports of the source follow below.

#include <QMessageBox>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Core/Models.hpp"
#include "Database/OrrinDatabase+Models.hpp"
#include "Views/Shell/ScreenLoad.hpp"
#include "Views/Shell/SourcePresentation.hpp"

class QComboBox;
class QPushButton;
class QVBoxLayout;

namespace orrin {

class AppModel;
class Card;
class EmptyHint;
class ImportHistoryView;
class StatTile;
class SymbolLabel;
class TransferProgressCard;

// --- What the import screen says, decided without Qt -------------------------------

/// What decides whether an import may start now.
struct ImportFacts {
  bool sourceChosen = false;
  bool archiveSet = false;
  /// Why the chosen source, or the archive, cannot work now; none while it can.
  std::optional<std::string> sourceUnavailable;
  std::optional<std::string> archiveUnavailable;
  bool jobRunning = false;
  /// The preview of the chosen source; none while unknown.
  std::optional<ImportPreview> preview;
};

/// The first reason that blocks an import; none when it may start. A
/// source or archive that cannot work now outranks a running job: waiting
/// would not help.
std::optional<std::string> importBlocker(const ImportFacts& facts);

/// Whether "Jetzt scannen" stands beside the blocker: nothing is known of
/// the source yet and a scan could start now.
bool offersScanNow(const ImportFacts& facts);

enum class PreviewTone { accent, ok, warning, danger };

struct PreviewTile {
  std::string title;
  std::string value;
  std::string symbol;
  PreviewTone tone = PreviewTone::accent;
  bool operator==(const PreviewTile&) const = default;
};

/// The eight figures of a preview, in display order.
std::vector<PreviewTile> previewTiles(const ImportPreview& preview);

/// The notes under the figures, each only where it applies. Unhashed
/// photo-library resources are checked by the user before an import;
/// other sources' files are read and checked by the import itself.
std::vector<std::string> previewNotes(const ImportPreview& preview, std::optional<SourceKind> kind);

/// The confirmation's question, counting the new files as the preview shows them.
std::string importQuestion(std::int64_t newFiles);

/// A picker entry: the source's name, marked with its state when it cannot work now.
std::string pickerTitle(const Source& source, StoreState state);

// --- Widgets --------------------------------------------------------------------

/// Asks before an import starts. What it would start is held while the
/// dialog is open; closing it in any other way than "Importieren" drops it.
class ImportConfirmation : public QMessageBox {
  Q_OBJECT
 public:
  struct Pending {
    std::int64_t sourceID = 0;
    std::int64_t newFiles = 0;
  };

  ImportConfirmation(std::function<void(Pending)> confirmed, QWidget* parent = nullptr);
  /// Holds the import and opens the dialog.
  void ask(Pending pending);
  /// The held import, shown in the title; none drops it.
  void setPending(std::optional<Pending> pending);
  const std::optional<Pending>& pending() const { return pending_; }
  QPushButton* importButton() const { return import_; }
  QPushButton* cancelButton() const { return cancel_; }

 private:
  void answered();
  std::function<void(Pending)> confirmed_;
  std::optional<Pending> pending_;
  QPushButton* import_;
  QPushButton* cancel_;
};

class ImportView : public QWidget {
  Q_OBJECT
 public:
  /// `sourceID`: the source chosen from the start, e.g. from an overview card.
  explicit ImportView(AppModel& model, std::optional<std::int64_t> sourceID = std::nullopt,
                      QWidget* parent = nullptr);

  /// Chooses the source as the picker does; none for "Bitte wählen".
  void choose(std::optional<std::int64_t> sourceID);
  std::optional<std::int64_t> sourceID() const { return sourceID_; }
  /// The chosen source while it is registered.
  std::optional<Source> source() const;
  /// The preview of the chosen source as last read; none while unknown.
  const std::optional<ImportPreview>& preview() const { return preview_; }
  std::optional<std::string> blocker() const;
  /// True once the newest preview asked for has arrived.
  bool settled() const { return load_.settled(); }
  ImportConfirmation* confirmation() const { return confirmation_; }
  ImportHistoryView* history() const { return history_; }

 private:
  std::vector<Source> importSources() const;
  ImportFacts facts() const;
  /// What one load read for a source: its preview, none when it could not
  /// be read; not `answered` while nothing has come for the source yet.
  struct Read {
    std::optional<std::int64_t> sourceID;
    std::optional<ImportPreview> preview;
    bool answered = false;
    bool operator==(const Read&) const = default;
  };
  void load();
  void take(const Read& read);
  void sourcesChanged();
  void fillPicker();
  void present();
  void presentSteps(const Source& source);
  void presentPreview();
  void askToImport();
  void startImport(const ImportConfirmation::Pending& pending);

  QWidget* header();
  QWidget* blockerRow();
  QWidget* sourceRow();
  Card* steps();
  QWidget* previewSection();

  AppModel& model_;
  ScreenLoad<Read> load_;
  std::optional<std::int64_t> sourceID_;
  std::optional<ImportPreview> preview_;
  /// The source of the last answer: until one came for the chosen source, its blocker is unknown.
  std::optional<std::int64_t> answeredFor_;

  QPushButton* importButton_ = nullptr;
  QWidget* blockerRow_ = nullptr;
  SymbolLabel* blockerLabel_ = nullptr;
  QPushButton* scanNow_ = nullptr;
  QComboBox* picker_ = nullptr;
  SymbolLabel* target_ = nullptr;
  SymbolLabel* noTarget_ = nullptr;
  TransferProgressCard* transfer_ = nullptr;
  Card* noSources_ = nullptr;
  EmptyHint* chooseHint_ = nullptr;
  Card* steps_ = nullptr;
  QWidget* wrongVolume_ = nullptr;
  SymbolLabel* wrongVolumeLabel_ = nullptr;
  QWidget* offline_ = nullptr;
  SymbolLabel* offlineLabel_ = nullptr;
  QPushButton* checkResources_ = nullptr;
  QPushButton* scan_ = nullptr;
  QWidget* previewSection_ = nullptr;
  std::vector<StatTile*> tiles_;
  QVBoxLayout* notes_ = nullptr;
  std::vector<std::string> shownNotes_;
  ImportHistoryView* history_ = nullptr;
  ImportConfirmation* confirmation_ = nullptr;
};

}  // namespace orrin
