#pragma once

#include "tests/ui-client/ui-client2/gallery/second-half.h"

// The selective-sync dialog over a task folder of the gallery's own: the
// settings form on each tab, the wizard form.
void AddSelectiveSync(GalleryPieces& pieces);
