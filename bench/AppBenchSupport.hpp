#pragma once
// What the benchmarks of the application's screens and model share: settings
// kept in memory and a wait that handles events.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <map>

#include "Ports.hpp"

namespace orrin::bench {

/// Settings that never touch the user's own.
class MemorySettings final : public SettingsStore {
 public:
  QVariant value(const QString& key, const QVariant& fallback) const override {
    const auto it = values_.find(key);
    return it == values_.end() ? fallback : it->second;
  }
  void setValue(const QString& key, const QVariant& value) override {
    values_[key] = value;
    Q_EMIT changed(key);
  }

 private:
  std::map<QString, QVariant> values_;
};

/// Waits, handling events, until `condition` holds; false after `limitMs`.
/// Sleeps between events (woken every `wakeMs` so a limit passes even when
/// no event comes): a thread spinning here would compete for the processor
/// like a job thread and distort the stalls it measures.
template <class F>
bool waitFor(F condition, int limitMs, int wakeMs = 20) {
  QElapsedTimer elapsed;
  elapsed.start();
  QTimer wake;
  wake.start(wakeMs);
  while (!condition()) {
    if (elapsed.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

}  // namespace orrin::bench
