#pragma once

#include "ustring/ustring.h"

// The logger component of every channel class.
inline const ustring kChannelLog("channel_debug");
