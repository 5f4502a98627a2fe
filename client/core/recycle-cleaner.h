#pragma once

#include "client/core/idle-task.h"

// The recycle-bin cleaner's slot in the task table.
class RecycleCleaner : public IdleTask {};
