/*
 * Tests the assistant from its plain helper functions and conversation rules up to the real
 * widget, driven by key presses and clicks. Widgets are found by object name, and small helpers
 * read the turns, labels and buttons that are currently shown. Where timing matters, the scripted
 * backend blocks in a gate, so a test can cancel or clear the chat while a request is still
 * running and then let the late answer arrive. Answers reach the screen through the event loop, so
 * the tests wait for a visible state or a counter before they check it.
 */
#include <QAbstractButton>
#include <QHBoxLayout>
#include <QListWidget>
#include <QTest>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>

#include <condition_variable>
#include <mutex>
#include <algorithm>
#include <optional>
#include <vector>

#include "AppFixture.hpp"
#include "Support/ScriptedBackend.hpp"
#include "Views/Assistant/AssistantView.hpp"

using namespace orrin;
using namespace orrin::test;

namespace {

constexpr auto notSupported = "Nicht unterstütztes System. Angezeigt wird die Datengrundlage aus der Datenbank.";
constexpr auto localCaption = "Lokal erstellt · Zahlen gegen die Datenbank geprüft";

/// Holds each model request until the test lets it go, in the order they began.
struct Gate {
  // Guards both counters, which the test's thread and the blocked model calls share.
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  int released = 0;

  // Numbers the calls from 0 and holds call n until more than n have been released. With two calls
  // waiting, release(1) makes released 1, which frees call 0 (1 > 0) but not call 1 (1 > 1 fails);
  // a further release(1) frees that one. A release made before the call begins counts as well. It
  // blocks its thread, so it must not run on the one that calls release.
  std::string pass(std::string first, std::string second) {
    std::unique_lock lock(mutex);
    const int call = started++;
    changed.notify_all();
    changed.wait(lock, [&] { return released > call; });
    return call == 0 ? first : second;
  }
  void release(int count) {
    std::lock_guard lock(mutex);
    released += count;
    // Wakes all waiters, because each waits for a different count and a single wake-up could reach
    // one that still has to wait.
    changed.notify_all();
  }
  int begun() {
    std::lock_guard lock(mutex);
    return started;
  }
};

// Finds the turns by the "turn." prefix of their object names and leaves out hidden ones. The
// result follows the order of the child widgets, and callers take the last entry as the newest
// turn.
QList<QWidget*> turns(QWidget& view) {
  QList<QWidget*> shown;
  for (auto* turn : view.findChildren<QWidget*>(QRegularExpression(QStringLiteral("^turn\\."))))
    if (!turn->isHidden()) shown << turn;
  return shown;
}

/// The text of the shown label of that name under `parent`; empty when there is none.
QString text(QWidget& parent, const QString& name) {
  // Several labels may share a name, for instance one in each turn, so hidden ones are passed
  // over. Visibility is judged relative to `parent`, whether or not the window itself is on
  // screen.
  for (auto* label : parent.findChildren<QLabel*>(name))
    if (label->isVisibleTo(&parent)) return label->text();
  return {};
}

// Like text(), but for widgets of any type, and it tells a missing or hidden widget from one that
// is shown with no text.
bool shows(QWidget& parent, const QString& name) {
  for (auto* widget : parent.findChildren<QWidget*>(name))
    if (widget->isVisibleTo(&parent)) return true;
  return false;
}

// Looks the button up by name whether or not it is shown, so visibility needs its own check with
// shows().
QAbstractButton& button(QWidget& view, const QString& name) {
  auto* found = view.findChild<QAbstractButton*>(name);
  EXPECT_TRUE(found) << name.toStdString();
  return *found;
}

QPlainTextEdit& field(QWidget& view) { return *view.findChild<QPlainTextEdit*>(QStringLiteral("composerField")); }

// Replaces whatever the field held and presses Return, the same path a user takes. A blank
// question, or one sent while another is pending, adds no turn.
void ask(QWidget& view, const QString& question) {
  field(view).setPlainText(question);
  QTest::keyClick(&field(view), Qt::Key_Return);
}

/// The newest turn once its answer is shown.
QWidget* answered(QWidget& view) {
  // A turn counts as answered once its typing dots are gone. The list is read afresh on each poll,
  // since turns can come and go while the events run.
  const auto done = [&] {
    const auto shown = turns(view);
    return !shown.isEmpty() && !shows(*shown.back(), QStringLiteral("typingDots"));
  };
  EXPECT_TRUE(waitFor(done));
  const auto shown = turns(view);
  // Null when no turn is shown, which callers must check. After a timeout it is the newest turn,
  // still unanswered.
  return shown.isEmpty() ? nullptr : shown.back();
}

}  // namespace

