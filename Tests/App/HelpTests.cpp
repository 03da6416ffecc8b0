/*
 * Checks the help and changelog screens on two levels: the content functions by the values they
 * return, and the widgets by finding children under their object names and reading what they show.
 * The help tests compare the view with HelpContent::topics(), so most texts can change without
 * touching them, while a few titles, symbols and positions are fixed. The changelog tests go from
 * raw text to typed blocks, then from a block to its label. Each test builds its own widgets, so
 * the tests can run in any order.
 */
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextList>

#include <gtest/gtest.h>

#include "Help/ChangelogView.hpp"
#include "Help/HelpView.hpp"
#include "Views/Shell/Components.hpp"

using namespace orrin;

namespace {

// Keeps order and repeats, so callers can look for a title used twice or compare two filter
// results by title alone.
QStringList titles(const QList<HelpTopic>& topics) {
  QStringList result;
  for (const auto& topic : topics) result << topic.title;
  return result;
}

}  // namespace

TEST(HelpContent, TopicsAndTheirSections) {
  const auto& topics = HelpContent::topics();
  // No topic without a section, no section without something to read.
  for (const auto& topic : topics) {
    EXPECT_FALSE(topic.sections.isEmpty()) << topic.title.toStdString();
    for (const auto& section : topic.sections)
      EXPECT_FALSE(section.heading.isEmpty() && section.body.isEmpty() && section.bullets.isEmpty() &&
                   section.shortcuts.isEmpty())
          << topic.title.toStdString();
  }
  // Help opens on the first topic, and the glossary tests fetch theirs with last(), so these two
  // places are fixed while topics between them may be added.
  EXPECT_EQ(topics.first().title, "Erste Schritte");
  EXPECT_EQ(topics.last().title, "Begriffe");
  // removeDuplicates() returns how many entries it took out, so 0 means that no title occurs
  // twice.
  EXPECT_EQ(titles(topics).removeDuplicates(), 0);
  EXPECT_EQ(topics[0].symbol, "sparkles");
  // Counts by position: a topic inserted before index 12 moves another one here and needs this
  // line adjusted.
  EXPECT_EQ(topics[12].symbol, "sparkles");
  const auto& glossary = topics.last().sections.first();
  EXPECT_TRUE(glossary.heading.isEmpty());
  EXPECT_TRUE(glossary.body.isEmpty());
  EXPECT_FALSE(glossary.bullets.isEmpty());
  // Compares addresses, not contents: each call has to hand out the same list, which keeps
  // references such as `topics` and `glossary` good across calls.
  EXPECT_EQ(&HelpContent::topics(), &topics);
}

TEST(HelpContent, FilterMatchesTitlesAndTextsInAnyCase) {
  const auto& topics = HelpContent::topics();
  EXPECT_EQ(HelpContent::filter(topics, {}), topics);
  // Checked by single titles rather than the whole result, so a new topic that mentions the word
  // does not break the test.
  const auto nas = HelpContent::filter(topics, "nas");
  EXPECT_TRUE(titles(nas).contains("Archiv"));
  EXPECT_TRUE(titles(nas).contains("Begriffe"));
  EXPECT_FALSE(titles(nas).contains("Dashboard"));
  EXPECT_EQ(HelpContent::filter(topics, "NAS"), nas);
  EXPECT_TRUE(HelpContent::filter(topics, "zzzz").isEmpty());
  EXPECT_EQ(HelpContent::filter(topics, " "), topics);  // blanks count
  // Shortcuts and symbols are not searched; accents count.
  EXPECT_TRUE(HelpContent::filter(topics, "gauge.with").isEmpty());
  // Two empty results would be equal, so this also needs at least one of the spellings to find
  // something.
  EXPECT_NE(titles(HelpContent::filter(topics, "prüf")), titles(HelpContent::filter(topics, "pruf")));
}

