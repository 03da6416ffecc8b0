#pragma once
// Turns what QAbstractItemModelTester reports into test failures.

#include <QByteArray>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <atomic>

#include "QtConversions.hpp"

namespace orrin::test {

/// Counts what the item-model tester finds wrong while it lives.
class ModelTestWarnings {
 public:
  ModelTestWarnings() {
    count_ = 0;
    previous_ = qInstallMessageHandler(&ModelTestWarnings::handle);
  }
  ~ModelTestWarnings() { qInstallMessageHandler(previous_); }
  int count() const { return count_; }

 private:
  static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (context.category && QByteArray(context.category) == "qt.modeltest") {
      ++count_;
      ADD_FAILURE() << toStdString(text);
    } else if (previous_) {
      previous_(type, context, text);
    }
  }
  static inline std::atomic<int> count_;
  static inline QtMessageHandler previous_ = nullptr;
};

}  // namespace orrin::test
