// Feeds arbitrary bytes to the ACL text reader as a server would send an
// item's ACL, decides a user's rights from it, and checks that the text form
// it writes back reads again as the same entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "acl/acl-rule.h"
#include "acl/acl.h"
#include "ustring/ustring.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const ustring text(std::string(reinterpret_cast<const char*>(data), size));
    ACL_API::ACLRule rule;
    rule.set(text);
    (void)rule.toString();

    ACL_API::ACLRule again;
    again.set(rule.get());
    // get() writes only the entries set on the item itself.
    if (!(again.get() == rule.get())) {
        std::abort(); // the written text reads back as other entries
    }

    ACL_API::ACL acl;
    ACL_API::ACL::Privilege item;
    item.acl = text;
    item.path = "/share/dir/item";
    item.level = 0;
    acl.AddPrivilege(item);
    ACL_API::ACL::Privilege parent;
    parent.acl = text;
    parent.path = "/share/dir";
    parent.level = 1;
    parent.is_dir = true;
    acl.AddPrivilege(parent);
    ACL_API::ACL::UserInfo user;
    user.uid = 1000;
    user.group_set = {100, 1000};
    (void)acl.GetPrivilege(user);
    (void)acl.ToString();
    return 0;
}
