#pragma once
// The folder chooser's own browser. Qt's file dialog asks the file system
// on the UI thread in places that cannot be switched off (its model's index
// checks, its saved sidebar places, the file-information thread it joins on
// close), so a folder that does not answer would hold the window. Here every
// listing and check runs on a pool of the chooser under the probe timeout;
// the dialog only ever shows answers, and a folder that gives none is shown
// as not answering.

#include <QDialog>
#include <QPointer>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HangGuard.hpp"
#include "Lifeline.hpp"
#include "Platform/MountTable.hpp"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QThreadPool;
class QToolButton;

namespace orrin {

/// What a path is, as far as choosing it goes.
enum class FolderState { folder, missing, notFolder, unreadable };

/// One subfolder of a listing.
struct FolderEntry {
  std::string name;     ///< the name's bytes
  bool answers = true;  ///< false: a link whose target did not answer in time
  bool operator==(const FolderEntry&) const = default;
};

/// A listing: the subfolders in display order, or why there are none.
struct FolderListing {
  FolderState state = FolderState::folder;
  std::vector<FolderEntry> entries;
};

/// A place beside the list: the home folder, the whole file system, a
/// mounted volume.
struct FolderPlace {
  QString title;
  std::filesystem::path folder;
  QString symbol;
  bool operator==(const FolderPlace&) const = default;
};

/// What the browser reads from the disk. Every function may block for as
/// long as its mount does and is called only on the chooser's workers.
struct FolderSystem {
  /// The user's home folder; known without asking the disk.
  std::filesystem::path home;
  std::function<FolderState(const std::filesystem::path&)> examine;
  std::function<FolderListing(const std::filesystem::path&)> list;
  /// The places beyond the home folder.
  std::function<std::vector<FolderPlace>()> places;

  /// The system's own: the home folder of the environment, the mount table.
  static FolderSystem disk();
  /// The whole file system, then the volumes a user mounts (removable media,
  /// mounts below /mnt, network shares anywhere), each once, from the mount
  /// table alone.
  static std::vector<FolderPlace> placesOf(const std::vector<MountTable::Mount>& mounts);
};

/// The pool and timeout under which the browsers of one chooser ask the
/// disk. Answers reach the UI thread only while the work and their receiver
/// exist; a call stuck in a dead mount is left to finish on its own and
/// never joined, the pool kept for it until it has.
class FolderWork {
 public:
  FolderWork(std::chrono::milliseconds timeout, FolderSystem system);
  ~FolderWork();
  FolderWork(const FolderWork&) = delete;
  FolderWork& operator=(const FolderWork&) = delete;

  const FolderSystem& system() const { return system_; }

  /// Runs `call` on the pool under the timeout (at most one hanging call
  /// per key) and hands `answer` its result, none when it gave none in
  /// time, on the UI thread while `receiver` lives.
  template <class R>
  void ask(QObject* receiver, std::string key, std::function<R()> call, std::function<void(std::optional<R>)> answer);

 private:
  void start(std::function<void()> task);

  FolderSystem system_;
  /// Copied into the tasks: the copies share which calls hang.
  HangGuard guard_;
  std::shared_ptr<QThreadPool> pool_;
  /// Receives the answers on the UI thread; the tasks hold its lifeline.
  QObject mailbox_;
  std::shared_ptr<Lifeline> life_ = std::make_shared<Lifeline>(&mailbox_);
};

template <class R>
void FolderWork::ask(QObject* receiver, std::string key, std::function<R()> call,
                     std::function<void(std::optional<R>)> answer) {
  QPointer<QObject> context(receiver);
  // The task holds what it uses itself: the work may be gone before it ends.
  start([life = life_, guard = guard_, context, key = std::move(key), call = std::move(call),
         answer = std::move(answer)] {
    std::optional<R> result;
    try {
      result = guard.run(key, call);
    } catch (...) {
    }
    life->post([context, answer, result = std::move(result)] {
      if (context) answer(result);
    });
  });
}

/// The window-modal dialog: the request's message, a path field, up and
/// home buttons, the places, the subfolders of the shown folder, and the
/// confirming button with "Abbrechen".
class FolderBrowser : public QDialog {
  Q_OBJECT
 public:
  FolderBrowser(std::shared_ptr<FolderWork> work, const QString& message, const QString& prompt,
                const std::filesystem::path& start, QWidget* parent = nullptr);

  /// The folder confirmed by the user; set once the dialog is accepted.
  const std::optional<std::filesystem::path>& chosen() const { return chosen_; }
  /// The folder whose subfolders the list shows (or tried to).
  const std::filesystem::path& shown() const { return shown_; }
  /// Nothing asked of the disk is still awaited.
  bool settled() const { return pending_ == 0; }

  /// Shows the subfolders of `folder`.
  void showFolder(std::filesystem::path folder);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 Q_SIGNALS:
  /// An answer of the disk arrived, whether still wanted or not.
  void answered();

 private:
  void listed(std::uint64_t generation, const std::filesystem::path& folder, std::optional<FolderListing> listing);
  void confirm();
  void examined(const std::filesystem::path& folder, std::optional<FolderState> state);
  /// Leaves out the check's text when the listing says the same.
  void sayOnce();
  void loadPlaces();
  void addPlace(const FolderPlace& place);
  void setPath(const std::filesystem::path& folder);
  /// The path field's folder, made absolute against the shown one.
  std::filesystem::path typedFolder() const;
  static void setStatus(QLabel* label, const QString& text, bool problem);
  /// Makes the lines a wrapping label takes at the dialog's narrowest its minimum height.
  static void holdLines(QLabel* label);
  void arrived();

  std::shared_ptr<FolderWork> work_;
  std::filesystem::path shown_;
  /// What the path field was last given.
  std::filesystem::path field_;
  std::optional<std::filesystem::path> chosen_;
  std::uint64_t generation_ = 0;
  bool checking_ = false;
  int pending_ = 0;

  QLineEdit* path_;
  QToolButton* up_;
  QToolButton* home_;
  QListWidget* places_;
  QListWidget* folders_;
  QLabel* status_;
  QLabel* check_;
  QPushButton* confirm_;
};

}  // namespace orrin
