#pragma once

#include <QString>

#include "ustring/ustring.h"

// Shared by the sources of this library only, defined once for all of them:
// they compile together, a few to a translation unit.
constexpr char kComponent[] = "service_debug";
constexpr char kLauncherLog[] = "launcher_debug";

inline QString Q(const ustring& s)
{
    return QString::fromUtf8(s.c_str());
}
