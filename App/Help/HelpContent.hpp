#pragma once
// The built-in handbook: fixed German text compiled into the program, so the
// help never depends on files, the network or the archive's state.

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUuid>

namespace orrin {

struct HelpSection {
  QString heading;  ///< may be empty
  QString body;     ///< may be empty
  QStringList bullets;
  /// Key text and description; no topic uses them yet.
  QList<QPair<QString, QString>> shortcuts;

  bool operator==(const HelpSection& other) const {
    return heading == other.heading && body == other.body && bullets == other.bullets;
  }
};

struct HelpTopic {
  QUuid id;
  QString title;
  QString symbol;
  QList<HelpSection> sections;

  bool operator==(const HelpTopic& other) const {
    return id == other.id && title == other.title && symbol == other.symbol && sections == other.sections;
  }
};

namespace HelpContent {

/// The 18 topics in their order, built once per process (thread-safe) and
/// never changed afterwards.
const QList<HelpTopic>& topics();

/// The topics whose title, headings, bodies or bullets contain `search`,
/// compared in lower case without trimming; all of them for an empty search.
QList<HelpTopic> filter(const QList<HelpTopic>& topics, const QString& search);

}  // namespace HelpContent
}  // namespace orrin
