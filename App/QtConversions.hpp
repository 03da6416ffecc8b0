#pragma once
// Core records speak UTF-8 strings, byte paths and seconds since 1970; Qt
// speaks QString, QDateTime and QImage. Every crossing goes through here.
// A path that is not valid UTF-8 survives the round trip through QString.

#include <QDateTime>
#include <QImage>
#include <QString>

#include <filesystem>
#include <string>
#include <string_view>

#include "Core/Models.hpp"
#include "MediaEngine/Thumbnailer.hpp"

namespace orrin {

inline QString toQString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
inline QString toQString(const std::string& text) { return toQString(std::string_view(text)); }
inline QString toQString(const char* text) { return QString::fromUtf8(text); }
inline std::string toStdString(const QString& text) { return text.toStdString(); }

QString toQString(const std::filesystem::path& path);
std::filesystem::path toPath(const QString& text);

QDateTime toDateTime(Date seconds);
Date toDate(const QDateTime& time);

/// A deep copy of the bitmap as an RGB image.
QImage toImage(const Bitmap& bitmap);

}  // namespace orrin
