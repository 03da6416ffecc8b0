// The folder dialog of the desktop: Qt's own texts in German, the folder
// field wide enough to read beside a long request, and a typed folder
// examined off the UI thread.

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTreeView>

#include <condition_variable>
#include <mutex>

#include "AppFixture.hpp"
#include "Platform/LinuxPorts.hpp"
#include "QtConversions.hpp"

using namespace orrin;
using namespace orrin::test;
using namespace std::chrono_literals;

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

TEST(FolderDialog, ATypedFolderThatDoesNotAnswerIsRefusedWithoutHoldingTheWindow) {
  TempDir dir;
  const auto folder = dir / "Fotos";
  const auto dead = dir / "Netzlaufwerk";
  std::filesystem::create_directories(folder);
  struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
  };
  auto gate = std::make_shared<Gate>();
  DialogFolderChooser chooser(300ms, [gate, dead](const std::filesystem::path& path) {
    if (path == dead) {
      std::unique_lock lock(gate->mutex);
      gate->opened.wait(lock, [&] { return gate->open; });
    }
    return std::filesystem::status(path).type();
  });
  std::optional<std::optional<std::filesystem::path>> chosen;
  chooser.choose({QStringLiteral("Ordner wählen"), QStringLiteral("Wählen"), folder},
                 [&](std::optional<std::filesystem::path> path) { chosen = path; });
  QFileDialog* dialog = nullptr;
  ASSERT_TRUE(waitFor([&] {
    dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    return dialog && dialog->isVisible();
  }));
  auto* typed = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  auto* confirm = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->buttons().front();
  ASSERT_EQ(confirm->text(), "Wählen");

  // Confirming a folder on a mount that hangs returns at once; the refusal follows the timeout.
  typed->setText(toQString(dead));
  QElapsedTimer confirming;
  confirming.start();
  confirm->click();
  EXPECT_LT(confirming.elapsed(), 100);
  QMessageBox* box = nullptr;
  ASSERT_TRUE(waitFor([&] {
    box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    return box && box->isVisible();
  }));
  EXPECT_EQ(box->text(), "„" + toQString(dead) + "“ antwortet nicht. Verbindung prüfen oder einen anderen Ordner wählen.");
  box->accept();
  EXPECT_FALSE(chosen.has_value());
  EXPECT_TRUE(dialog->isVisible());

  // A folder that answers is taken.
  typed->setText(toQString(folder));
  confirm->click();
  ASSERT_TRUE(waitFor([&] { return chosen.has_value(); }));
  EXPECT_EQ(*chosen, folder);

  {
    std::lock_guard lock(gate->mutex);
    gate->open = true;
  }
  gate->opened.notify_all();
}
