#pragma once

// Shared by the sources of this library only, defined once for all of them:
// they compile together, a few to a translation unit.

// The height of a row of the control list: a session widget fills one.
const int kRowHeight = 50;