TEST(HelpView, OpensOnTheFirstTopicAndFilters) {
  HelpView view;
  // The first topic is selected by showing the view, not by constructing it;
  // WithoutSelectionAndMatchShowsNothingFound relies on that.
  EXPECT_FALSE(view.selection());
  view.show();
  ASSERT_TRUE(view.selection());
  EXPECT_EQ(view.selection()->title, "Erste Schritte");
  auto* list = view.findChild<QListWidget*>("helpTopics");
  auto* search = view.findChild<QLineEdit*>("helpSearch");
  EXPECT_EQ(list->count(), HelpContent::topics().size());
  EXPECT_EQ(search->placeholderText(), "Hilfe durchsuchen");

  // The list is read right after setText() with no event loop turn between, so filtering has to
  // happen within the call.
  search->setText("zzzz");
  EXPECT_EQ(list->count(), 0);
  ASSERT_TRUE(view.detail());
  EXPECT_EQ(view.detail()->topic().title, "Erste Schritte");  // a selection stays shown

  list->clear();
  search->setText("Papierkorb");
  // Row 0 of the list and the first of filtered() must be the same topic. The word needs at least
  // one match, as first() may not be called on an empty list.
  list->setCurrentRow(0);
  EXPECT_EQ(view.detail()->topic().title, view.filtered().first().title);
}

/// The colour of a symbol's strokes: its most opaque pixel.
static QColor inkOf(const QPixmap& pixmap) {
  // Edges of a drawn stroke are blended and only partly opaque, so the strongest alpha marks the
  // true colour. With alphas 0, 120, 255, 255 the first 255 wins, because only a greater alpha
  // replaces the one held; an empty or fully transparent image gives transparent black.
  const auto image = pixmap.toImage();
  QColor ink(0, 0, 0, 0);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (const auto pixel = image.pixelColor(x, y); pixel.alpha() > ink.alpha()) ink = pixel;
  return ink;
}

TEST(HelpView, TheSelectedTopicsSymbolStandsOutOnTheSelection) {
  HelpView view;
  view.show();
  auto* list = view.findChild<QListWidget*>("helpTopics");
  ASSERT_TRUE(list->currentItem());
  const auto icon = list->currentItem()->icon();
  // rgb() leaves the pixel's own alpha out, so only the colour is compared. A blank pixmap reads
  // as black and cannot pass for the white expected below.
  EXPECT_EQ(inkOf(icon.pixmap(18, QIcon::Normal)).rgb(), Theme::accent().rgb());
  // The selection is filled with the accent: the symbol on it is white, as in the sidebar.
  EXPECT_EQ(inkOf(icon.pixmap(18, QIcon::Selected)).rgb(), QColor(Qt::white).rgb());
}

TEST(HelpView, WithoutSelectionAndMatchShowsNothingFound) {
  HelpView view;  // not shown: nothing selected
  view.findChild<QLineEdit*>("helpSearch")->setText("zzzz");
  // With no earlier selection there is no detail to keep, unlike in
  // OpensOnTheFirstTopicAndFilters, where the old topic stays beside an empty list. Only then does
  // the hint appear.
  EXPECT_FALSE(view.detail());
  auto* empty = view.findChild<EmptyHint*>("helpNothingFound");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->text(), "Kein Thema gefunden");
  EXPECT_EQ(empty->property("symbol").toString(), "questionmark.circle");
}

TEST(HelpView, GlossaryShowsOnlyItsBullets) {
  HelpDetail detail(HelpContent::topics().last());
  EXPECT_TRUE(detail.findChildren<QLabel*>("helpHeading").isEmpty());
  EXPECT_TRUE(detail.findChildren<QLabel*>("helpBody").isEmpty());
  QStringList shown;
  for (const auto* bullet : detail.findChildren<QLabel*>("helpBullet")) shown << bullet->text();
  // Compares the order too, so the labels must be created in the order of the bullets.
  EXPECT_EQ(shown, HelpContent::topics().last().sections.first().bullets);
  EXPECT_TRUE(detail.findChild<QLabel*>("helpFooter")->text().startsWith("Tessaro Ambrelon · "));
}

// --- Changelog -------------------------------------------------------------------------

namespace {

using Kind = ChangelogBlock::Kind;
using Blocks = std::vector<std::pair<Kind, std::string>>;

// Leaves out the block's id, which differs from one parse to the next and would make every
// comparison fail.
Blocks parsed(std::string_view text) {
  Blocks result;
  for (const auto& block : ChangelogParser::parse(text)) result.emplace_back(block.kind, block.text);
  return result;
}

}  // namespace

