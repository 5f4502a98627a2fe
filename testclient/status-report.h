#pragma once

#include <string>

#include "protocol/pobject.h"

// The text the test client prints for a "get_status" reply: one line per
// session (state, files pending, bytes its busy workers still have to move),
// connection and busy worker. Members the reply lacks are left out; a reply
// without any of the three lists is shown as it came.
std::string DescribeStatus(const PObject& reply);

// One line for a notice of the daemon: its kind and the members it carries.
std::string DescribeNotice(const PObject& notice);

// True when the reply lists at least one session, every session is
// "uptodate" with no file pending, and no worker is transferring.
bool IsSettled(const PObject& reply);
