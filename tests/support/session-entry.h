#pragma once

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "client/core/context/event-context.h"
#include "client/core/daemon-services/registry.h"
#include "client/event/event.h"
#include "client/eventdb/file-event-db.h"
#include "include/shared-pointer.h"
#include "lib/filterlist/black-list2.h"
#include "lib/filterlist/force-hash-check-list-cpp.h"
#include "lib/filterlist/profile-set.h"
#include "lib/filterlist/white-list-cpp.h"
#include "tests/support/temp-dir.h"

namespace dvtest {

// Rule lists that take every file, as a handler's filters read them; the
// white list's file is written into folder.
inline void TakeEveryFile(Registry::Entry& entry, const TempDir& folder)
{
    entry.black_list = make_shared_pointer<BlackList2>();
    entry.white_list = make_shared_pointer<WhiteListCpp>();
    WriteFile(folder / "whitelist.filter", "[File]\nwhite_ext = \"*\"\n");
    ASSERT_EQ(entry.white_list->Load((folder / "whitelist.filter").c_str()), 0);
    entry.server_black_lists = make_shared_pointer<ProfileSet>();
    entry.force_hash_check_list = make_shared_pointer<ForceHashCheckListCpp>();
}

// Session 4 on the sync folder dir/"sync", made with its working folder and
// recycle bin, synced to the server's root: rule lists that take every
// file, the event database dir/"event.sqlite", the settings folder
// dir/"session" (named, not made).
inline void SetUpSession(Registry::Entry& entry, const TempDir& dir)
{
    const std::string root = dir / "sync";
    for (const std::string& folder :
         {root, root + "/" + EventContext::WORKING_DIRECTORY,
          root + "/" + EventContext::WORKING_DIRECTORY + "/" + EventContext::RECYCLE_BIN})
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0) << folder;
    entry.sess_id = 4;
    entry.local_path = root.c_str();
    entry.remote_path = "/";
    entry.config_path = (dir / "session").c_str();
    ASSERT_NO_FATAL_FAILURE(TakeEveryFile(entry, dir));
    entry.event_db = make_shared_pointer<FileEventDB>();
    ASSERT_EQ(entry.event_db->initialize((dir / "event.sqlite").c_str()), 0);
}

// An event of path in entry's session: a server one when mode holds
// F_SERVER.
inline Event SessionEvent(const Registry::Entry& entry, Event::Type type, uint32_t mode,
                          const std::string& path)
{
    Event event;
    event.m_type = type;
    event.m_mode = mode;
    event.m_path = path.c_str();
    event.m_sess_id = entry.sess_id;
    return event;
}

// The worker's context for event of entry's session, as a dispatch sets it.
inline void UseEvent(EventContext& context, const Registry::Entry& entry, const Event& event)
{
    context.SetEvent(event);
    context.SetEntry(entry);
    context.Update();
}

} // namespace dvtest
