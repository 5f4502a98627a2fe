#pragma once

#include "tests/ui-client/ui-client2/gallery/second-half.h"

// The set-up wizard's pages, each in the wizard that shows it.
void AddWizardPieces(GalleryPieces& pieces);
