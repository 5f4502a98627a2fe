#pragma once

#include <cstdint>

#include "client/event/event.h"
#include "lib/sqlite/sqlite-statement.h"

// One side's privileges as the event database's tables hold them: ten
// columns, read in the order unixUid, unixGid, unixMode, aclAttribute,
// aclHash, sharePrivDisabled, sharePrivDenyList, sharePrivRoList,
// sharePrivRwList, sharePrivHash (or their server* names).

// The ten columns from first on of the statement's current row.
void ReadPrivilegeColumns(const SqliteStatement& stmt, int first, Event::PrivilegeAttr& privilege);
// The last five alone, sharePrivDisabled … sharePrivHash.
void ReadSharePrivilegeColumns(const SqliteStatement& stmt, int first,
                               Event::PrivilegeAttr::SharePrivilege& share);

// The share flag as its column has always held it: unsigned.
inline uint32_t SharePrivDisabledColumn(const Event::PrivilegeAttr& privilege)
{
    return static_cast<uint32_t>(privilege.share_priv.share_priv_disabled);
}
