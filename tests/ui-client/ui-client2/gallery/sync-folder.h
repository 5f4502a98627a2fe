#pragma once

#include "tests/ui-client/ui-client2/gallery/second-half.h"

// The folder pairing widget in its first-run form over a home folder of
// the gallery's own, and in the other modes with nothing chosen.
void AddSyncFolder(GalleryPieces& pieces);
