// Runs the application's tests inside one offscreen QApplication.

#include <QApplication>
#include <QLocale>

#include <gtest/gtest.h>

#include <cstdlib>

#include "Platform/MediaLibraries.hpp"

int main(int argc, char** argv) {
  // Tests never open a window on the developer's screen.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  // Every text of the application is German, dates and month names included.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  orrin::initializeMediaLibraries();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
