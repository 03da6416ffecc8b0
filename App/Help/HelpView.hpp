#pragma once
// The help window's content: the topics in a searchable sidebar and the
// selected topic as a page. Everything shown is fixed text; no model needed.

#include <QWidget>

#include <optional>

#include "Help/HelpContent.hpp"

class QLineEdit;
class QListWidget;
class QScrollArea;

namespace orrin {

/// One topic as a scrolling page: its tile and title, its sections, the version footer.
class HelpDetail : public QWidget {
  Q_OBJECT
 public:
  explicit HelpDetail(const HelpTopic& topic, QWidget* parent = nullptr);
  const HelpTopic& topic() const { return topic_; }

 private:
  QWidget* header();
  QWidget* sectionView(const HelpSection& section);
  HelpTopic topic_;
};

class HelpView : public QWidget {
  Q_OBJECT
 public:
  explicit HelpView(QWidget* parent = nullptr);

  const std::optional<HelpTopic>& selection() const { return selection_; }
  void setSelection(const std::optional<HelpTopic>& topic);
  /// The topics the sidebar lists for the current search.
  const QList<HelpTopic>& filtered() const { return filtered_; }
  /// The page shown; none while no topic matches.
  HelpDetail* detail() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* sidebar();
  void searchChanged(const QString& search);
  void fillList();
  void showDetail();

  QList<HelpTopic> topics_;
  QList<HelpTopic> filtered_;
  std::optional<HelpTopic> selection_;
  QLineEdit* search_ = nullptr;
  QListWidget* list_ = nullptr;
  QScrollArea* page_ = nullptr;
};

/// The content of the help window.
QWidget* makeHelpWindowContent(QWidget* parent = nullptr);

}  // namespace orrin
