// Pictures of single files, read from the file itself each time: the
// duplicates pane compares copies of one content that the cache keys alike.

#include <QPointer>

#include "AppModel.hpp"
#include "MediaEngine/Thumbnailer.hpp"
#include "QtConversions.hpp"

namespace orrin {

void AppModel::fileThumbnail(const std::filesystem::path& file, int maxPixelSize, QObject* context,
                             std::function<void(QImage)> done) {
  QPointer<QObject> guard(context);
  postFileWork([this, guard, file, maxPixelSize, done = std::move(done)] {
    QImage image;
    if (const auto bitmap = roots_->read(file, [picture = ports_.picture, file, maxPixelSize] {
          return picture(file, maxPixelSize);
        }).value_or(std::nullopt))
      image = toImage(*bitmap);
    deliver(guard, [done, image] { done(image); });
  });
}

}  // namespace orrin
