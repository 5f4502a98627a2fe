#include "client/eventpool/pool-attribute.h"

namespace eventpool {

void ClearAttribute(Attribute& attr)
{
    attr.type = Event::EV_EMPTY;
    attr.hash.clear();
    attr.path.clear();
    attr.mode = 0;
    attr.syncID = 0;
}

void ConvertEventToAttr(const Event& event, Attribute& attr)
{
    attr.type = event.m_type;
    attr.mode = event.m_mode;
    attr.syncID = event.m_sync_id;
    attr.maxSyncID = event.m_max_id;
    attr.sessID = event.m_sess_id;
    attr.hash = event.m_data_hash;
    attr.path = event.m_path;
    attr.opt = event.m_opt;
    attr.mac_attr_hash = event.m_mac_attr_hash;
    attr.size = event.m_data_size;
    attr.mac_attr_size = event.m_mac_attr_size;
    attr.time = static_cast<int32_t>(event.m_time);
    attr.exec_bit = event.m_exec_bit;
    attr.m_privilege = event.m_privilege;
}

void ConvertAttrToEvent(const Attribute& attr, Event& event)
{
    event.m_type = attr.type;
    event.m_mode = attr.mode & ~static_cast<uint32_t>(EventList2::F_RENAME);
    event.m_sync_id = attr.syncID;
    event.m_max_id = attr.maxSyncID;
    event.m_sess_id = attr.sessID;
    event.m_data_hash = attr.hash;
    event.m_path = attr.path;
    event.m_opt = attr.opt;
    event.m_mac_attr_hash = attr.mac_attr_hash;
    event.m_data_size = attr.size;
    event.m_mac_attr_size = attr.mac_attr_size;
    event.m_time = static_cast<uint32_t>(attr.time);
    event.m_exec_bit = attr.exec_bit;
    event.m_privilege = attr.m_privilege;
}

} // namespace eventpool
