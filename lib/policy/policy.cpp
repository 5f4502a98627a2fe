#include "lib/policy/policy.h"

#include <sys/stat.h>

#include "lib/log/logger.h"

bool IsValidSyncFolder(const ustring& path)
{
    if (path.str().find('\\') != std::string::npos) {
        return false;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        LOG_DEBUG("policy_debug", "fail to lstat file on [%s]", path.c_str());
        return false;
    }
    return S_ISDIR(st.st_mode);
}
