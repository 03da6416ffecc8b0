// Pictures of single files, read from the file itself each time: the
// duplicates pane compares copies of one content that the cache keys alike.

#include <QPointer>

#include "AppModel.hpp"
#include "MediaEngine/Thumbnailer.hpp"
#include "QtConversions.hpp"

namespace orrin {

void AppModel::fileThumbnail(const std::filesystem::path& file, int maxPixelSize, QObject* context,
                             std::function<void(QImage)> done) {
  postFileWork([to = receiver(context), roots = roots_, picture = ports_.picture, file, maxPixelSize,
                done = std::move(done)] {
    QImage image;
    if (const auto bitmap = roots->read(file, [picture, file, maxPixelSize] {
          return picture(file, maxPixelSize);
        }).value_or(std::nullopt))
      image = toImage(*bitmap);
    deliver(to, [done, image] { done(image); });
  });
}

}  // namespace orrin
