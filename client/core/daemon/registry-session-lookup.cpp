/*
 * Answers a session's local folder from the registry; an unknown id gives false and leaves
 * local_path untouched.
 */
#include "client/core/daemon/registry-session-lookup.h"

#include "client/core/daemon-services/registry.h"

// Keeps a reference, so the registry must outlive this object.
RegistrySessionLookup::RegistrySessionLookup(const Registry& registry) : m_registry(registry) {}

bool RegistrySessionLookup::FindLocalPath(uint64_t sess_id, ustring& local_path) const
{
    Registry::Entry entry;
    if (m_registry.Find(sess_id, entry) != 1)
        return false;
    local_path = entry.local_path;
    return true;
}
