/*
 * Converts paths, times and bitmaps between the core's types and Qt's, through stateless functions
 * that share nothing.
 */
#include "QtConversions.hpp"

#include <QFile>

#include <cmath>

namespace orrin {

QString toQString(const std::filesystem::path& path) {
  return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

std::filesystem::path toPath(const QString& text) { return QFile::encodeName(text).toStdString(); }

QDateTime toDateTime(Date seconds) {
  // Rounds to the nearest millisecond, since a product just below 1001 would otherwise be cut to
  // 1000.
  return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(seconds * 1000.0)));
}

Date toDate(const QDateTime& time) { return static_cast<Date>(time.toMSecsSinceEpoch()) / 1000.0; }

QImage toImage(const Bitmap& bitmap) {
  if (bitmap.width <= 0 || bitmap.height <= 0 ||
      bitmap.rgb.size() < static_cast<std::size_t>(bitmap.width) * static_cast<std::size_t>(bitmap.height) * 3)
    return {};
  const QImage view(bitmap.rgb.data(), bitmap.width, bitmap.height, bitmap.width * 3, QImage::Format_RGB888);
  // The view only borrows the bitmap's bytes, so the result needs its own copy.
  return view.copy();
}

}  // namespace orrin
