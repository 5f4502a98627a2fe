#pragma once

#include "client/eventmgr/session-lookup.h"

class Registry;

// The event manager's view of the session registry.
class RegistrySessionLookup : public SessionLookup {
public:
    explicit RegistrySessionLookup(const Registry& registry);

    bool FindLocalPath(uint64_t sess_id, ustring& local_path) const override;

private:
    const Registry& m_registry;
};
