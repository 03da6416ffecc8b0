// The folder chooser of the desktop: the request's texts, a list of the
// shown folder's subfolders, and every look at the disk off the UI thread,
// so a folder that does not answer costs only its own listing.

#include <QLayout>
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "AppFixture.hpp"
#include "DeadMount.hpp"
#include "LeftBehind.hpp"
#include "Platform/LinuxPorts.hpp"
#include "QtConversions.hpp"
#include "Support/MediaFixtures.hpp"

using namespace orrin;
using namespace orrin::test;
using namespace std::chrono_literals;

namespace {

QStringList texts(const QListWidget& list) {
  QStringList result;
  for (int row = 0; row < list.count(); ++row) result << list.item(row)->text();
  return result;
}

QListWidgetItem* itemNamed(QListWidget& list, const QString& text) {
  const auto found = list.findItems(text, Qt::MatchExactly);
  return found.isEmpty() ? nullptr : found.front();
}

}  // namespace

struct FolderChooserFixture : ::testing::Test {
  TempDir dir;
  std::filesystem::path home = dir / "home";
  std::filesystem::path photos = home / "Fotos";
  /// A share mounted inside the photos folder, and one beside the home folder.
  std::filesystem::path share = photos / "Netz";
  std::filesystem::path volume = dir / "Netzlaufwerk";
  std::shared_ptr<DeadMount> shareMount = std::make_shared<DeadMount>();
  std::shared_ptr<DeadMount> volumeMount = std::make_shared<DeadMount>();
  std::chrono::milliseconds timeout = 300ms * ORRIN_TEST_SLOWDOWN;
  std::unique_ptr<DialogFolderChooser> chooser;
  std::optional<std::optional<std::filesystem::path>> chosen;

  void SetUp() override {
    for (const auto& folder : {photos / "2024", photos / "2023" / "Urlaub", photos / ".versteckt", share, volume})
      std::filesystem::create_directories(folder);
    writeFile(photos / "liste.txt", "keine Ordner");
    shareMount->watch(share.string());
    volumeMount->watch(volume.string());
    // Both answer by default; a test lets one of them hang.
    shareMount->release();
    volumeMount->release();
    chooser = std::make_unique<DialogFolderChooser>(timeout, system());
  }

  void TearDown() override {
    // Whatever still waits in a dialog is dropped with it.
    for (auto* widget : QApplication::topLevelWidgets())
      if (qobject_cast<FolderBrowser*>(widget)) delete widget;
    chooser.reset();
    for (auto* mount : {shareMount.get(), volumeMount.get()})
      EXPECT_EQ(mount->callsFromUiThread(), std::vector<std::string>{}) << "calls on the disk from the UI thread";
    shareMount->release();
    volumeMount->release();
    // The calls that hung return now, and what they kept is freed.
    EXPECT_TRUE(waitFor([] { return leftBehind() == 0 && strayThreads() == 0; }))
        << leftBehind() << " remains held, " << strayThreads() << " calls still running";
  }

  /// The disk, with every call on the two mounts passing through them.
  FolderSystem system() {
    auto disk = FolderSystem::disk();
    const auto touch = [share = shareMount, volume = volumeMount](const std::filesystem::path& path) {
      share->touch(path.string());
      volume->touch(path.string());
    };
    return {.home = home,
            .examine = [touch, examine = disk.examine](const std::filesystem::path& path) {
              touch(path);
              return examine(path);
            },
            .list = [touch, list = disk.list](const std::filesystem::path& path) {
              touch(path);
              return list(path);
            },
            .places = [volume = volume] {
              return std::vector<FolderPlace>{{QStringLiteral("Netzlaufwerk"), volume, QStringLiteral("network")}};
            }};
  }

