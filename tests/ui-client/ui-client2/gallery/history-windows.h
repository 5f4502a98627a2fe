#pragma once

#include "tests/ui-client/ui-client2/gallery/second-half.h"

// The sync log over a small history of its own, its filter menu, the
// download history and the version browser over listings of the gallery's.
void AddHistoryWindows(GalleryPieces& pieces);
