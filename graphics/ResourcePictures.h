#pragma once
// Pictures of the program's resources by numeric id (document icons). The
// resource layer installs the lookup at start-up; without one, or for an id
// it does not know, the answer is a null image and nothing is drawn.
#include <QImage>

#include <functional>

using ResourcePictureLookup = std::function<QImage(int id)>;

// Installs (or, with an empty function, removes) the lookup. Call before
// worker threads start; lookups may run on any thread that draws.
void SetResourcePictureLookup(ResourcePictureLookup lookup);

QImage LoadResourcePicture(int id);
