#pragma once

#include <QMetaType>

#include "protocol/pobject.h"

// Messages cross the desktop client's threads as queued signal arguments.
Q_DECLARE_METATYPE(PObject)
