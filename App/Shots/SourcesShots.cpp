// The sources area as a user meets it: every input kind as a card, with
// the archive's figures, an offline folder and the photo library.

#include "AppModel.hpp"
#include "Shots/DemoSources.hpp"
#include "Shots/Shots.hpp"
#include "Views/Sources/SourcesView.hpp"

using namespace orrin;

ORRIN_SHOT(sources_view, 1000) {
  const auto& sources = shots::demoSources(context);
  auto* view = new SourcesView(context.model());
  view->setMinimumHeight(920);
  auto* overview = qobject_cast<SourcesOverview*>(view->content());
  auto* model = &context.model();
  context.readyWhen([model, overview, sources] {
    if (model->sources().size() != sources.size()) return false;
    for (const auto& source : sources)
      if (!model->sourceStatus().contains(source.id)) return false;
    return overview->settled();
  });
  return view;
}
