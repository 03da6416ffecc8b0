// The performance strip as the status bar's end shows it, and the update
// button with the version text as the settings show them.

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <memory>

#include "Help/AppUpdaterController.hpp"
#include "Shots/Shots.hpp"
#include "Views/Shell/Components.hpp"
#include "Views/Shell/PerformanceView.hpp"

using namespace orrin;

namespace {

/// A busy process between two readings 2 seconds apart, so every figure
/// shows; `readable` false gives the look of an unreadable /proc.
PerformanceSampler fixedSampler(bool readable) {
  auto readings = std::make_shared<int>(0);
  return PerformanceSampler({
      .read = [readings, readable](const std::string& path) -> std::optional<std::string> {
        const bool later = *readings > 1;
        if (path == "/proc/net/dev")
          return later ? "eth0: 56000000 0 0 0 0 0 0 0 900000 0 0 0 0 0 0 0\n"
                       : "eth0: 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
        if (!readable) return std::nullopt;
        if (path == "/proc/self/stat")
          return later ? "1 (t) S 1 1 1 0 -1 0 0 0 0 0 248 40 0 0" : "1 (t) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0";
        if (path == "/proc/self/statm") return "90000 81234 0 0 0 0 0";
        if (path == "/proc/self/io")
          return later ? "read_bytes: 96000000\nwrite_bytes: 3100000\n" : "read_bytes: 0\nwrite_bytes: 0\n";
        return std::nullopt;
      },
      .now = [readings] { return static_cast<std::uint64_t>(++*readings) * 2'000'000'000u; },
  });
}

QWidget* atTheEnd(QWidget* child) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addStretch(1);
  layout->addWidget(child);
  return row;
}

PerformanceStrip* strip(bool readable) {
  auto* strip = new PerformanceStrip(fixedSampler(readable));
  // The first reading here, the second when shown: rates need two.
  strip->refresh();
  return strip;
}

}  // namespace

ORRIN_SHOT(performance_strip, 560) {
  auto* host = new QWidget;
  auto* layout = new QVBoxLayout(host);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  layout->addWidget(atTheEnd(strip(true)));
  layout->addWidget(atTheEnd(strip(false)));
  return host;
}

ORRIN_SHOT(check_for_updates_button, 420) {
  AppInfo::adoptBuildVersion();
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  auto* controller = new AppUpdaterController(row);
  layout->addWidget(new CheckForUpdatesButton(*controller, row));
  layout->addWidget(styledLabel(AppInfo::displayVersion(), Theme::TextStyle::caption, Theme::Tint::secondary, row));
  layout->addStretch(1);
  return row;
}
