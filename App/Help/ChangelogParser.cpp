// The parser stays free of Qt: it is a pure function over text.

#include <atomic>

#include "Help/ChangelogView.hpp"

namespace orrin::ChangelogParser {

namespace {

std::string_view trimmed(std::string_view line) {
  const auto first = line.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = line.find_last_not_of(" \t");
  return line.substr(first, last - first + 1);
}

// Counting starts at 1, so an id of 0 marks a block that did not come from a parse. The counter is
// atomic, so parses on several threads still get distinct ids.
std::uint64_t nextID() {
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

class Builder {
 public:
  void add(ChangelogBlock::Kind kind, std::string_view text) {
    blocks_.push_back({nextID(), kind, std::string(text)});
  }
  void startPending(ChangelogBlock::Kind kind, std::string_view text) {
    pendingKind_ = kind;
    pending_ = text;
  }
  // Wrapped lines join with one space: "- a" followed by "b" becomes the single bullet "a b". With
  // nothing pending, the text starts a paragraph instead.
  void continuePending(std::string_view text) {
    if (pending_.empty()) {
      startPending(ChangelogBlock::Kind::paragraph, text);
    } else {
      pending_ += ' ';
      pending_ += text;
    }
  }
  void close() {
    const auto text = trimmed(pending_);
    if (!text.empty()) add(pendingKind_, text);
    pending_.clear();
  }
  std::vector<ChangelogBlock> take() { return std::move(blocks_); }

 private:
  std::vector<ChangelogBlock> blocks_;
  std::string pending_;
  ChangelogBlock::Kind pendingKind_ = ChangelogBlock::Kind::paragraph;
};

void parseLine(std::string_view line, Builder& builder) {
  using Kind = ChangelogBlock::Kind;
  const auto t = trimmed(line);
  // Closes the open block first, so that it lands ahead of the heading. Each marker ends in a
  // space, so "#### x" matches none of the three and is treated as running text.
  const auto heading = [&](std::string_view marker, Kind kind) {
    if (!t.starts_with(marker)) return false;
    builder.close();
    builder.add(kind, t.substr(marker.size()));
    return true;
  };
  if (t.empty()) {
    builder.close();
  } else if (heading("### ", Kind::section) || heading("## ", Kind::version) || heading("# ", Kind::title)) {
  } else if (t.starts_with("- ") || t.starts_with("* ")) {
    builder.close();
    builder.startPending(Kind::bullet, t.substr(2));
  } else {
    builder.continuePending(t);
  }
}

}  // namespace

std::vector<ChangelogBlock> parse(std::string_view text) {
  Builder builder;
  // Carriage returns and line feeds each end a line, so CR LF leaves an empty line between.
  std::size_t start = 0;
  while (true) {
    const auto end = text.find_first_of("\r\n", start);
    parseLine(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start), builder);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // The last bullet or paragraph has no later line to end it; without this call it would be lost.
  builder.close();
  return builder.take();
}

}  // namespace orrin::ChangelogParser
