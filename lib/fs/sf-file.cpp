/*
 * Holds the path of one file and makes that file on the first create(); an empty m_path means that
 * none is held.
 */
#include "lib/fs/sf-file.h"

#include "lib/fs/fs-internal.h"
#include "lib/fs/fs.h"
#include "lib/log/logger.h"

ustring SFFile::default_prefix("/tmp");

int SFFile::initialize(const ustring& prefix)
{
    default_prefix = prefix;
    return 0;
}

SFFile::SFFile(const ustring& prefix) : m_prefix(prefix.empty() ? default_prefix : prefix) {}

int SFFile::create()
{
    if (!m_path.empty()) {
        LOG_DEBUG(kComp, "use exist file");
        return 0;
    }
    if (FSMktemp(m_prefix, m_path) < 0) {
        LOG_ERROR(kComp, "failed to create File in '%s'", m_prefix.c_str());
        // Whatever the failed call left in m_path must go, or the next create() would take it for
        // a held file and return 0.
        m_path.clear();
        return -1;
    }
    LOG_DEBUG(kComp, "creating File '%s'", m_path.c_str());
    return 0;
}

void SFFile::remove()
{
    LOG_DEBUG(kComp, "removing File '%s'", m_path.c_str());
    FSRemove(m_path);
    m_path.clear();
}

uint64_t SFFile::getSize() const
{
    FILE_INFO info;
    FSStat(m_path, info);
    return info.size;
}
