#pragma once
// The files of the demo archive, made on the spot: landscape-like JPEGs
// with a capture date in their EXIF data, a damaged one and a short clip.

#include <QImage>

#include <filesystem>
#include <string>

namespace orrin::shots {

/// A landscape-like picture: sky, sun and hills in the given hues; `sunShift`
/// moves the sun a little, for a second shot of the same scene.
QImage demoPicture(int width, int height, int hue, double sunShift = 0);

/// Saves the picture as a JPEG whose EXIF DateTimeOriginal is `date`
/// ("YYYY:MM:DD hh:mm:ss"), making its folders.
void writePhoto(const std::filesystem::path& file, const QImage& picture, const std::string& date, int quality = 85);

/// Cuts the file to the given share of its bytes, as an interrupted copy leaves it.
void truncate(const std::filesystem::path& file, double share);

/// A two-second clip with its creation time ("YYYY-MM-DDThh:mm:ss"), made
/// by the ffmpeg tool; false when there is none or it failed.
bool writeClip(const std::filesystem::path& file, const std::string& creationTime);

}  // namespace orrin::shots
