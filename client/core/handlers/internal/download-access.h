#pragma once

#include <set>

#include "acl/acl.h"
#include "ustring/ustring.h"

class EventHandler;
class EventContext;

// Whether the local user may access a changed server path at all: the
// chain of ACL levels from the path up to the share root, with the rights
// the change brings at the path's own level and the recorded rights of every
// ancestor, judged for the user's uid and groups. A path that becomes
// accessible brings back the server changes held back under it for lack of
// access.
class DownloadAccessGate {
public:
    explicit DownloadAccessGate(EventHandler& handler);

    // 0 or -1 (the session's configuration cannot be read).
    int GetisAdminGroupMember(bool& is_admin);
    int GetGroupSet(const ustring& group_name, std::set<unsigned int>& group_set);
    // 0 with the privilege set, or -1 when the chain is incomplete.
    int HandleACLPrivilegeCheck(const std::set<unsigned int>& current_group,
                                ACL_API::ACL::PRIVILEGE_SET& new_perm);
    // Appends the levels of path and each ancestor up to "/", numbered from
    // level: 0, or -1 when one has no server record.
    int PreparePropagateACL(const ustring& path, int level, ACL_API::ACL& acl);
    // Queues again the held-back server changes of the path and below: 0
    // or -1.
    int ReloadServerACLFilteredEvent();

private:
    EventContext& context;
};
