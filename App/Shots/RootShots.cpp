// The main window on the demo archive: every area in turn, its dialogs as
// they sit on the window (the introduction of the first start, an error
// alert, the question before a source is removed) and a running job.

#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QTest>

#include "AppModel.hpp"
#include "QtConversions.hpp"
#include "Shots/Shots.hpp"
#include "Help/AppUpdaterController.hpp"
#include "Views/Archive/ArchiveView.hpp"
#include "Views/RootView.hpp"
#include "Views/Shell/SourceComponents.hpp"
#include "Views/Sources/SourcesView.hpp"

using namespace orrin;

namespace {

constexpr QSize windowSize{1360, 860};

void setIntroSeen(AppModel& model, bool seen) {
  model.settings().setValue(QString::fromLatin1(AppSettings::introSeen.name), seen);
}

/// A main window's content at the window's first size (or its minimum size
/// when `smallest`), past the introduction.
RootView* mainWindow(shots::Context& context, bool smallest = false) {
  auto& model = context.model();
  setIntroSeen(model, true);
  // The settings area needs an updater; the window owns it, as the application does.
  auto* updater = new AppUpdaterController;
  auto* root = new RootView(model, updater);
  updater->setParent(root);
  root->setFixedSize(smallest ? root->minimumSize() : windowSize);
  return root;
}

/// Puts a picture of the dialog where it sits on the window: centred below
/// the top, over the dimmed window. An offscreen grab of the window leaves
/// out windows of their own, so the dialog is grabbed by itself.
void embedDialog(QWidget* root, QWidget* dialog) {
  auto* dim = new QWidget(root);
  dim->setGeometry(root->rect());
  dim->setAutoFillBackground(true);
  auto palette = dim->palette();
  palette.setColor(QPalette::Window, QColor(0, 0, 0, 40));
  dim->setPalette(palette);
  dim->show();
  dialog->adjustSize();
  auto* picture = new QLabel(root);
  picture->setPixmap(dialog->grab());
  picture->adjustSize();
  picture->move((root->width() - picture->width()) / 2, 40);
  auto* shadow = new QGraphicsDropShadowEffect(picture);
  shadow->setBlurRadius(30);
  shadow->setOffset(0, 8);
  shadow->setColor(QColor(0, 0, 0, 90));
  picture->setGraphicsEffect(shadow);
  picture->show();
}

/// The picture waits for the dialog the window opens itself, named `name`, and embeds it.
void embedWhenOpen(shots::Context& context, RootView* root, const QString& name) {
  context.readyWhen([root, name, embedded = false]() mutable {
    auto* dialog = root->window()->findChild<QWidget*>(name);
    if (dialog && !embedded) {
      QTest::qWait(50);
      embedDialog(root, dialog);
      embedded = true;
    }
    return embedded;
  });
}

/// One picture of the main window per area.
const bool areaShots = [] {
  for (const auto& row : EnumTable<SidebarItem>::rows)
    shots::registry().push_back({QStringLiteral("main_window_") + toQString(row.text), windowSize.width(),
                                 [item = row.value](shots::Context& context) -> QWidget* {
                                   auto* root = mainWindow(context);
                                   root->select(item);
                                   return root;
                                 }});
  return true;
}();

/// Every area, and every pane of the areas that have several, at the
/// window's minimum size: nothing may be cut or out of reach there.
const bool smallestShots = [] {
  struct Pane {
    const char* name;
    SidebarItem item;
    std::function<void(RootView*)> open;
  };
  const auto archive = [](ArchiveTab tab) {
    return [tab](RootView* root) { root->findChild<ArchiveView*>()->setTab(tab); };
  };
  const auto sources = [](SourcesTab tab) {
    return [tab](RootView* root) { root->findChild<SourcesView*>()->setTab(tab); };
  };
  std::vector<Pane> panes;
  for (const auto& row : EnumTable<SidebarItem>::rows) panes.push_back({row.text.data(), row.value, {}});
  panes.push_back({"sources_photos", SidebarItem::sources, sources(SourcesTab::photos)});
  panes.push_back({"sources_import", SidebarItem::sources, sources(SourcesTab::importer)});
  panes.push_back({"archive_quality", SidebarItem::archive, archive(ArchiveTab::quality)});
  panes.push_back({"archive_duplicates", SidebarItem::archive, archive(ArchiveTab::duplicates)});
  panes.push_back({"archive_deletions", SidebarItem::archive, archive(ArchiveTab::deletions)});
  for (const auto& pane : panes)
    shots::registry().push_back(
        {QStringLiteral("main_window_%1_smallest").arg(QLatin1String(pane.name)), 1000,
         [pane](shots::Context& context) -> QWidget* {
           auto* root = mainWindow(context, true);
           root->select(pane.item);
           if (pane.open) pane.open(root);
           return root;
         }});
  return true;
}();

}  // namespace

ORRIN_SHOT(main_window_intro, 1360) {
  auto* root = mainWindow(context);
  auto& model = context.model();
  setIntroSeen(model, false);
  context.afterwards([&model] {
    setIntroSeen(model, true);
    return true;
  });
  embedWhenOpen(context, root, QStringLiteral("introSheet"));
  return root;
}

ORRIN_SHOT(main_window_error, 1360) {
  auto* root = mainWindow(context);
  auto& model = context.model();
  model.setErrorMessage(QStringLiteral("Es ist bereits ein Archiv festgelegt. Zuerst das bestehende Archiv im "
                                       "Bereich „Archiv“ entfernen."));
  context.afterwards([&model] {
    model.setErrorMessage(std::nullopt);
    return true;
  });
  embedWhenOpen(context, root, QStringLiteral("errorAlert"));
  return root;
}

ORRIN_SHOT(main_window_remove_source, 1360) {
  auto* root = mainWindow(context);
  auto& model = context.model();
  root->select(SidebarItem::sources);
  RemoveSourceConfirmation dialog(model);
  if (const auto sources = model.inputSources(); !sources.empty()) dialog.setRemoving(sources.front());
  embedDialog(root, &dialog);
  return root;
}

ORRIN_SHOT(main_window_job, 1360) {
  auto* root = mainWindow(context);
  context.stageJob(QStringLiteral("Scannen"), {{.phase = ScanProgress::Phase::hashing, .processed = 1284, .total = 5120}});
  auto& model = context.model();
  context.readyWhen([&model] { return model.job() && model.job()->progress.processed > 0; });
  return root;
}
