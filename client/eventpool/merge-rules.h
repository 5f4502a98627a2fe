#pragma once

#include "client/eventpool/pool-attribute.h"

namespace eventpool {

// The event a node holds after `incoming` meets the `pending` one. Computes
// `result` only; no node is touched.
void HandleConflict(const Attribute& pending, const Attribute& incoming, Attribute& result);
// A local and a server change of one file: the server side wins unless one
// of the two is a remove that the other overrides.
void HandleTypeConflict(const Attribute& serverSide, const Attribute& localSide, Attribute& result);
// Carries the sub-tree rescan, conflict and file-type conflict flags over.
void CopyFlag(const Attribute& from, Attribute& to);

} // namespace eventpool
