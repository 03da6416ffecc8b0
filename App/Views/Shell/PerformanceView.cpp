/*
 * Shows the sampler's figures as a row of icon labels and keeps them current from a timer that
 * runs while the widget is shown. Showing the widget and each timeout lead to refresh(), which
 * stores a new sample in current_ and passes it to display() for formatting. Both constructors end
 * in the one that takes a sampler, so a caller can supply its own sources.
 */
#include "Views/Shell/PerformanceView.hpp"

#include <QHBoxLayout>

#include "Views/Shell/Components.hpp"

namespace orrin {

namespace {

QString text(const std::string& utf8) { return QString::fromStdString(utf8); }

TintedIconLabel* figure(const char* name, const QString& symbol, QWidget* parent) {
  auto* label = new TintedIconLabel({}, symbol, Theme::Tint::secondary, Theme::TextStyle::caption, parent);
  label->setObjectName(QString::fromLatin1(name));
  return label;
}

}  // namespace

PerformanceStrip::PerformanceStrip(QWidget* parent) : PerformanceStrip(PerformanceSampler(), parent) {}

PerformanceStrip::PerformanceStrip(PerformanceSampler sampler, QWidget* parent)
    : QWidget(parent),
      sampler_(std::move(sampler)),
      cpu_(figure("performanceCpu", QStringLiteral("cpu"), this)),
      memory_(figure("performanceMemory", QStringLiteral("memorychip"), this)),
      disk_(figure("performanceDisk", QStringLiteral("internaldrive"), this)),
      network_(figure("performanceNetwork", QStringLiteral("network"), this)) {
  setObjectName(QStringLiteral("performanceStrip"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  for (auto* label : {cpu_, memory_, disk_, network_}) row->addWidget(label, 0, Qt::AlignVCenter);
  setToolTip(QString::fromUtf8(performanceToolTip));
  setAccessibleName(QStringLiteral("Leistung"));
  timer_.setInterval(interval);
  connect(&timer_, &QTimer::timeout, this, &PerformanceStrip::refresh);
  // Shows the default sample, all zeros, so the labels have text before the first reading.
  display(current_);
}

QString PerformanceStrip::rate(double bytesPerSecond) { return text(performanceRate(bytesPerSecond)); }

void PerformanceStrip::refresh() {
  current_ = sampler_.sample();
  display(current_);
}

void PerformanceStrip::display(const PerformanceSample& sample) {
  const auto texts = performanceTexts(sample);
  cpu_->set(text(texts.cpu), QStringLiteral("cpu"), Theme::Tint::secondary);
  memory_->set(text(texts.memory), QStringLiteral("memorychip"), Theme::Tint::secondary);
  disk_->set(text(texts.disk), QStringLiteral("internaldrive"), Theme::Tint::secondary);
  network_->set(text(texts.network), QStringLiteral("network"), Theme::Tint::secondary);
}

void PerformanceStrip::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The first sample at once, then one per interval while visible.
  refresh();
  // Starting after the refresh puts the next sample a full interval later.
  timer_.start();
}

void PerformanceStrip::hideEvent(QHideEvent* event) {
  // The sampler keeps its last reading while the strip is hidden, so the first CPU and disk rates
  // after it is shown again are averages over the hidden time.
  timer_.stop();
  QWidget::hideEvent(event);
}

}  // namespace orrin
