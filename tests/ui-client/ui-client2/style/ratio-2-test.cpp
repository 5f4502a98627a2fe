// At pixel ratio 2 the DPI factor stays 1: images come in twice their base
// size in device pixels, file-type icons too but at ratio 1, copies at
// their base size.

#include "tests/ui-client/ui-client2/style/style-fixture.h"

const stylefixture::ScreenSizes stylefixture::kScreenSizes{{44, 44}, {48, 48}, {64, 64}, {16, 10},
                                                           {10, 30}, {6, 1},   {8, 36}};
