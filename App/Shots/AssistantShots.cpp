// The assistant chat as a user meets it on this system: the welcome block
// with its suggestions, and a conversation whose facts are opened.

#include <QAbstractButton>
#include <QPlainTextEdit>
#include <QRegularExpression>

#include "AppModel.hpp"
#include "Shots/Shots.hpp"
#include "Views/Assistant/AssistantView.hpp"

using namespace orrin;

ORRIN_SHOT(assistant_welcome, 1000) {
  auto* view = new AssistantView(context.model());
  view->setMinimumHeight(820);
  return view;
}

ORRIN_SHOT(assistant_conversation, 1000) {
  auto* view = new AssistantView(context.model());
  view->setMinimumHeight(900);
  view->send(QStringLiteral("Wie viele Fotos habe ich aus dem Jahr 2022?"));
  if (auto* field = view->findChild<QPlainTextEdit*>(QStringLiteral("composerField")))
    field->setPlainText(QStringLiteral("Und welche davon\nsind schon gesichert?"));
  context.readyWhen([view] {
    const auto& turns = view->conversation().turns();
    if (turns.empty() || !turns.back().answer) return false;
    const auto toggles = view->findChildren<QAbstractButton*>(QStringLiteral("factsToggle"));
    if (toggles.isEmpty()) return false;
    if (!toggles.back()->isChecked()) toggles.back()->click();
    return true;
  });
  return view;
}