  FolderBrowser* open(std::optional<std::filesystem::path> start, QString prompt = QStringLiteral("Hinzufügen")) {
    chosen.reset();
    chooser->choose({QStringLiteral("Ordner auf dem NAS wählen, aus dem Fotos übernommen werden sollen. Er wird nur "
                                    "gelesen."),
                     prompt, std::move(start)},
                    [this](std::optional<std::filesystem::path> path) { chosen = path; });
    FolderBrowser* browser = nullptr;
    EXPECT_TRUE(waitFor([&] {
      browser = qobject_cast<FolderBrowser*>(QApplication::activeModalWidget());
      return browser && browser->isVisible();
    }));
    return browser;
  }

  static QListWidget& list(FolderBrowser& browser) {
    return *browser.findChild<QListWidget*>(QStringLiteral("folderList"));
  }
  static QString status(FolderBrowser& browser) {
    return browser.findChild<QLabel*>(QStringLiteral("folderStatus"))->text();
  }
  /// What became of the folder last confirmed.
  static QString check(FolderBrowser& browser) {
    return browser.findChild<QLabel*>(QStringLiteral("checkStatus"))->text();
  }
  static void click(FolderBrowser& browser, const char* name) {
    browser.findChild<QAbstractButton*>(QString::fromLatin1(name))->click();
  }
  /// Confirms what the path field holds.
  static void confirm(FolderBrowser& browser, const std::filesystem::path& folder) {
    browser.findChild<QLineEdit*>(QStringLiteral("folderPath"))->setText(toQString(folder));
    click(browser, "confirmButton");
  }
  static bool listed(FolderBrowser& browser, const QStringList& names) {
    return waitFor([&] { return browser.settled() && texts(list(browser)) == names; });
  }
};

