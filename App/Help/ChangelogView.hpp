#pragma once
// The release notes: a small line-based Markdown subset read from the
// application's resource "CHANGELOG.md", shown in the window "Neuerungen".

#include <QString>
#include <QWidget>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orrin {

struct ChangelogBlock {
  enum class Kind { title, version, section, bullet, paragraph, spacer };
  /// New on every parse, so identity never survives a reload.
  std::uint64_t id = 0;
  Kind kind = Kind::paragraph;
  /// Without its marker; may hold inline Markdown.
  std::string text;
};

namespace ChangelogParser {

/// The blocks of a text in document order.
std::vector<ChangelogBlock> parse(std::string_view text);
/// The blocks of the application's changelog; none when the resource is
/// missing or not UTF-8.
std::vector<ChangelogBlock> load(const QString& resource = QStringLiteral(":/CHANGELOG.md"));

}  // namespace ChangelogParser

/// The window's content: every block, or the failure line, then the version footer.
class ChangelogView : public QWidget {
  Q_OBJECT
 public:
  explicit ChangelogView(std::vector<ChangelogBlock> blocks, QWidget* parent = nullptr);
  const std::vector<ChangelogBlock>& blocks() const { return blocks_; }

 private:
  QWidget* blockView(const ChangelogBlock& block);
  std::vector<ChangelogBlock> blocks_;
};

/// The content of the changelog window, built from the application's resource.
QWidget* makeChangelogWindowContent(QWidget* parent = nullptr);

}  // namespace orrin