TEST(ChangelogParser, Blocks) {
  // A marker counts only with a blank behind it, and just that one blank is taken: "##  Zwei"
  // keeps its second. A line without a known marker continues a bullet or paragraph, joined by one
  // space, so "- a\nb" gives "a b", until an empty line ends it. Text after a heading starts a
  // paragraph of its own.
  const std::vector<std::pair<std::string, Blocks>> cases{
      {"# Neuerungen\n## 1.2\n### Behoben\n- Absturz beim Start\n  behoben\n\nDanke.",
       {{Kind::title, "Neuerungen"},
        {Kind::version, "1.2"},
        {Kind::section, "Behoben"},
        {Kind::bullet, "Absturz beim Start behoben"},
        {Kind::paragraph, "Danke."}}},
      {"- a\nb\n\nc", {{Kind::bullet, "a b"}, {Kind::paragraph, "c"}}},
      {"- a\n* b\n   - c", {{Kind::bullet, "a"}, {Kind::bullet, "b"}, {Kind::bullet, "c"}}},
      {"#Titel\n#### Tiefer\n1. Eintrag", {{Kind::paragraph, "#Titel #### Tiefer 1. Eintrag"}}},
      {"a\r\nb\r\n", {{Kind::paragraph, "a"}, {Kind::paragraph, "b"}}},
      {"a\n## 2\nb", {{Kind::paragraph, "a"}, {Kind::version, "2"}, {Kind::paragraph, "b"}}},
      {"##  Zwei", {{Kind::version, " Zwei"}}},
      {"\n \n\t", {}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parsed(text), expected) << text;
  const auto first = ChangelogParser::parse("# A");
  // Ids belong to a parse, not to a text: the same input read twice must not give the same id.
  EXPECT_NE(first.front().id, ChangelogParser::parse("# A").front().id);
}

TEST(ChangelogView, ShowsTheResourceOrTheFailure) {
  const auto blocks = ChangelogParser::load();
  ASSERT_FALSE(blocks.empty());
  EXPECT_EQ(blocks.front().kind, Kind::title);
  ChangelogView loaded(blocks);
  EXPECT_FALSE(loaded.findChild<QWidget*>("changelogFailure"));

  // A missing resource must not throw: load() returns normally and the view turns the result into
  // the failure label.
  ChangelogView missing(ChangelogParser::load(":/missing/CHANGELOG.md"));
  auto* failure = missing.findChild<SymbolLabel*>("changelogFailure");
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->text(), "Changelog konnte nicht geladen werden.");
  EXPECT_EQ(failure->property("symbol").toString(), "exclamationmark.triangle");
  EXPECT_TRUE(missing.findChild<QLabel*>("changelogFooter")->text().startsWith("Tessaro Ambrelon · "));
  EXPECT_EQ(missing.windowTitle(), "Neuerungen");
}

TEST(ChangelogView, LeadingMarkersStayTextAndEmphasisRenders) {
  // What the reader sees of a paragraph, and whether it stayed one plain block.
  const std::vector<std::pair<std::string, QString>> cases{
      {"*neu* Suche", "neu Suche"},        {"_x_ und mehr", "x und mehr"},  {"**fett** Text", "fett Text"},
      {"`code` bleibt", "code bleibt"},    {"- kein Punkt", "- kein Punkt"}, {"* kein Punkt", "* kein Punkt"},
      {"+ kein Punkt", "+ kein Punkt"},    {"# kein Titel", "# kein Titel"}, {"#Schlagwort", "#Schlagwort"},
      {"> kein Zitat", "> kein Zitat"},    {"1. Eintrag", "1. Eintrag"},     {"2) Eintrag", "2) Eintrag"},
      {"2024.1 erschienen", "2024.1 erschienen"}, {"***", "***"},           {"---", "---"},
      {"```", "```"},
  };
  for (const auto& [text, shown] : cases) {
    // The block is built by hand and bypasses the parser, which would have made a bullet of "-
    // kein Punkt" before the view saw it.
    ChangelogView view({{1, Kind::paragraph, text}});
    auto* label = view.findChild<QLabel*>("changelogText");
    ASSERT_TRUE(label) << text;
    QTextDocument rendered;
    // text() returns the label's source, not what is seen, so the source is rendered here: "*neu*
    // Suche" has to lose its asterisks, while "1. Eintrag" has to keep its number.
    rendered.setMarkdown(label->text());
    EXPECT_EQ(rendered.toPlainText(), shown) << text;
    EXPECT_EQ(rendered.blockCount(), 1) << text;
    // textList() is null for a block outside any list, so this catches a leading marker that was
    // rendered as a list item.
    EXPECT_FALSE(rendered.firstBlock().textList()) << text;
  }
}
