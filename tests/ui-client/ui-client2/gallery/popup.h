#pragma once

#include "tests/ui-client/ui-client2/gallery/second-half.h"

// The tray popup's status block in each of its states, one below the other.
void AddPopup(GalleryPieces& pieces);
