#pragma once
// The assistant chat: questions about the own archive in plain German,
// each answered on its own from database facts (and, where a local language
// model exists, in its words, with every number checked against the facts).
// The conversation lives only here; it is never stored.

#include <QBasicTimer>
#include <QFrame>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Intelligence/IntelligenceStatus.hpp"
#include "Intelligence/LocalIntelligenceService.hpp"

class QAbstractButton;
class QLabel;
class QPlainTextEdit;
class QScrollArea;
class QVBoxLayout;
class QVariantAnimation;

namespace orrin {

class AppModel;

// --- What the chat decides, without Qt ------------------------------------------------

/// How the header names the model's state: the capsule text, its hover help
/// (also the welcome notice) and whether the dot is green.
struct AssistantStatusLook {
  std::string label;
  std::string help;
  bool ready = false;
  bool operator==(const AssistantStatusLook&) const = default;
};
AssistantStatusLook assistantStatusLook(const IntelligenceStatus& status);

/// The text without white space and line breaks at either end.
std::string trimmedQuestion(std::string_view text);

/// Opacity of typing dot `index` (0–2) at `seconds` since 1 January 2001 UTC:
/// each dot swings between 0.3 and 1, lagging its left neighbour by 0.2 s.
double typingDotOpacity(double seconds, int index);

/// One suggested question with its symbol.
struct AssistantSuggestion {
  std::string_view symbol;
  std::string_view question;
};
inline constexpr AssistantSuggestion assistantSuggestions[] = {
    {"calendar", "Wie viele Fotos habe ich aus dem Jahr 2022?"},
    {"film", "Welche Videos sind besonders groß?"},
    {"square.on.square", "Wo gibt es viele Duplikate?"},
    {"lock.shield", "Welche Dateien sind noch nicht vollständig gesichert?"},
    {"tray.and.arrow.down", "Welche Archive wurden zuletzt importiert?"},
    {"tag", "Welche Fotos haben unvollständige Metadaten?"},
    {"exclamationmark.triangle", "Welche Dateien sind beschädigt oder nicht lesbar?"},
    {"tray.2", "Welche Importquelle enthält die meisten noch nicht archivierten Dateien?"},
};

/// The turns of one chat and the one question that may be pending. Each
/// turn has an id that is never reused, and an answer lands only on the
/// pending turn it was asked for: once the turn is cancelled or the chat
/// emptied, its late answer is dropped.
class AssistantConversation {
 public:
  struct Turn {
    std::uint64_t id = 0;
    std::string question;  ///< trimmed
    std::optional<AssistantAnswer> answer;
  };

  /// Accepts the trimmed text as a new pending turn and returns it; none
  /// for a blank text or while another question is pending.
  std::optional<Turn> accept(std::string_view text);
  /// Stores the answer of the pending turn `id`; false, changing nothing,
  /// when that turn is no longer pending.
  bool deliver(std::uint64_t id, AssistantAnswer answer);
  /// Forgets the pending question and removes its turn.
  void cancel();
  /// Forgets the pending question and every turn.
  void clear();

  bool running() const { return pending_.has_value(); }
  const std::vector<Turn>& turns() const { return turns_; }

 private:
  std::vector<Turn> turns_;
  std::optional<std::uint64_t> pending_;
  std::uint64_t nextID_ = 1;
};

// --- Widgets ----------------------------------------------------------------------

/// Three pulsing dots while an answer is being made; they move only while shown.
class TypingDots : public QWidget {
  Q_OBJECT
 public:
  explicit TypingDots(QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  QBasicTimer frames_;
};

/// The chat screen: header with the model's status and "Neuer Chat", the
/// welcome block or the turns, and the composer floating over the bottom.
class AssistantView : public QWidget {
  Q_OBJECT
 public:
  explicit AssistantView(AppModel& model, QWidget* parent = nullptr);

  const AssistantConversation& conversation() const { return conversation_; }
  /// Every answer that came back, dropped ones included; tests wait on it.
  int answersReceived() const { return answersReceived_; }

  /// Accepts a question as the send button, the return key and the
  /// suggestion cards do.
  void send(const QString& text);
  /// The cancel button's action.
  void cancel();
  /// The "Neuer Chat" button's action; the typed text stays.
  void newChat();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QWidget* topBar();
  QWidget* welcome();
  QWidget* composer();
  QWidget* turn(const AssistantConversation::Turn& turn);
  void arrive(std::uint64_t id, AssistantAnswer answer);
  /// Brings the widgets in line with the conversation.
  void sync();
  void showStatus();
  void updateComposer();
  void fitField();
  void scroll();

  AppModel& model_;
  AssistantConversation conversation_;
  int answersReceived_ = 0;
  bool lastPending_ = true;

  QWidget* capsule_;
  QLabel* capsuleText_;
  QWidget* capsuleDot_;
  QAbstractButton* newChat_;
  QWidget* stage_;
  QScrollArea* scrollArea_;
  QVBoxLayout* rows_;
  QWidget* welcome_;
  QFrame* welcomeNotice_;
  QLabel* welcomeNoticeText_;
  struct TurnWidgets {
    QWidget* root = nullptr;
    QVBoxLayout* slot = nullptr;  ///< where the dots give way to the answer
    bool answered = false;
  };
  std::map<std::uint64_t, TurnWidgets> turnWidgets_;
  std::size_t lastCount_ = 0;
  QWidget* composer_;
  QFrame* inputCard_;
  QPlainTextEdit* field_;
  QAbstractButton* sendButton_;
  QAbstractButton* cancelButton_;
  QVariantAnimation* scrolling_;
};

}  // namespace orrin
