#pragma once

#include "tests/ui-client/ui-client2/gallery/second-half.h"

// The tray popup's status block in each of its states, one below the other,
// and the whole popup in its frame in each state, with transfers and recent
// files (a thumbnail, a removal, a long name) or none.
void AddPopup(GalleryPieces& pieces);
