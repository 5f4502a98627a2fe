#pragma once

#include "tests/ui-client/ui-client2/gallery/second-half.h"

// The control centre over two servers of the gallery's and their tasks in
// each state a row can show: its pages, a chosen row, the delete question,
// the applying sheet and the tutorial over it.
void AddControlCenter(GalleryPieces& pieces);