TEST_F(FolderChooserFixture, ShowsTheRequestListsOnlySubfoldersAndHandsBackTheChosenOne) {
  auto* browser = open(photos);
  ASSERT_TRUE(browser);
  EXPECT_EQ(browser->windowModality(), Qt::WindowModal);
  EXPECT_EQ(browser->findChild<QLabel*>(QStringLiteral("folderMessage"))->text(),
            "Ordner auf dem NAS wählen, aus dem Fotos übernommen werden sollen. Er wird nur gelesen.");
  EXPECT_EQ(browser->findChild<QPushButton*>(QStringLiteral("confirmButton"))->text(), "Hinzufügen");
  EXPECT_EQ(browser->findChild<QPushButton*>(QStringLiteral("cancelButton"))->text(), "Abbrechen");
  // Subfolders in natural order; files and hidden folders are left out.
  ASSERT_TRUE(listed(*browser, {"2023", "2024", "Netz"}));
  EXPECT_EQ(texts(*browser->findChild<QListWidget*>(QStringLiteral("folderPlaces"))),
            QStringList({"Persönlicher Ordner", "Netzlaufwerk"}));

  // Into a subfolder, up again, home.
  auto& folders = list(*browser);
  const auto at = folders.visualItemRect(itemNamed(folders, "2023")).center();
  QTest::mouseClick(folders.viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(folders.viewport(), Qt::LeftButton, {}, at);
  ASSERT_TRUE(listed(*browser, {"Urlaub"}));
  EXPECT_EQ(browser->shown(), photos / "2023");
  click(*browser, "upButton");
  ASSERT_TRUE(listed(*browser, {"2023", "2024", "Netz"}));
  click(*browser, "homeButton");
  ASSERT_TRUE(listed(*browser, {"Fotos"}));
  Q_EMIT list(*browser).itemActivated(list(*browser).item(0));
  ASSERT_TRUE(listed(*browser, {"2023", "2024", "Netz"}));

  // A folder typed and entered is opened.
  auto& path = *browser->findChild<QLineEdit*>(QStringLiteral("folderPath"));
  path.setText(QStringLiteral("2023"));
  QTest::keyClick(&path, Qt::Key_Return);
  ASSERT_TRUE(listed(*browser, {"Urlaub"}));
  // Return in the list opens the selected folder, too.
  list(*browser).setCurrentRow(0);
  QTest::keyClick(&list(*browser), Qt::Key_Return);
  ASSERT_TRUE(waitFor([&] { return browser->shown() == photos / "2023" / "Urlaub"; }));
  ASSERT_TRUE(listed(*browser, {}));
  EXPECT_EQ(status(*browser), "Keine Unterordner");
  EXPECT_FALSE(chosen.has_value());
  click(*browser, "upButton");
  ASSERT_TRUE(listed(*browser, {"Urlaub"}));
  click(*browser, "upButton");
  ASSERT_TRUE(listed(*browser, {"2023", "2024", "Netz"}));

  // The selected subfolder is the one confirmed.
  list(*browser).setCurrentItem(itemNamed(list(*browser), "2024"));
  EXPECT_EQ(browser->findChild<QLineEdit*>(QStringLiteral("folderPath"))->text(), toQString(photos / "2024"));
  click(*browser, "confirmButton");
  ASSERT_TRUE(waitFor([&] { return chosen.has_value(); }));
  EXPECT_EQ(*chosen, photos / "2024");
}

TEST_F(FolderChooserFixture, EveryControlStaysVisibleAtTheSmallestSize) {
  auto* browser = open(photos);
  ASSERT_TRUE(browser);
  ASSERT_TRUE(listed(*browser, {"2023", "2024", "Netz"}));
  browser->resize(browser->minimumSizeHint());
  // The controls are placed by the layout's pass at the new size, not by a later event.
  QCoreApplication::sendPostedEvents();
  browser->layout()->activate();
  std::vector<QWidget*> controls;
  for (const auto* name : {"folderMessage", "upButton", "homeButton", "folderPath", "folderPlaces", "folderList",
                           "confirmButton", "cancelButton"})
    controls.push_back(browser->findChild<QWidget*>(QString::fromLatin1(name)));
  for (auto* control : controls) {
    const QRect area(control->mapTo(browser, QPoint(0, 0)), control->size());
    EXPECT_TRUE(browser->rect().contains(area)) << control->objectName().toStdString();
    EXPECT_GE(area.width(), control->minimumSizeHint().width()) << control->objectName().toStdString();
    for (auto* other : controls)
      if (other != control && !other->isAncestorOf(control) && !control->isAncestorOf(other))
        EXPECT_FALSE(area.intersects(QRect(other->mapTo(browser, QPoint(0, 0)), other->size())))
            << control->objectName().toStdString() << " under " << other->objectName().toStdString();
  }
}

TEST_F(FolderChooserFixture, AStartFolderThatIsGoneIsSaidOnceBesideTheListNotOverIt) {
  const auto gone = photos / "2019";
  auto* browser = open(gone);
  ASSERT_TRUE(browser);
  const auto said = "Den Ordner „" + toQString(gone) + "“ gibt es nicht.";
  ASSERT_TRUE(waitFor([&] { return browser->settled() && status(*browser) == said; })) << toStdString(status(*browser));
  // Confirming it as it is finds the same: said once, not twice.
  click(*browser, "confirmButton");
  ASSERT_TRUE(waitFor([&] { return browser->settled() && browser->findChild<QAbstractButton*>("confirmButton")->isEnabled(); }));
  EXPECT_EQ(status(*browser), said);
  EXPECT_EQ(check(*browser), "");
  EXPECT_FALSE(browser->findChild<QLabel*>(QStringLiteral("checkStatus"))->isVisible());
  EXPECT_FALSE(chosen.has_value());

  // At the smallest size the text lies below the list, not over it: the
  // request above the list wraps too.
  browser->resize(browser->minimumSizeHint());
  QCoreApplication::sendPostedEvents();
  browser->layout()->activate();
  const auto area = [&](const char* name) {
    auto* widget = browser->findChild<QWidget*>(QString::fromLatin1(name));
    return QRect(widget->mapTo(browser, QPoint(0, 0)), widget->size());
  };
  EXPECT_FALSE(area("folderStatus").intersects(area("folderList")));
  EXPECT_FALSE(area("folderStatus").intersects(area("confirmButton")));
  EXPECT_TRUE(browser->rect().contains(area("folderStatus")));

  // Another folder confirmed has a problem of its own: both are said, one below the other.
  confirm(*browser, photos / "liste.txt");
  ASSERT_TRUE(waitFor([&] { return browser->settled() && !check(*browser).isEmpty(); }));
  EXPECT_EQ(status(*browser), said);
  browser->resize(browser->minimumSizeHint());
  QCoreApplication::sendPostedEvents();
  browser->layout()->activate();
  for (const auto* label : {"folderStatus", "checkStatus"}) {
    EXPECT_FALSE(area(label).intersects(area("folderList"))) << label;
    EXPECT_FALSE(area(label).intersects(area("confirmButton"))) << label;
    EXPECT_TRUE(browser->rect().contains(area(label))) << label;
  }
  EXPECT_FALSE(area("folderStatus").intersects(area("checkStatus")));
}

TEST_F(FolderChooserFixture, AFolderNameThatIsNotUtf8IsHandedBackByteForByte) {
  const std::filesystem::path odd = photos / std::string("Sommer \xE9t\xE9");
  std::filesystem::create_directories(odd);
  auto* browser = open(photos);
  ASSERT_TRUE(browser);
  ASSERT_TRUE(waitFor([&] { return browser->settled() && list(*browser).count() == 4; }));
  list(*browser).setCurrentRow(3);
  click(*browser, "confirmButton");
  ASSERT_TRUE(waitFor([&] { return chosen.has_value(); })) << toStdString(check(*browser));
  EXPECT_EQ(*chosen, odd);
}

TEST_F(FolderChooserFixture, ATypedFolderIsCheckedBeforeItIsTaken) {
  auto* browser = open(photos);
  ASSERT_TRUE(browser);
  struct Case {
    std::filesystem::path typed;
    QString refusal;
  };
  const std::vector<Case> cases{
      {photos / "2025", "Den Ordner „" + toQString(photos / "2025") + "“ gibt es nicht."},
      {photos / "liste.txt", "„" + toQString(photos / "liste.txt") + "“ ist kein Ordner."},
      {photos / "liste.txt" / "x", "„" + toQString(photos / "liste.txt" / "x") + "“ ist kein Ordner."},
  };
  for (const auto& [typed, refusal] : cases) {
    confirm(*browser, typed);
    EXPECT_TRUE(waitFor([&] { return browser->settled() && check(*browser) == refusal; }))
        << toStdString(check(*browser));
    EXPECT_FALSE(chosen.has_value());
    EXPECT_TRUE(browser->isVisible());
  }
  // Relative to the shown folder, and from home.
  confirm(*browser, "2023/Urlaub/..");
  ASSERT_TRUE(waitFor([&] { return chosen.has_value(); }));
  EXPECT_EQ(*chosen, photos / "2023");
  browser = open(photos);
  ASSERT_TRUE(browser);
  browser->findChild<QLineEdit*>(QStringLiteral("folderPath"))->setText(QStringLiteral("~/Fotos/2024/"));
  click(*browser, "confirmButton");
  ASSERT_TRUE(waitFor([&] { return chosen.has_value(); }));
  EXPECT_EQ(*chosen, photos / "2024");
}

TEST_F(FolderChooserFixture, AFolderThatDoesNotAnswerCostsOnlyItsOwnListing) {
  shareMount->hang();
  volumeMount->hang();
  auto* browser = open(photos);
  ASSERT_TRUE(browser);
  // The share's own name is listed: its parent answers.
  ASSERT_TRUE(listed(*browser, {"2023", "2024", "Netz"}));

  // Into the share: nothing listed, said so once the timeout has passed.
  Q_EMIT list(*browser).itemActivated(itemNamed(list(*browser), "Netz"));
  EXPECT_EQ(status(*browser), "Wird geladen …");
  const auto silent = [&](const std::filesystem::path& folder) {
    return "„" + toQString(folder) + "“ antwortet nicht. Verbindung prüfen oder einen anderen Ordner wählen.";
  };
  ASSERT_TRUE(waitFor([&] { return status(*browser) == silent(share); })) << toStdString(status(*browser));
  EXPECT_EQ(list(*browser).count(), 0);
  EXPECT_EQ(browser->findChild<QLabel*>(QStringLiteral("folderStatus"))->property("tint"), "danger");

  // The volume among the places: the same.
  auto& places = *browser->findChild<QListWidget*>(QStringLiteral("folderPlaces"));
  ASSERT_TRUE(waitFor([&] { return itemNamed(places, "Netzlaufwerk"); }));
  Q_EMIT places.itemClicked(itemNamed(places, "Netzlaufwerk"));
  ASSERT_TRUE(waitFor([&] { return status(*browser) == silent(volume); }));

  // Up from the share works while the share hangs.
  browser->showFolder(share);
  click(*browser, "upButton");
  ASSERT_TRUE(listed(*browser, {"2023", "2024", "Netz"}));

  // Confirming the share, selected or typed: refused, the window stays free.
  list(*browser).setCurrentItem(itemNamed(list(*browser), "Netz"));
  click(*browser, "confirmButton");
  EXPECT_FALSE(browser->findChild<QPushButton*>(QStringLiteral("confirmButton"))->isEnabled());
  // Its check waits off the UI thread, which goes on meanwhile.
  EXPECT_TRUE(turnsWhileHanging(*shareMount));
  ASSERT_TRUE(waitFor([&] { return check(*browser) == silent(share); }));
  EXPECT_TRUE(browser->findChild<QPushButton*>(QStringLiteral("confirmButton"))->isEnabled());
  EXPECT_EQ(texts(list(*browser)), QStringList({"2023", "2024", "Netz"}));
  confirm(*browser, volume / "Fotos");
  ASSERT_TRUE(waitFor([&] { return browser->settled() && check(*browser) == silent(volume / "Fotos"); }));
  EXPECT_FALSE(chosen.has_value());
  EXPECT_TRUE(browser->isVisible());

  // A folder that answers is still taken.
  confirm(*browser, photos / "2024");
  ASSERT_TRUE(waitFor([&] { return chosen.has_value(); }));
  EXPECT_EQ(*chosen, photos / "2024");
}

TEST_F(FolderChooserFixture, ClosingWhileTheDiskHangsAndOpeningAgainDoNotWait) {
  shareMount->hang();
  auto* browser = open(share);
  ASSERT_TRUE(browser);
  EXPECT_EQ(status(*browser), "Wird geladen …");
  // Closed, and answered, while its listing still hangs.
  ASSERT_TRUE(waitFor([&] { return shareMount->blocked() > 0; }));
  const auto hanging = shareMount->blocked();
  click(*browser, "cancelButton");
  EXPECT_EQ(shareMount->blocked(), hanging);
  ASSERT_TRUE(chosen.has_value());
  EXPECT_FALSE(*chosen);

  // Opened again in the same folder at once; the earlier listing still hangs.
  browser = open(share);
  ASSERT_TRUE(browser);
  ASSERT_TRUE(waitFor([&] { return browser->settled(); }));
  EXPECT_EQ(status(*browser),
            "„" + toQString(share) + "“ antwortet nicht. Verbindung prüfen oder einen anderen Ordner wählen.");
  click(*browser, "upButton");
  ASSERT_TRUE(listed(*browser, {"2023", "2024", "Netz"}));

  // Quitting with a listing hanging: the chooser goes without waiting for it.
  browser->showFolder(share / "2024");
  ASSERT_TRUE(waitFor([&] { return shareMount->blocked() > hanging; }));
  EXPECT_TRUE(turnsWhileHanging(*shareMount));
  delete browser;
  chooser.reset();
  EXPECT_EQ(shareMount->blocked(), hanging + 1);
}

TEST_F(FolderChooserFixture, OneChooserAtATimeModalToTheWindowAskingForIt) {
  QWidget window;
  window.show();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == &window; }));
  auto* first = open(photos);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->parentWidget(), &window);
  EXPECT_TRUE(first->isWindow());

  // A second request is answered "none" at once; the first stays open.
  std::optional<std::optional<std::filesystem::path>> second;
  chooser->choose({QStringLiteral("Zweiter"), QStringLiteral("Zuordnen"), home},
                  [&](std::optional<std::filesystem::path> path) { second = path; });
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(*second);
  EXPECT_EQ(QApplication::activeModalWidget(), first);
  EXPECT_EQ(window.findChildren<FolderBrowser*>().size(), 1);

  click(*first, "cancelButton");
  ASSERT_TRUE(waitFor([&] { return window.findChildren<FolderBrowser*>().empty(); }));

  // Asked from a dialog of the window: the chooser belongs to the window,
  // so it outlives the dialog that closes behind it.
  auto* asking = new QDialog(&window);
  asking->show();
  QApplication::setActiveWindow(asking);
  ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == asking; }));
  auto* next = open(home);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->parentWidget(), &window);
  EXPECT_NE(next->findChild<QLabel*>(QStringLiteral("folderMessage"))->text(), "Zweiter");
  delete asking;
  EXPECT_EQ(QApplication::activeModalWidget(), next);
}

