/*
 * Copies consecutive columns of a statement's current row into the privilege fields, by offset
 * from the first column, so a query must select them in exactly this order.
 */
#include "client/eventdb/privilege-columns.h"

void ReadPrivilegeColumns(const SqliteStatement& stmt, int first, Event::PrivilegeAttr& privilege)
{
    privilege.unix_mode.uid = stmt.uint32At(first);
    privilege.unix_mode.gid = stmt.uint32At(first + 1);
    privilege.unix_mode.mode = stmt.uint32At(first + 2);
    privilege.quil_acl.quil_acl = stmt.textAt(first + 3);
    privilege.quil_acl.quil_acl_hash = stmt.textAt(first + 4);
    // The share columns are the second half: with first at 11, they are read from 16 to 20.
    ReadSharePrivilegeColumns(stmt, first + 5, privilege.share_priv);
}

void ReadSharePrivilegeColumns(const SqliteStatement& stmt, int first,
                               Event::PrivilegeAttr::SharePrivilege& share)
{
    share.share_priv_disabled = stmt.int32At(first);
    share.share_priv_deny_list = stmt.textAt(first + 1);
    share.share_priv_ro_list = stmt.textAt(first + 2);
    share.share_priv_rw_list = stmt.textAt(first + 3);
    share.share_priv_hash = stmt.textAt(first + 4);
}
