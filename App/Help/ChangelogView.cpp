/*
 * Turns the changelog resource into a scrollable column of widgets. load() reads the bytes,
 * refuses what is not valid UTF-8 and leaves the splitting to parse(); the view's constructor then
 * asks blockView() for one widget per block and appends the version footer. A failed load and a
 * changelog without blocks both arrive as an empty vector, which shows the failure line. Widgets
 * made without a parent get their owner when a layout or the scroll area takes them.
 */
#include "Help/ChangelogView.hpp"

#include <QFile>
#include <QHBoxLayout>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStringDecoder>
#include <QVBoxLayout>

#include "Help/AppUpdaterController.hpp"
#include "Views/Shell/Components.hpp"

namespace orrin {

std::vector<ChangelogBlock> ChangelogParser::load(const QString& resource) {
  QFile file(resource);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = file.readAll();
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // decode() returns a proxy that converts only when it is turned into a QString, so this
  // otherwise unused string is what makes hasError() meaningful. Stateless makes a sequence cut
  // off at the end of the file count as an error rather than as input to be continued.
  [[maybe_unused]] const QString decoded = utf8.decode(bytes);
  if (utf8.hasError()) return {};
  return parse(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

namespace {

/// Block text goes through the Markdown renderer for its inline emphasis,
/// code and links only: a leading marker that would open a list, quote,
/// heading, rule or code fence is escaped so the text stays one plain block.
/// Emphasis and code spans at the start are left alone.
QString inlineMarkdown(const std::string& text) {
  QString markdown = QString::fromStdString(text);
  static const QRegularExpression numbered(QStringLiteral("^(\\d{1,9})[.)](?:[ \\t]|$)"));
  static const QRegularExpression block(
      QStringLiteral("^(?:#{1,6}(?:[ \\t]|$)|>|[-+*](?:[ \\t]|$)|(?:[-*_][ \\t]*){3,}$|```|~~~)"));
  // A number keeps its digits and has only the delimiter escaped: "1. Text" becomes "1\. Text".
  // The other markers are escaped at the front, so "---" becomes "\---", while "**bold** text"
  // matches neither pattern and keeps its emphasis.
  if (const auto match = numbered.match(markdown); match.hasMatch()) {
    markdown.insert(match.capturedLength(1), QLatin1Char('\\'));
  } else if (block.match(markdown).hasMatch()) {
    markdown.prepend(QLatin1Char('\\'));
  }
  return markdown;
}

QLabel* inlineLabel(const ChangelogBlock& block, Theme::TextStyle style, Theme::Tint tint, bool semibold = false) {
  auto* label = styledLabel(inlineMarkdown(block.text), style, tint);
  label->setTextFormat(Qt::MarkdownText);
  label->setWordWrap(true);
  label->setOpenExternalLinks(true);
  label->setTextInteractionFlags(Qt::TextBrowserInteraction);
  if (semibold) {
    auto font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
  }
  label->setObjectName(QStringLiteral("changelogText"));
  return label;
}

/// A block with some room above it.
QWidget* spaced(QWidget* content, int above) {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, above, 0, 0);
  layout->addWidget(content);
  return box;
}

QWidget* bulletView(const ChangelogBlock& block) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  // Aligned to the top with a small inset, the dot stays beside the first line when the text
  // wraps.
  auto* dot = new SymbolView(QStringLiteral("circle.fill"), 5, Theme::Tint::tertiary, row);
  dot->setContentsMargins(0, 6, 0, 0);
  layout->addWidget(dot, 0, Qt::AlignTop);
  layout->addWidget(inlineLabel(block, Theme::TextStyle::body, Theme::Tint::primary), 1);
  return row;
}

const char* kindName(ChangelogBlock::Kind kind) {
  switch (kind) {
    case ChangelogBlock::Kind::title: return "title";
    case ChangelogBlock::Kind::version: return "version";
    case ChangelogBlock::Kind::section: return "section";
    case ChangelogBlock::Kind::bullet: return "bullet";
    case ChangelogBlock::Kind::paragraph: return "paragraph";
    case ChangelogBlock::Kind::spacer: return "spacer";
  }
  // Reached only by a value outside the enumeration. The switch has no default, so compilers can
  // warn when a new kind lacks a name.
  return "";
}

}  // namespace

// A new kind needs a case here as well as in kindName(): without one, view stays null and
// setProperty() dereferences it. parse() produces no spacer, so that case serves blocks supplied
// by other callers.
QWidget* ChangelogView::blockView(const ChangelogBlock& block) {
  using Kind = ChangelogBlock::Kind;
  using Style = Theme::TextStyle;
  QWidget* view = nullptr;
  switch (block.kind) {
    case Kind::title: view = inlineLabel(block, Style::title2, Theme::Tint::primary, true); break;
    case Kind::version: view = spaced(inlineLabel(block, Style::title3, Theme::Tint::primary, true), 10); break;
    case Kind::section: view = spaced(inlineLabel(block, Style::headline, Theme::Tint::secondary), 4); break;
    case Kind::bullet: view = bulletView(block); break;
    case Kind::paragraph: view = inlineLabel(block, Style::body, Theme::Tint::secondary); break;
    case Kind::spacer:
      view = new QWidget;
      view->setFixedHeight(2);
      break;
  }
  view->setProperty("blockKind", QString::fromLatin1(kindName(block.kind)));
  return view;
}

ChangelogView::ChangelogView(std::vector<ChangelogBlock> blocks, QWidget* parent)
    : QWidget(parent), blocks_(std::move(blocks)) {
  setObjectName(QStringLiteral("changelogView"));
  setWindowTitle(QStringLiteral("Neuerungen"));
  setMinimumSize(640, 520);
  auto* content = new QWidget;
  content->setMaximumWidth(720);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(28, 28, 28, 28);
  column->setSpacing(10);
  // Reads the member, because the constructor parameter of similar name has already been moved
  // from.
  for (const auto& block : blocks_) column->addWidget(blockView(block));
  if (blocks_.empty()) {
    auto* failure = new SymbolLabel(QStringLiteral("Changelog konnte nicht geladen werden."),
                                    QStringLiteral("exclamationmark.triangle"), Theme::Tint::secondary,
                                    Theme::TextStyle::body, content);
    failure->setObjectName(QStringLiteral("changelogFailure"));
    column->addWidget(failure);
  }
  column->addSpacing(12);
  column->addWidget(dividerLine(content));
  auto* footer = styledLabel(QStringLiteral("Tessaro Ambrelon · ") + AppInfo::displayVersion(),
                             Theme::TextStyle::caption, Theme::Tint::tertiary);
  footer->setObjectName(QStringLiteral("changelogFooter"));
  column->addWidget(footer);
  column->addStretch(1);

  auto* scroll = new QScrollArea(this);
  // The content follows the viewport's width up to its maximum of 720 and then stays at the top
  // left. Its layout is already in place when setWidget() takes ownership, as QScrollArea requires
  // for the content to be sized and shown.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  scroll->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  scroll->setWidget(content);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scroll);
}

QWidget* makeChangelogWindowContent(QWidget* parent) {
  return new ChangelogView(ChangelogParser::load(), parent);
}

}  // namespace orrin