TEST_F(FolderChooserFixture, AListingThatArrivesAfterTheUserMovedOnIsDropped) {
  shareMount->hang();
  auto* browser = open(photos);
  ASSERT_TRUE(browser);
  ASSERT_TRUE(listed(*browser, {"2023", "2024", "Netz"}));
  std::filesystem::create_directories(share / "Alt");
  QSignalSpy answers(browser, &FolderBrowser::answered);
  browser->showFolder(share);
  browser->showFolder(photos);
  ASSERT_TRUE(waitFor([&] { return answers.count() == 1; }));
  // The share answers now, within the timeout: its listing comes, too late.
  shareMount->release();
  ASSERT_TRUE(waitFor([&] { return answers.count() == 2; }));
  EXPECT_EQ(browser->shown(), photos);
  EXPECT_EQ(texts(list(*browser)), QStringList({"2023", "2024", "Netz"}));
  EXPECT_EQ(status(*browser), "");
}

TEST(FolderPlaces, TheVolumesAUserMountsFromTheMountTable) {
  const auto mounts = MountTable::parse(
      "20 1 254:1 / / rw - ext4 /dev/vda1 rw\n"
      "21 20 0:5 / /proc rw - proc proc rw\n"
      "22 20 254:2 / /boot rw - ext4 /dev/vda2 rw\n"
      "23 20 8:17 / /media/anna/Samsung\\040T7 rw - exfat /dev/sdb1 rw\n"
      "24 20 8:33 / /run/media/anna/SD rw - vfat /dev/sdc1 rw\n"
      "25 20 0:60 / /mnt/nas rw - cifs //nas/fotos rw\n"
      "26 25 0:61 / /mnt/nas rw - cifs //nas/fotos rw\n"
      "27 20 0:62 / /home/anna/Fotos-NAS rw - nfs4 nas:/export/fotos rw\n"
      "28 20 0:63 / /run/user/1000/doc rw - fuse.portal portal rw\n"
      "29 20 0:64 / /mediathek rw - ext4 /dev/sdd1 rw\n");
  const std::vector<FolderPlace> expected{
      {"Rechner", "/", "internaldrive"},
      {"Samsung T7", "/media/anna/Samsung T7", "externaldrive"},
      {"SD", "/run/media/anna/SD", "externaldrive"},
      {"nas", "/mnt/nas", "network"},
      {"Fotos-NAS", "/home/anna/Fotos-NAS", "network"},
  };
  EXPECT_EQ(FolderSystem::placesOf(mounts), expected);
}
