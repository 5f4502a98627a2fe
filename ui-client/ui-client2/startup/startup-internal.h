#pragma once

// Shared by the sources of this library only, defined once for all of them:
// they compile together, a few to a translation unit.
constexpr char kComponent[] = "ui_mgr_debug";
