#pragma once

// The whole utility module in one include, for callers that use several parts.
#include "lib/util/base64.h"
#include "lib/util/critical-section.h"
#include "lib/util/hash-md5.h"
#include "lib/util/home-dir.h"
#include "lib/util/names.h"
#include "lib/util/native-string.h"
#include "lib/util/password-obfuscation.h"
