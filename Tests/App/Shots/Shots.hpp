#pragma once
// The picture program's register: every component adds a builder of its
// widget, which is shown offscreen on a light window and saved as
// <name>.png, so the look can be reviewed without a desktop.

#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

#include "AppModel.hpp"
#include "Support/ManualClock.hpp"

namespace orrin::shots {

/// What a picture is built from: the real model on a throwaway archive, and
/// its clock, which moves only when a builder moves it.
struct Studio {
  AppModel& model;
  test::ManualClock& clock;
};

struct Shot {
  QString name;
  int width;  ///< of the window; its height follows the content
  std::function<QWidget*(Studio&)> build;
};

/// Registers a shot; returns true so that a file can do it in a static.
bool add(Shot shot);
const std::vector<Shot>& all();

/// Processes events until `condition` holds, for at most ten seconds.
bool waitFor(const std::function<bool()>& condition);

}  // namespace orrin::shots
