#pragma once

#include <list>
#include <memory>

// One upgrade step of the stored client data from one release to the next.
class ClientSingleUpdater {
public:
    enum Status { STATUS_NEED_UPDATE = 0, STATUS_NO_NEED_UPDATE = 1, STATUS_ERROR = 2 };

    virtual ~ClientSingleUpdater() = default;
    // True when the step is done and the stored release is one higher.
    virtual bool update() = 0;
    virtual Status getClientStatus() const = 0;
};

// Steps run in the order appended; the first one that fails, or that finds
// the data at a release it cannot start from, ends the run.
class ClientUpdaterSequence {
public:
    void appendUpdater(std::unique_ptr<ClientSingleUpdater> updater);
    bool update();

private:
    std::list<std::unique_ptr<ClientSingleUpdater>> m_updater_list;
};