// --- Decisions without widgets ------------------------------------------------------

TEST(AssistantTexts, StatusReadsAsTheModelStands) {
  // Given as the reason for being unavailable, and expected back unchanged as the explanation
  // under a general label.
  const std::string german = "Das lokale Modell unterstützt Deutsch auf diesem System nicht.";
  struct Case {
    IntelligenceStatus status;
    AssistantStatusLook look;
  };
  const Case cases[] = {
      {IntelligenceStatus::available(),
       {"Lokal · Sprachmodell", "Das Modell läuft auf diesem Rechner. Nichts verlässt das Gerät.", true}},
      {IntelligenceStatus::disabled(), {"Lokale KI deaktiviert", IntelligenceStatus::disabled().explanation(), false}},
      {IntelligenceStatus::unsupportedSystem(),
       {"Nicht unterstütztes System", IntelligenceStatus::unsupportedSystem().explanation(), false}},
      {IntelligenceStatus::modelNotReady(), {"Modell wird vorbereitet", IntelligenceStatus::modelNotReady().explanation(), false}},
      {IntelligenceStatus::unavailable(german), {"Lokales Modell nicht verfügbar", german, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(assistantStatusLook(c.status), c.look) << c.look.label;
}

TEST(AssistantTexts, QuestionsLoseBlanksAndLineBreaksAtBothEnds) {
  // The third case has a no-break space in front and a Unicode line separator behind, both several
  // bytes long in UTF-8. Its literal is split after \xA0 because the F of "Fotos" would otherwise
  // be read as another hex digit. Line breaks inside a question stay.
  const std::pair<std::string, std::string> cases[] = {
      {"  Wie viele Fotos?\n", "Wie viele Fotos?"},
      {" \n\t \r\n", ""},
      {"\xC2\xA0" "Fotos" "\xE2\x80\xA8", "Fotos"},
      {"Fotos\naus 2022", "Fotos\naus 2022"},
      {"", ""},
  };
  for (const auto& [given, expected] : cases) EXPECT_EQ(trimmedQuestion(given), expected) << given;
}

TEST(AssistantTexts, TypingDotsSwingBetweenFaintAndFullOneAfterAnother) {
  // Sampled over two seconds: every dot stays between faint and full, reaches
  // both, and the three reach full one after another.
  std::vector<double> firstPeak;
  for (int dot = 0; dot < 3; ++dot) {
    double lowest = 1, highest = 0;
    std::optional<double> peak;
    for (double t = 0; t <= 2.0; t += 0.001) {
      const double opacity = typingDotOpacity(t, dot);
      EXPECT_GE(opacity, 0.3 - 1e-9) << dot << " at " << t;
      EXPECT_LE(opacity, 1.0 + 1e-9) << dot << " at " << t;
      lowest = std::min(lowest, opacity);
      highest = std::max(highest, opacity);
      // Keeps the first sample near full. The threshold of 0.999 matches the tolerance of 1e-3 for
      // the highest value below, as a sample may fall just beside the true peak.
      if (!peak && opacity > 0.999) peak = t;
    }
    EXPECT_NEAR(lowest, 0.3, 1e-6) << dot;
    EXPECT_NEAR(highest, 1.0, 1e-3) << dot;
    ASSERT_TRUE(peak) << dot;
    firstPeak.push_back(*peak);
  }
  // Strictly increasing times: dots that swing in step would pass the range checks above but fail
  // here.
  EXPECT_LT(firstPeak[0], firstPeak[1]);
  EXPECT_LT(firstPeak[1], firstPeak[2]);
}

TEST(AssistantConversationRules, OnlyThePendingTurnTakesItsAnswer) {
  // Walks one conversation through accept, deliver, cancel and clear. Each accepted question gets
  // an ID, and an answer is taken only while the turn with that ID is pending.
  AssistantConversation chat;
  EXPECT_FALSE(chat.accept(" \n "));
  const auto first = chat.accept("  Erste Frage\n");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->question, "Erste Frage");
  EXPECT_FALSE(chat.accept("Noch eine")) << "one question at a time";
  EXPECT_TRUE(chat.deliver(first->id, {.text = "A"}));
  EXPECT_FALSE(chat.deliver(first->id, {.text = "B"})) << "a stored answer never changes";

  const auto cancelled = chat.accept("Abgebrochen");
  chat.cancel();
  // Cancelling removes the pending turn and leaves the answered one.
  ASSERT_EQ(chat.turns().size(), 1u);
  const auto next = chat.accept("Neu");
  // Delivered under the cancelled ID while "Neu" is pending. If answers went to whichever turn is
  // pending, this one would land under the wrong question.
  EXPECT_FALSE(chat.deliver(cancelled->id, {.text = "spät"}));
  EXPECT_TRUE(chat.running()) << "the late answer leaves the newer question pending";

  chat.clear();
  EXPECT_FALSE(chat.deliver(next->id, {.text = "spät"}));
  EXPECT_TRUE(chat.turns().empty());
  // IDs are not reused after clearing; otherwise a late answer to the cleared question could be
  // stored under the new one.
  EXPECT_NE(chat.accept("Wieder")->id, next->id);
}

// --- The screen --------------------------------------------------------------------------

struct AssistantViewFixture : AppFixture {
  std::shared_ptr<ScriptedBackend> backend = std::make_shared<ScriptedBackend>();
  // Shared so that the reply functions can hold their own copy of the pointer.
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();

  AppModel& startWithBackend() {
    auto p = ports();
    p.languageModel = backend;
    return start(std::move(p));
  }

  // Shows the screen at a fixed size, as layout and keyboard checks need. Each call builds a new
  // view with an empty conversation on the same app model.
  std::unique_ptr<AssistantView> view(AppModel& m) {
    auto screen = std::make_unique<AssistantView>(m);
    screen->resize(1000, 760);
    screen->show();
    return screen;
  }

  // A test that stops early may leave a model call blocked in the gate. It is let go before the
  // base class tears down, so nothing there can wait on it for good. At most two calls begin in a
  // test, so 100 is more than enough.
  void TearDown() override {
    gate->release(100);
    AppFixture::TearDown();
  }
};

TEST_F(AssistantViewFixture, WithoutAModelAQuestionShowsTheFactsWithTheNotice) {
  auto& m = start();
  auto screen = view(m);
  EXPECT_EQ(text(*screen, "statusText"), "Nicht unterstütztes System");
  EXPECT_EQ(screen->findChild<QWidget*>("statusDot")->property("tint").toString(), "warning");
  EXPECT_EQ(text(*screen, "welcomeNoticeText"),
            QString::fromStdString(IntelligenceStatus::unsupportedSystem().explanation()));
  EXPECT_EQ(screen->findChild<QWidget*>("assistantStatus")->toolTip(),
            QString::fromStdString(IntelligenceStatus::unsupportedSystem().explanation()));
  EXPECT_FALSE(shows(*screen, "newChat"));
  // The status text is read straight after the change, without a wait, so the open view has to
  // follow the setting at once. It is switched back so that the question further down gets the
  // notice for an unsupported system.
  settings->setValue("aiEnabled", false);
  EXPECT_EQ(text(*screen, "statusText"), "Lokale KI deaktiviert");
  settings->setValue("aiEnabled", true);

  ask(*screen, QStringLiteral(" \n  "));
  EXPECT_TRUE(turns(*screen).isEmpty());
  EXPECT_EQ(field(*screen).toPlainText(), " \n  ") << "a blank question stays in the field";
  EXPECT_FALSE(button(*screen, "send").isEnabled());
  field(*screen).setPlainText(QStringLiteral("Zeile"));
  // Setting the text leaves the cursor at the start, where Shift+Return would give "\nZeile"
  // instead.
  field(*screen).moveCursor(QTextCursor::End);
  QTest::keyClick(&field(*screen), Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(field(*screen).toPlainText(), "Zeile\n") << "Shift+Return breaks the line";
  EXPECT_TRUE(turns(*screen).isEmpty());

  // The turn shows the trimmed question, and sending empties the field, unlike the blank text
  // above.
  ask(*screen, QStringLiteral("  Welche Videos sind besonders groß?\n"));
  EXPECT_TRUE(field(*screen).toPlainText().isEmpty());
  auto* turn = answered(*screen);
  ASSERT_TRUE(turn);
  EXPECT_EQ(text(*turn, "question"), "Welche Videos sind besonders groß?");
  EXPECT_EQ(text(*turn, "noticeText"), notSupported);
  EXPECT_EQ(text(*turn, "factsTitle"), "Daten aus der Datenbank");
  EXPECT_FALSE(shows(*turn, "answerText"));
  EXPECT_FALSE(shows(*turn, "caption"));
  EXPECT_FALSE(shows(*screen, "welcome"));
  EXPECT_TRUE(shows(*screen, "newChat"));

  auto* facts = turn->findChild<QWidget*>("factsContent");
  // The facts start folded, and the toggle opens them.
  EXPECT_FALSE(facts->isVisibleTo(turn));
  button(*turn, "factsToggle").click();
  EXPECT_TRUE(facts->isVisibleTo(turn));
  const auto sections = facts->findChildren<QLabel*>("factsSection");
  ASSERT_FALSE(sections.isEmpty());
  EXPECT_FALSE(sections.front()->text().isEmpty());
}

TEST_F(AssistantViewFixture, TheQuestionFieldTakesTheWidthOfTheColumn) {
  auto& m = start();
  for (const int width : {1000, 1400}) {
    auto screen = view(m);
    screen->resize(width, 760);
    // Forces the pending layout through, so that the widths below are those for the new size and
    // not left over from the first show.
    QCoreApplication::sendPostedEvents();
    screen->layout()->activate();
    auto* column = screen->findChild<QWidget*>("chatContent");
    const auto* composer = field(*screen).parentWidget();
    // As wide as the conversation above it (up to its 780 points and the card's margins), not its size hint.
    EXPECT_GE(composer->width(), std::min(column->width() - 48, 780)) << width;
    EXPECT_GE(field(*screen).width(), composer->width() - 120) << width;
    // Centred under the conversation.
    const auto left = composer->mapTo(screen.get(), QPoint(0, 0)).x();
    // The gap on the right must equal the one on the left to within 2: a composer 780 wide in a
    // screen of 1400 has 310 on each side.
    EXPECT_NEAR(left, screen->width() - left - composer->width(), 2) << width;
  }
}

TEST_F(AssistantViewFixture, TheFirstVisitLeavesTheFocusAndTypingGoesIntoTheQuestion) {
  auto& m = start();
  QWidget window;
  auto* layout = new QHBoxLayout(&window);
  auto* sidebar = new QListWidget(&window);
  sidebar->addItems({QStringLiteral("Dashboard"), QStringLiteral("Assistent")});
  layout->addWidget(sidebar);
  auto* screen = new AssistantView(m, &window);
  // Hidden before it joins the layout, so that showing the window does not show it too. Its first
  // show then comes after the sidebar has the focus, which is the moment under test.
  screen->hide();
  layout->addWidget(screen, 1);
  window.resize(1200, 760);
  window.show();
  // A widget reports focus only in the active window, so the focus checks need this first.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  sidebar->setFocus();
  screen->show();
  ASSERT_TRUE(waitFor([&] { return screen->isVisible(); }));
  EXPECT_TRUE(sidebar->hasFocus()) << "the sidebar's arrow keys keep working";
  EXPECT_FALSE(field(*screen).hasFocus());

  // Sent to the screen and not to the field: the screen has to move the focus and pass the letter
  // on without losing it.
  QTest::keyClick(screen, 'w');
  EXPECT_TRUE(field(*screen).hasFocus());
  EXPECT_EQ(field(*screen).toPlainText(), "w");
}

TEST_F(AssistantViewFixture, ScriptedAnswersAreShownOnlyWhenTheirNumbersHold) {
  auto& m = startWithBackend();
  struct Case {
    std::string reply;
    QString answer;
    QString notice;
    QString factsTitle;
    QString caption;
  };
  // An empty entry means the label must be absent, because text() returns an empty string then.
  // The first reply states a number the database does not hold, so its text is dropped and the
  // notice names 987654. The second contains no digits and is shown unchanged.
  const Case cases[] = {
      {"Im Archiv liegen 987654 Fotos.", {},
       "Antwort verworfen: Sie enthielt Zahlen, die nicht aus der Datenbank stammen (987654). Angezeigt wird die "
       "Datengrundlage.",
       "Daten aus der Datenbank", {}},
      // Markup stays as typed.
      {"Das Archiv ist **noch leer** # ohne Titel.", "Das Archiv ist **noch leer** # ohne Titel.", {},
       "Datengrundlage", localCaption},
  };
  for (const auto& c : cases) {
    backend->reply = [reply = c.reply](std::stop_token) { return reply; };
    // A fresh view for each case, so the turn read below cannot come from the case before.
    auto screen = view(m);
    EXPECT_EQ(text(*screen, "statusText"), "Lokal · Sprachmodell");
    EXPECT_EQ(screen->findChild<QWidget*>("statusDot")->property("tint").toString(), "ok");
    EXPECT_FALSE(shows(*screen, "welcomeNotice"));
    ask(*screen, QStringLiteral("Wie viele Fotos habe ich?"));
    auto* turn = answered(*screen);
    ASSERT_TRUE(turn);
    EXPECT_EQ(text(*turn, "answerText"), c.answer) << c.reply;
    EXPECT_EQ(text(*turn, "noticeText"), c.notice) << c.reply;
    EXPECT_EQ(text(*turn, "factsTitle"), c.factsTitle) << c.reply;
    EXPECT_EQ(text(*turn, "caption"), c.caption) << c.reply;
  }
}

TEST_F(AssistantViewFixture, WithoutADatabaseOnlyThatIsSaid) {
  std::filesystem::create_directories(databaseURL());  // a folder where the file belongs
  auto& m = start();
  // Makes sure the folder really kept the database from opening; otherwise the checks below would
  // test something else.
  ASSERT_FALSE(m.db());
  auto screen = view(m);
  ask(*screen, QStringLiteral("Wo gibt es viele Duplikate?"));
  auto* turn = answered(*screen);
  ASSERT_TRUE(turn);
  EXPECT_EQ(text(*turn, "noticeText"), "Datenbank nicht verfügbar.");
  EXPECT_FALSE(shows(*turn, "facts"));
  EXPECT_FALSE(shows(*turn, "answerText"));
  EXPECT_FALSE(shows(*turn, "caption"));
}

TEST_F(AssistantViewFixture, AnAnswerAfterANewChatIsDropped) {
  auto& m = startWithBackend();
  // The lambda takes its own copy of the gate pointer, so the gate stays alive as long as the
  // backend can call it.
  backend->reply = [gate = gate](std::stop_token) { return gate->pass("Erste Antwort.", "Zweite Antwort."); };
  auto screen = view(m);
  field(*screen).setPlainText(QStringLiteral("schon getippt"));
  // One click both fills in the suggested question and sends it.
  button(*screen, "suggestion.2").click();
  EXPECT_TRUE(field(*screen).toPlainText().isEmpty()) << "a suggestion replaces the typed text";
  ASSERT_EQ(turns(*screen).size(), 1);
  EXPECT_EQ(text(*turns(*screen).front(), "question"), "Welche Videos sind besonders groß?");
  // Once the call is in the gate, no answer can arrive until the release, so the pending state can
  // be checked without a race.
  ASSERT_TRUE(waitFor([&] { return gate->begun() == 1; }));
  EXPECT_TRUE(shows(*screen, "cancel"));
  EXPECT_FALSE(shows(*screen, "send"));

  field(*screen).setPlainText(QStringLiteral("Nächste Frage"));
  QTest::keyClick(&field(*screen), Qt::Key_Return);
  EXPECT_EQ(turns(*screen).size(), 1) << "nothing is sent while an answer is pending";
  button(*screen, "newChat").click();
  EXPECT_TRUE(turns(*screen).isEmpty());
  EXPECT_TRUE(shows(*screen, "welcome"));
  // A new chat clears the turns but keeps the draft that could not be sent.
  EXPECT_EQ(field(*screen).toPlainText(), "Nächste Frage");

  gate->release(1);
  // The count includes answers that are dropped. Waiting for it proves that the late one has
  // arrived; otherwise the empty screen below might just mean it was still on its way.
  ASSERT_TRUE(waitFor([&] { return screen->answersReceived() == 1; }));
  EXPECT_TRUE(turns(*screen).isEmpty());
  EXPECT_TRUE(shows(*screen, "welcome"));
  EXPECT_TRUE(shows(*screen, "send"));
}

TEST_F(AssistantViewFixture, AnAnswerAfterACancelIsDroppedWhileTheNextQuestionWaits) {
  auto& m = startWithBackend();
  backend->reply = [gate = gate](std::stop_token) { return gate->pass("Erste Antwort.", "Zweite Antwort."); };
  auto screen = view(m);
  ask(*screen, QStringLiteral("Erste Frage"));
  ASSERT_TRUE(waitFor([&] { return gate->begun() == 1; }));
  button(*screen, "cancel").click();
  EXPECT_TRUE(turns(*screen).isEmpty());
  // The cancelled turn was the only one, so there is no chat left to replace.
  EXPECT_FALSE(shows(*screen, "newChat"));

  ask(*screen, QStringLiteral("Zweite Frage"));
  // The first call is still held although its question was cancelled, so two model calls are now
  // waiting at once.
  ASSERT_TRUE(waitFor([&] { return gate->begun() == 2; }));
  // Frees the first call alone; the second needs a released count of 2.
  gate->release(1);
  ASSERT_TRUE(waitFor([&] { return screen->answersReceived() == 1; }));
  ASSERT_EQ(turns(*screen).size(), 1);
  auto* waiting = turns(*screen).front();
  EXPECT_EQ(text(*waiting, "question"), "Zweite Frage");
  // The dropped answer must not end the wait of the newer question or bring back the send button.
  EXPECT_TRUE(shows(*waiting, "typingDots"));
  EXPECT_TRUE(shows(*screen, "cancel"));

  gate->release(1);
  auto* turn = answered(*screen);
  ASSERT_TRUE(turn);
  EXPECT_EQ(text(*turn, "answerText"), "Zweite Antwort.");
  EXPECT_TRUE(shows(*screen, "send"));
}

TEST_F(AssistantViewFixture, EachNewTurnIsScrolledIntoView) {
  std::filesystem::create_directories(databaseURL());  // answers come at once without a database
  auto& m = start();
  auto screen = view(m);
  auto* bar = screen->findChild<QScrollArea*>("chatScroll")->verticalScrollBar();
  // Each answer is in place before the next question is sent. If one were still pending, the
  // following question would be refused and fewer than eight turns would appear.
  for (int i = 0; i < 8; ++i) ask(*screen, QStringLiteral("Frage %1").arg(i + 1));
  ASSERT_EQ(turns(*screen).size(), 8);
  // The scroll range grows only once the layout has run, hence the wait. Requiring a maximum above
  // 0 rules out content that fits without scrolling, where 0 == 0 would pass for nothing.
  EXPECT_TRUE(waitFor([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }));
}
