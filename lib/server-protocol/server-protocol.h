#pragma once

// The storage server protocol in one include: client error codes, the
// header and version, sections and the records built on them, requests and
// replies (with the server's side of each exchange), the choice of channel
// class for a connection, and the legacy file transfer.
#include "include/error-code.h"
#include "lib/server-protocol/channel-factory.h"
#include "lib/server-protocol/proto-client.h"
#include "lib/server-protocol/proto-common.h"
#include "lib/server-protocol/proto-file-transfer.h"
#include "lib/server-protocol/proto-records.h"
#include "lib/server-protocol/proto-section.h"
