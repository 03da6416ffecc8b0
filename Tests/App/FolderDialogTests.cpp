// The folder dialog of the desktop: Qt's own texts in German, and the
// folder field wide enough to read beside a long request.

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QTreeView>

#include "AppFixture.hpp"
#include "Platform/LinuxPorts.hpp"
#include "QtConversions.hpp"

using namespace orrin;
using namespace orrin::test;

TEST(FolderDialog, SpeaksGermanAndShowsTheWholeFolder) {
  if (!installGermanQtTexts()) GTEST_SKIP() << "Qt's German texts (Debian package qt6-translations-l10n) are missing";
  TempDir dir;
  const auto folder = dir / "Fotos";
  std::filesystem::create_directories(folder);
  DialogFolderChooser chooser;
  std::optional<std::optional<std::filesystem::path>> chosen;
  chooser.choose({QStringLiteral("Schreibzugriff für „Sicherung auf der externen Festplatte“ erteilen: bitte genau "
                                 "diesen Ordner bestätigen."),
                  QStringLiteral("Schreibzugriff erteilen"), folder},
                 [&](std::optional<std::filesystem::path> path) { chosen = path; });
  QFileDialog* dialog = nullptr;
  ASSERT_TRUE(waitFor([&] {
    dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    return dialog && dialog->isVisible();
  }));
  EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("fileNameLabel"))->text(), "Verzeichnis:");
  EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("fileTypeLabel"))->text(), "Dateien des Typs:");
  const auto* header = dialog->findChild<QTreeView*>(QStringLiteral("treeView"))->model();
  EXPECT_EQ(header->headerData(1, Qt::Horizontal).toString(), "Größe");
  EXPECT_EQ(header->headerData(3, Qt::Horizontal).toString(), "Änderungsdatum");

  const auto* path = dialog->findChild<QComboBox*>(QStringLiteral("lookInCombo"));
  EXPECT_TRUE(waitFor([&] { return path->currentText() == toQString(folder); }));
  EXPECT_GE(path->width(), path->fontMetrics().horizontalAdvance(toQString(folder)) + 30);

  dialog->reject();
  ASSERT_TRUE(chosen.has_value());
  EXPECT_FALSE(*chosen);
}
