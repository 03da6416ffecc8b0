#pragma once
// The sheet of the first start: what the three work steps are for, with a
// way straight into each. The presenter closes it when it reports back.

#include <QWidget>

#include <array>
#include <functional>
#include <optional>

#include "SidebarItem.hpp"

namespace orrin {

class IntroView : public QWidget {
  Q_OBJECT
 public:
  /// The area the user chose, or none when the introduction is just closed.
  using Done = std::function<void(std::optional<SidebarItem>)>;

  struct Step {
    SidebarItem area;
    const char* sentence;
  };
  static constexpr std::array<Step, 3> steps{{
      {SidebarItem::sources,
       "Fotoquellen hinzufügen und scannen: Apple Fotos, OneDrive, Ordner, SSDs. Quellen werden nur gelesen, nie "
       "verändert."},
      {SidebarItem::archive,
       "Archivordner auf dem NAS festlegen und fehlende Fotos importieren – abgelegt unter JJJJ/MM, jede Kopie wird "
       "per Prüfsumme bestätigt."},
      {SidebarItem::backup,
       "Zweite Kopie des Archivs auf einem anderen Gerät anlegen. Erst mit Backup gelten Fotos als doppelt "
       "gesichert."},
  }};

  explicit IntroView(Done done, QWidget* parent = nullptr);

  /// As high as the wrapped texts need at the fixed width, no higher.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  /// Return and Enter are "Los geht’s", wherever the focus is.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QLayout* header();
  QWidget* stepRow(const Step& step);
  QLayout* hints();
  QLayout* footer();

  Done done_;
};

}  // namespace orrin
