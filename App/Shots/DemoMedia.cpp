/*
 * Produces demo media from nothing but code and an external tool. demoPicture paints an image in
 * memory, writePhoto stores it and adds its tags, and truncate shortens a file that is already
 * complete, so it has to come last. writeClip stands apart and leaves the encoding to ffmpeg.
 */
#include "Shots/DemoMedia.hpp"

#include <QColor>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>

#include <exiv2/exiv2.hpp>

#include "QtConversions.hpp"

namespace orrin::shots {

// The hue must lie within 0 to 359, as the first sky colour uses it directly; the derived hues
// wrap, so 300 gives the nearer hill (300 + 90) % 360 = 30.
QImage demoPicture(int width, int height, int hue, double sunShift) {
  QImage image(width, height, QImage::Format_RGB32);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, height);
  sky.setColorAt(0, QColor::fromHsv(hue, 120, 240));
  sky.setColorAt(1, QColor::fromHsv((hue + 30) % 360, 60, 255));
  // Covers the whole image, which matters because a new QImage starts with undefined pixels.
  painter.fillRect(image.rect(), sky);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(255, 220, 120));
  // Both radii come from the width, so the sun stays round in any format. At a width of 1000, a
  // shift of 0.02 moves its centre from 720 to 740.
  painter.drawEllipse(QPointF(width * (0.72 + sunShift), height * 0.3), width * 0.08, width * 0.08);
  painter.setBrush(QColor::fromHsv((hue + 90) % 360, 150, 150));
  // The centre lies below the lower edge, so only a hilltop shows, reaching up to 1.05 - 0.45 =
  // 0.6 of the height.
  painter.drawEllipse(QPointF(width * 0.25, height * 1.05), width * 0.6, height * 0.45);
  painter.setBrush(QColor::fromHsv((hue + 110) % 360, 170, 110));
  painter.drawEllipse(QPointF(width * 0.85, height * 1.1), width * 0.55, height * 0.4);
  return image;
}

void writePhoto(const std::filesystem::path& file, const QImage& picture, const std::string& date, int quality) {
  std::filesystem::create_directories(file.parent_path());
  // The JPEG must exist before Exiv2 opens it, since the tags are written into that file; if
  // saving failed and no file is there, open throws.
  picture.save(toQString(file), "JPEG", quality);
  auto image = Exiv2::ImageFactory::open(file.string());
  image->readMetadata();
  image->exifData()["Exif.Photo.DateTimeOriginal"] = date;
  image->exifData()["Exif.Image.Model"] = "Demo-Kamera";
  image->writeMetadata();
}

void truncate(const std::filesystem::path& file, double share) {
  // The cast drops the fraction: half of 1001 bytes leaves 500. A share above 1 would lengthen the
  // file instead.
  std::filesystem::resize_file(file, static_cast<std::uintmax_t>(std::filesystem::file_size(file) * share));
}

bool writeClip(const std::filesystem::path& file, const std::string& creationTime) {
  const auto tool = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
  if (tool.isEmpty()) return false;
  std::filesystem::create_directories(file.parent_path());
  QProcess process;
  // The arguments go to the tool as a list without a shell, so spaces in the path need no quoting;
  // -y replaces an existing clip without asking.
  process.start(tool, {QStringLiteral("-y"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                       QStringLiteral("-nostdin"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                       QStringLiteral("testsrc=size=640x360:rate=25"), QStringLiteral("-t"), QStringLiteral("2"),
                       QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-metadata"),
                       QStringLiteral("creation_time=") + QString::fromStdString(creationTime), toQString(file)});
  // The exit code only means something after a normal exit, hence the order. Waiting also fails if
  // the tool never started or runs past 30 seconds.
  return process.waitForFinished(30'000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

}  // namespace orrin::shots
