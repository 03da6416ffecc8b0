#pragma once
// The status bar's live readout of what the application costs the machine.

#include <QString>
#include <QTimer>
#include <QWidget>

#include "Views/Shell/PerformanceSampler.hpp"

namespace orrin {

class TintedIconLabel;

/// CPU, memory, disk and network figures in one row, sampled every 2
/// seconds while the strip is shown.
///
/// Sampling stays on the UI thread: each sample reads four small /proc
/// files that the kernel fills from memory (no storage behind them, nothing
/// that can hang like a network mount), a few microseconds every 2 seconds.
class PerformanceStrip : public QWidget {
  Q_OBJECT
 public:
  static constexpr int interval = 2000;

  explicit PerformanceStrip(QWidget* parent = nullptr);
  explicit PerformanceStrip(PerformanceSampler sampler, QWidget* parent = nullptr);

  /// The display text of a rate in bytes per second.
  static QString rate(double bytesPerSecond);

  const PerformanceSample& current() const { return current_; }

 public Q_SLOTS:
  /// Takes a sample now and shows it.
  void refresh();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void display(const PerformanceSample& sample);

  PerformanceSampler sampler_;
  PerformanceSample current_;
  QTimer timer_;
  TintedIconLabel* cpu_;
  TintedIconLabel* memory_;
  TintedIconLabel* disk_;
  TintedIconLabel* network_;
};

}  // namespace orrin
