#pragma once

#include "tests/ui-client/ui-client2/gallery/second-half.h"

// The wizard's task pages: server choice, setup type, pair-in-use, folder
// pairing, finish and its closing overlay, each in the wizard that shows it.
void AddTaskPages(GalleryPieces& pieces);
