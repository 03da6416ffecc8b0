/*
 * Runs an update controller against a hand-written updater that counts calls, then checks the
 * enabled state of the button bound to it and the version line shown to the user. Each fake is
 * moved into the controller while the test keeps a raw pointer to it, which stays usable only as
 * long as the controller is in scope. Flag changes travel from the fake's signal through the
 * controller to the button, and a click travels back as a counted check.
 */
#include <QCoreApplication>

#include <gtest/gtest.h>

#include "AppFixture.hpp"
#include "Help/AppUpdaterController.hpp"

using namespace orrin;
using namespace orrin::test;

namespace {

/// An updater whose can-check flag the test moves.
class FakeUpdater : public Updater {
 public:
  int starts = 0;
  int checks = 0;
  bool canCheck = false;

  void start() override { ++starts; }
  bool canCheckForUpdates() const override { return canCheck; }
  void checkForUpdates() override { ++checks; }
  bool automaticallyChecksForUpdates() const override { return false; }
  void setAutomaticallyChecksForUpdates(bool) override {}
  std::optional<QDateTime> lastUpdateCheckDate() const override { return std::nullopt; }

  // The flag is stored before the signal goes out, so a slot that asks canCheckForUpdates() again
  // sees the value it was just sent.
  void report(bool value) {
    canCheck = value;
    Q_EMIT canCheckForUpdatesChanged(value);
  }
};

const QString feed = QStringLiteral("https://example.org/appcast.xml");
const QString installed = QStringLiteral("/Applications/Tessaro Ambrelon.app");

}  // namespace

TEST(AppUpdaterController, StartsOnlyAnInstalledBundleWithAFeed) {
  struct Case {
    QString location;
    QVariant feed;
    bool starts;
  };
  // Only the first row starts the updater. The ".apps" row differs from a real bundle by one
  // letter, so a plain search for ".app" would wrongly accept it. The number 42 would convert to
  // the text "42", so the feed's type has to be looked at as well.
  const Case cases[] = {
      {installed, feed, true},
      {QStringLiteral("/work/build/App/tessaro-ambrelon"), feed, false},
      {QStringLiteral("/usr/bin/tessaro-ambrelon"), feed, false},
      {QStringLiteral("/Applications/Tessaro Ambrelon.apps"), feed, false},
      {installed, QString(), false},
      {installed, 42, false},
      {installed, QVariant(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location.toStdString() + " " + c.feed.toString().toStdString());
    auto updater = std::make_unique<FakeUpdater>();
    // Taken before the move, because the unique_ptr is empty afterwards.
    auto* fake = updater.get();
    AppUpdaterController controller(std::move(updater), {c.location, c.feed});
    EXPECT_EQ(fake->starts, c.starts ? 1 : 0);
  }
}

TEST(AppUpdaterController, LinuxNeverChecksAndKeepsTheButtonDisabled) {
  AppUpdaterController controller;
  EXPECT_NE(dynamic_cast<NullUpdater*>(&controller.controller()), nullptr);
  CheckForUpdatesButton button(controller);
  button.show();
  EXPECT_EQ(button.text(), "Nach Updates suchen …");
  EXPECT_FALSE(controller.canCheckForUpdates());
  EXPECT_FALSE(button.isEnabled());
  // Switching automatic checks on must leave no trace: the next line still reads false.
  controller.controller().setAutomaticallyChecksForUpdates(true);
  EXPECT_FALSE(controller.controller().automaticallyChecksForUpdates());
  EXPECT_FALSE(controller.controller().lastUpdateCheckDate());
}

TEST(AppUpdaterController, ButtonFollowsTheUpdatersFlagAndAsksForACheck) {
  auto updater = std::make_unique<FakeUpdater>();
  auto* fake = updater.get();
  AppUpdaterController controller(std::move(updater), {installed, feed});
  CheckForUpdatesButton button(controller);
  EXPECT_FALSE(button.isEnabled());

  fake->report(true);
  EXPECT_TRUE(waitFor([&] { return button.isEnabled(); }));
  // Qt ignores click() on a disabled button, so the wait for the enabled state has to come first.
  button.click();
  EXPECT_EQ(fake->checks, 1);

  fake->report(false);
  EXPECT_TRUE(waitFor([&] { return !button.isEnabled(); }));
}

TEST(AppInfo, DisplayVersionWithADashForWhatIsMissing) {
  struct Case {
    QString version;
    QVariant build;
    QString shown;
  };
  // An absent or empty value becomes a dash. The last row holds the build as the number 37 and
  // still expects a dash, so only a text build is shown.
  const Case cases[] = {
      {QStringLiteral("1.4"), QStringLiteral("37"), QStringLiteral("Version 1.4 beta (37)")},
      {QString(), QVariant(), QStringLiteral("Version – beta (–)")},
      {QStringLiteral("0.1"), QString(), QStringLiteral("Version 0.1 beta (–)")},
      {QString(), 37, QStringLiteral("Version – beta (–)")},
  };
  auto* app = QCoreApplication::instance();
  // Version and property belong to the one application object that all tests share. They are saved
  // here and put back after the loop, and EXPECT rather than ASSERT keeps a failing row from
  // skipping that.
  const auto version = QCoreApplication::applicationVersion();
  const auto build = app->property("buildVersion");
  for (const auto& c : cases) {
    QCoreApplication::setApplicationVersion(c.version);
    app->setProperty("buildVersion", c.build);
    EXPECT_EQ(AppInfo::displayVersion(), c.shown);
  }
  QCoreApplication::setApplicationVersion(version);
  app->setProperty("buildVersion", build);
}
