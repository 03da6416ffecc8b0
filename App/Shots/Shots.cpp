#include "Shots/Shots.hpp"

#include <QColor>
#include <QEventLoop>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

#include "AppModel.hpp"
#include "Platform/LinuxPorts.hpp"
#include "QtConversions.hpp"
#include "ScannerEngine/InventoryService.hpp"

namespace orrin::shots {

namespace {

/// Settings that live only as long as the run: shots never touch the user's.
class MemorySettings final : public SettingsStore {
 public:
  QVariant value(const QString& key, const QVariant& fallback) const override { return values_.value(key, fallback); }
  void setValue(const QString& key, const QVariant& value) override {
    values_.insert(key, value);
    Q_EMIT changed(key);
  }

 private:
  QVariantMap values_;
};

class NoFolders final : public FolderChooser {
 public:
  void choose(const FolderRequest&, std::function<void(std::optional<std::filesystem::path>)> done) override {
    done(std::nullopt);
  }
};

class NoDesktop final : public DesktopPort {
 public:
  void reveal(const std::vector<std::filesystem::path>&) override {}
  bool open(const std::filesystem::path&) override { return false; }
  bool openWith(const std::filesystem::path&, const QString&) override { return false; }
};

/// A landscape-like picture: sky, sun and hills in the given hues.
QImage demoPicture(int width, int height, int hue) {
  QImage image(width, height, QImage::Format_RGB32);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, height);
  sky.setColorAt(0, QColor::fromHsv(hue, 120, 240));
  sky.setColorAt(1, QColor::fromHsv((hue + 30) % 360, 60, 255));
  painter.fillRect(image.rect(), sky);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(255, 220, 120));
  painter.drawEllipse(QPointF(width * 0.72, height * 0.3), width * 0.08, width * 0.08);
  painter.setBrush(QColor::fromHsv((hue + 90) % 360, 150, 150));
  painter.drawEllipse(QPointF(width * 0.25, height * 1.05), width * 0.6, height * 0.45);
  painter.setBrush(QColor::fromHsv((hue + 110) % 360, 170, 110));
  painter.drawEllipse(QPointF(width * 0.85, height * 1.1), width * 0.55, height * 0.4);
  return image;
}

}  // namespace

struct Context::Demo {
  QTemporaryDir dir;
  std::unique_ptr<AppModel> model;
  std::vector<std::int64_t> contents;

  std::filesystem::path path(const QString& rel) const { return toPath(dir.filePath(rel)); }
};

Context::Context() = default;
Context::~Context() = default;

std::filesystem::path Context::archiveFolder() {
  model();
  return demo_->path(QStringLiteral("Archiv"));
}

AppModel& Context::model() {
  if (demo_) return *demo_->model;
  demo_ = std::make_unique<Demo>();
  const std::vector<std::pair<QString, QSize>> pictures{
      {QStringLiteral("2023/07/IMG_0412.jpg"), {1200, 900}},
      {QStringLiteral("2023/08/IMG_0533.jpg"), {900, 1200}},
      {QStringLiteral("2024/01/DSC_1002.jpg"), {1600, 900}},
  };
  const auto archive = demo_->path(QStringLiteral("Archiv"));
  int hue = 200;
  for (const auto& [rel, size] : pictures) {
    const auto file = archive / toPath(rel);
    std::filesystem::create_directories(file.parent_path());
    demoPicture(size.width(), size.height(), hue).save(toQString(file), "JPEG", 85);
    hue = (hue + 70) % 360;
  }
  const auto database = demo_->path(QStringLiteral("orrin.sqlite"));
  {
    OrrinDatabase db(database);
    const auto id = db.addSource(SourceKind::nas, "Archiv", archive.string(), std::nullopt, std::nullopt, std::nullopt);
    InventoryService(db, 2).scan(*db.source(id), {});
    for (const auto& [rel, size] : pictures)
      if (const auto fileID = db.fileID(id, rel.toStdString()))
        if (const auto row = db.file(*fileID); row && row->contentID) demo_->contents.push_back(*row->contentID);
  }
  AppPorts ports;
  ports.folders = std::make_shared<NoFolders>();
  ports.desktop = std::make_shared<NoDesktop>();
  ports.settings = std::make_shared<MemorySettings>();
  ports.photoLibrary = [] { return unavailablePhotoLibrary(); };
  demo_->model = std::make_unique<AppModel>(AppModel::Options{
      .ports = withSystemDefaults(std::move(ports)),
      .databaseURL = database,
      .thumbnailDirectory = demo_->path(QStringLiteral("Thumbnails"))});
  if (!QTest::qWaitFor([this] { return demo_->model->revision() >= 1; }, 20'000))
    std::fprintf(stderr, "the demo archive did not load in time\n");
  return *demo_->model;
}

const std::vector<std::int64_t>& Context::demoContents() {
  model();
  return demo_->contents;
}

std::vector<Shot>& registry() {
  static std::vector<Shot> shots;
  return shots;
}

}  // namespace orrin::shots
